#pragma once
// songs.dta, the parenthesised song lists of Rock Band packages, and the package songs built
// from it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "library/stfs.h"

namespace tarravel::library {

// An atom (text) or a list; quoted and bare atoms are not told apart.
struct DtaNode {
  bool is_list = false;
  std::string atom;
  std::vector<DtaNode> children;
};

// Lists nested deeper than this are closed early (their inner text is skipped), so hostile
// input cannot exhaust the stack.
inline constexpr int kDtaMaxDepth = 64;

// `pos` just after an opener; moves past the closer (or to the end).
DtaNode dta_parse_list(std::string_view text, std::size_t& pos);
// `pos` at the atom's first character (a quote or not); moves past it.
std::string dta_parse_atom(std::string_view text, std::size_t& pos);
// All top-level nodes of a decoded file.
std::vector<DtaNode> dta_parse(std::string_view text);

// The first child list whose first element is an atom equal to `key` (ASCII case folded).
const DtaNode* dta_find(const DtaNode& list, std::string_view key);
// The second element of dta_find(list, key) when it is an atom.
std::optional<std::string> dta_value(const DtaNode& list, std::string_view key);

struct RankThresholds {
  std::string_view rank_key;
  std::string_view difficulty;
  std::array<std::int64_t, 6> thresholds;
};
const std::vector<RankThresholds>& rank_thresholds();
// Tier 1..6 for a rank key and value, or nothing for an unknown key or a value below 1.
std::optional<std::pair<std::string_view, std::int32_t>> rank_tier(std::string_view rank_key,
                                                                   std::int64_t value);

// "pop_rock" -> "Pop Rock".
std::string format_genre(std::string_view genre);

// Songs of a package file in songs.dta order; empty for anything that is not a readable package
// with a songs.dta. Only four bytes are read from files without a package magic; of a package
// only its header, file table, songs.dta and the songs' MIDI files.
std::vector<core::Song> read_con_songs(const std::filesystem::path& path, std::string_view source);

// The songs of one songs.dta (raw bytes) whose package is `package` with `entries`; the package
// supplies the MIDI files and textures, `package_size` the size of every song.
std::vector<core::Song> con_songs_from_dta(std::string_view dta_bytes, const StfsPackage& package,
                                           const std::vector<StfsEntry>& entries,
                                           std::string_view path_text, std::uint64_t package_size,
                                           std::uint64_t modified, std::string_view source);

// The same from package bytes already in memory.
std::vector<core::Song> con_songs_from_bytes(std::string_view bytes, std::string_view path_text,
                                             std::uint64_t modified, std::string_view source);

}  // namespace tarravel::library
