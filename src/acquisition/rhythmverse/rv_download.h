#pragma once
// RhythmVerse download (into a library folder, with progress events and the download history)
// and preview (installed into a throw-away folder, the first song's audio answered).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/progress.h"
#include "base/result.h"
#include "core/app_state.h"
#include "core/event_sink.h"
#include "core/records.h"
#include "core/runtime.h"
#include "core/service_config.h"
#include "library/media/preview.h"

namespace tarravel::acquisition {

inline constexpr std::uint64_t kRhythmVersePreviewLimit = 134217728;  // bytes of body

// "rv-progress": the id is the RhythmVerse file id, under "fileId".
std::string rv_progress_json(const TransferProgress& progress);
void emit_rv_progress(core::EventSink& events, const TransferProgress& progress);

struct RvDownloadRequest {
  std::string file_id;
  std::string download_url;
  std::string file_name;
  std::string dest_dir;
};

// Fetches, installs and records one result; answers the new songs in install order.
Result<std::vector<core::Song>> download_rhythmverse(core::AppState& state, core::EventSink& events,
                                                     const core::ServiceConfig& services,
                                                     const RvDownloadRequest& request);

// Installs `bytes` into a fresh folder of its own in the temporary folder
// (core::ScratchFolder), previews its first song and removes the folder again. Nothing when no
// song could be installed. Blocking file work.
std::optional<library::PreviewResult> build_rhythmverse_preview(std::string_view bytes);

// Never fails: every failure is the empty preview. The file work runs on `runtime`'s blocking
// pool.
library::PreviewResult preview_rhythmverse(const core::ServiceConfig& services,
                                           core::Runtime& runtime, std::string_view download_url);

}  // namespace tarravel::acquisition
