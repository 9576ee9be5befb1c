#pragma once
// The .sng single-file song container: metadata pairs, a file index and XOR-masked data.
// The parser keeps what it could read from a truncated input and never fails.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.h"
#include "library/song_folder.h"

namespace tarravel::library {

using SngMask = std::array<std::uint8_t, 16>;

struct SngEntry {
  std::string name;  // letter case kept
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // from the start of the file

  bool operator==(const SngEntry&) const = default;
};

struct SngPackage {
  Metadata metadata;  // keys lower-cased; later pairs replace earlier ones
  std::vector<SngEntry> entries;
  SngMask mask{};  // all zero for a file that is not a container
};

inline constexpr std::uint64_t kSngMaxCount = 100000;

SngPackage sng_parse(std::string_view bytes);

class FileRanges;

// Bytes the first read of a container file takes; the header of nearly every container fits.
inline constexpr std::size_t kSngFirstRead = 4096;

// sng_parse of the whole file, reading only its header, metadata and index: `first_read` bytes
// first, then as many more as the parse asks for, up to kSongTextLimit (a longer header is
// parsed as cut short there). Nothing when a read fails.
std::optional<SngPackage> sng_read_package(const FileRanges& file,
                                           std::size_t first_read = kSngFirstRead);
// The first entry named `name` (ASCII case folded), or none.
const SngEntry* sng_find_entry(const SngPackage& package, std::string_view name);
// byte i -> data[i] ^ (i % 256) ^ mask[i % 16], i counted from the entry's first byte.
std::string sng_unmask(std::string_view data, const SngMask& mask);
// The first entry named `name` (ASCII case folded), unmasked; nothing if missing or out of range.
std::optional<std::string> sng_extract(std::string_view bytes, const SngPackage& package,
                                       std::string_view name);
// sng_extract from the file: only the entry's own range is read.
std::optional<std::string> sng_read_entry(const FileRanges& file, const SngPackage& package,
                                          std::string_view name);
// Reads the file's index anew (sng_read_package), then sng_read_entry; nothing when the file
// cannot be read.
std::optional<std::string> sng_read_file(const std::filesystem::path& path, std::string_view name,
                                         std::size_t first_read = kSngFirstRead);
// (lower-cased stem, name unchanged) for an audio entry name such as "Guitar.OGG".
std::optional<std::pair<std::string, std::string>> split_audio_name(std::string_view name);
// The lower-cased text after the last dot of an audio entry's name ("Guitar.OGG" gives "ogg");
// "" when there is none.
std::string audio_extension(std::string_view name);
// The metadata section's length (stored at byte 26; the section starts at 34) from the first
// bytes of a container; nothing when they are fewer than 42 or no container's.
std::optional<std::uint64_t> sng_metadata_length(std::string_view head);
// Whether the container file is whole: its metadata and index lie within the file, the index
// holds as many entries as it says, and every entry's data ends within the file. A download cut
// short, or one whose stated length lied, is not.
bool sng_file_is_whole(const std::filesystem::path& path);
// One Song for a container; never fails.
core::Song read_sng_song(const std::filesystem::path& path, std::string_view source);

}  // namespace tarravel::library
