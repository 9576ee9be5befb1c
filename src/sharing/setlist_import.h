#pragma once
// Turns a share package into a new saved setlist: every song of the manifest is installed
// afresh (from its bundle or its download link), then the library, the download records and the
// setlists are stored, in that order.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/records.h"
#include "core/result.h"
#include "core/service_config.h"
#include "sharing/setlist_package.h"

namespace tarravel::sharing {

struct ImportResult {
  core::Setlist setlist;  // no rules
  std::uint64_t missing = 0;
};

// {"setlist": compact setlist, "missing": n}
std::string serialize_import_result(const ImportResult& result);

// Where an import gets its songs: the install routine and the download of a link. The network
// form shares one cookie-keeping HTTP client across the whole import.
struct SongSources {
  // bytes, file name, destination folder -> the songs installed, or the install's failure text
  std::function<Result<std::vector<core::Song>>(std::string_view, std::string_view,
                                                const std::filesystem::path&)>
      install;
  // The body behind a linked song's "downloadUrl", or nothing on any failure or non-2xx status.
  std::function<std::optional<std::string>(const ShareSong&)> download;
};

// The real sources; fails with the HTTP client's text when no client can be made.
Result<SongSources> network_song_sources(const core::ServiceConfig& services);

// The songs installed for one manifest song, possibly none; never fails.
std::vector<core::Song> fetch_shared_song(const ShareSong& song, std::string_view package,
                                          SongSources& sources, const std::filesystem::path& dest);

// MD5 hex of "{name}-{nanoseconds since 1970}" (0 before 1970).
std::string imported_setlist_id(std::string_view name, std::chrono::system_clock::time_point now);

// The command body. `make_sources` runs after the package, manifest and folder checks pass.
Result<ImportResult> import_setlist(core::AppState& state, std::string_view src,
                                    std::string_view dest_dir,
                                    const std::function<Result<SongSources>()>& make_sources);
Result<ImportResult> import_setlist(core::AppState& state, const core::ServiceConfig& services,
                                    std::string_view src, std::string_view dest_dir);

}  // namespace tarravel::sharing
