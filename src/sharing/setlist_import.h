#pragma once
// Turns a share package into a new saved setlist: every song of the manifest is installed
// afresh (from its bundle or its download link), then the library, the download records and the
// setlists are stored, in that order. The package is read from its file and every song goes to
// disk as it arrives; what a package may carry is bounded (share_manifest.h) and what its
// bundles unpack to shares one budget.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/archive/unpack_limit.h"
#include "acquisition/install.h"
#include "base/result.h"
#include "core/app_state.h"
#include "core/event_sink.h"
#include "core/records.h"
#include "core/service_config.h"
#include "sharing/setlist_package.h"

namespace tarravel::sharing {

struct ImportResult {
  core::Setlist setlist;  // no rules
  std::uint64_t missing = 0;
  std::vector<core::Song> songs;  // what the library gained, each once
};

// {"setlist": compact setlist, "missing": n, "songs": [Song stored form, ...]}
std::string serialize_import_result(const ImportResult& result);

// Where an import gets its songs: the install routine and the download of a link. The network
// form shares one cookie-keeping HTTP client across the whole import.
struct SongSources {
  // A file of `dest` that the import made (the install takes it over), the song's file name, the
  // destination and what the import may still unpack (null for a linked song) -> the songs
  // installed and the file or folder they lie in, or the install's failure text, with what the
  // failure left in `dest` added to `left`. A file that is no song is removed (and not named).
  std::function<Result<acquisition::InstalledDownload>(
      const std::filesystem::path& file, std::string_view name, const std::filesystem::path& dest,
      archive::UnpackBudget* budget, std::vector<std::filesystem::path>& left)>
      install;
  // The body behind a linked song's "downloadUrl", streamed to a new partial file of `dest`;
  // nothing on any failure, a non-2xx status or an empty body.
  std::function<std::optional<std::filesystem::path>(const ShareSong&,
                                                     const std::filesystem::path& dest)>
      download;
};

// The real sources; fails with the HTTP client's text when no client can be made. Links reach
// only addresses on the internet (acquisition::Reach::InternetOnly), and stall like downloads.
Result<SongSources> network_song_sources(const core::ServiceConfig& services);

// The n-th name (n = 1, 2, ...) for a song's partial file in `dest`: "{safe file name}.part",
// numbered from the second on.
std::filesystem::path partial_file_name(const std::filesystem::path& dest, const ShareSong& song,
                                        unsigned long long n);

// Bundles installed so far, by entry name: a bundle named twice is installed once.
using InstalledBundles = std::map<std::string, std::vector<core::Song>>;

// The songs installed for one manifest song, possibly none; never fails. A bundle is unpacked
// from the package within `budget`, the import's one unpack budget. What the install made in
// `dest` (a file or folder), or what its failure left there (an archive it kept), is added to
// `written`.
std::vector<core::Song> fetch_shared_song(const ShareSong& song, const ZipArchiveFile& package,
                                          SongSources& sources, const std::filesystem::path& dest,
                                          archive::UnpackBudget& budget, InstalledBundles& bundles,
                                          std::vector<std::filesystem::path>& written);

// {"done": songs handled, "total": songs in the manifest}, sent as "import-progress" before the
// first song and after each one.
std::string import_progress_json(std::uint64_t done, std::uint64_t total);

// MD5 hex of "{name}-{nanoseconds since 1970}" (0 before 1970).
std::string imported_setlist_id(std::string_view name, std::chrono::system_clock::time_point now);

// The command body. `make_sources` runs after the package, manifest and folder checks pass.
Result<ImportResult> import_setlist(core::AppState& state, core::EventSink& events,
                                    std::string_view src, std::string_view dest_dir,
                                    const std::function<Result<SongSources>()>& make_sources);
Result<ImportResult> import_setlist(core::AppState& state, core::EventSink& events,
                                    const core::ServiceConfig& services, std::string_view src,
                                    std::string_view dest_dir);

}  // namespace tarravel::sharing
