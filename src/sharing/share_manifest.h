#pragma once
// The manifest "setlist.json" of a share package: the setlist's name and its songs, linked
// (downloadUrl set, bundle empty) or carried (bundle names the package entry).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarravel::sharing {

// One song of a package: linked (downloadUrl set, bundle empty) or carried (bundle set).
struct ShareSong {
  std::string name;
  std::string artist;
  std::string album;
  std::string charter;
  std::string hash;
  std::string download_url;
  std::string source;
  std::string file_name;
  std::string bundle;

  bool operator==(const ShareSong&) const = default;
};

struct ShareSetlist {
  std::uint32_t version = 1;
  std::string name;
  std::vector<ShareSong> songs;

  bool operator==(const ShareSetlist&) const = default;
};

inline constexpr std::string_view kManifestName = "setlist.json";

// What a package may carry: a bigger manifest is not read, a longer name or more songs are
// refused by read_share_setlist. A player's setlist stays far below each.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{16} << 20;
inline constexpr std::size_t kMaxSetlistNameChars = 1000;
inline constexpr std::size_t kMaxShareSongs = 10000;
// "it is larger than 16 MiB", the refusal of a manifest above kMaxManifestBytes.
std::string manifest_too_large();

// The pretty manifest text (2-space indent, no trailing newline).
std::string write_share_setlist(const ShareSetlist& manifest);

// Reads a manifest: object or array form, duplicate keys and wrong types are errors; the error
// is the JSON reader's description, or the refusal of a name or song list above the bounds.
Result<ShareSetlist> read_share_setlist(std::string_view text);

}  // namespace tarravel::sharing
