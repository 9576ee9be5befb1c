#pragma once
// The .setlistx share package: a zip archive of carried song bundles ("songs/{n}.{ext}") and the
// manifest "setlist.json", always last. Every entry is Deflate level 6, dated 1980-01-01 00:00,
// Unix mode 0o100644; zip64 only where an offset needs it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/result.h"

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

// The pretty manifest text (2-space indent, no trailing newline).
std::string write_share_setlist(const ShareSetlist& manifest);

// Reads a manifest: object or array form, duplicate keys and wrong types are errors; the error
// is the JSON reader's description.
Result<ShareSetlist> read_share_setlist(std::string_view text);

// "sng", "zip", "con" or "bin" by the first bytes of a carried single file.
std::string_view bundle_extension(std::string_view head);

// A song folder as a zip archive in memory: every regular file below it, depth first in listing
// order, named relative to the folder with "/". Unreadable files fail with the system's text.
Result<std::string> zip_song_folder(const std::filesystem::path& folder);

// Writes the package of `setlist` to `dest`, replacing any file there. On failure the file holds
// the entries completed so far and no manifest. Bundles are made on all cores, about 256 MiB of
// them (by their files' sizes) at a time, and stored in setlist order.
Status export_setlist_package(const core::Setlist& setlist, const std::vector<core::Song>& songs,
                              const std::vector<core::DownloadRecord>& downloads,
                              const std::filesystem::path& dest);

// The whole content of the entry named exactly `name`, or nothing when the bytes are not a
// readable zip archive, there is no such entry or it cannot be read (CRC included).
std::optional<std::string> read_zip_entry(std::string_view archive, std::string_view name);

}  // namespace tarravel::sharing
