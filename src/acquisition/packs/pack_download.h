#pragma once
// Downloading one pack of the catalog into a library folder: host routing (links the program
// cannot fetch go back to the page to open in the browser), bodies streamed to files of the
// folder up to a limit with "catalog-progress" events, 7z/RAR unpacked in place, other files
// installed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/net/body_file.h"
#include "acquisition/net/http.h"
#include "acquisition/progress.h"
#include "base/result.h"
#include "core/app_state.h"
#include "core/event_sink.h"
#include "core/service_config.h"

namespace tarravel::acquisition {

inline constexpr std::uint64_t kPackSizeLimit = 6442450944ULL;  // 6 GiB per downloaded file

struct PackDownloadResult {
  std::uint64_t songs_added = 0;
  std::optional<std::string> open_in_browser;
  std::optional<std::string> note;
};
std::string pack_download_result_json(const PackDownloadResult& result);

// "catalog-progress": the id is the pack's key, under "key".
std::string catalog_progress_json(const TransferProgress& progress);
void emit_catalog_progress(core::EventSink& events, const TransferProgress& progress);

// Streams one body into a new file of `dest` with progress events: "<stem>.7z" or "<stem>.rar"
// for those archives, else "<stem>.part"; " (n)" follows the stem when a name is taken. More
// than `limit` bytes fails and leaves no file; an empty body makes none.
Result<BodyFile> download_pack_body(HttpResponse& response, std::string_view key,
                                    core::EventSink& events, const std::filesystem::path& dest,
                                    std::string_view stem, std::uint64_t limit = kPackSizeLimit);

// The file-name-safe stem of a pack's archive and folder: the whole name less a .zip, .7z or .rar
// suffix (any letter case), "pack" when nothing is left, at most 120 characters.
std::string pack_archive_stem(std::string_view name);

// Distinct runs of 25 to 50 id characters on a Drive folder page, other than the folder's own
// id, in first-seen order; longer runs are skipped whole.
std::vector<std::string> drive_folder_candidates(std::string_view page, std::string_view folder_id);

struct PackDownloadOptions {
  std::uint64_t size_limit = kPackSizeLimit;
};

Result<PackDownloadResult> download_setlist_pack(core::AppState& state, core::EventSink& events,
                                                 const core::ServiceConfig& services,
                                                 std::string_view name, std::string_view url,
                                                 std::string_view dest_dir,
                                                 const PackDownloadOptions& options = {});

}  // namespace tarravel::acquisition
