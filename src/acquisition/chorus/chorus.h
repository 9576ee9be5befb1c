#pragma once
// The Chorus Encore chart service: one page of search, a chart download into a library folder,
// and the preview and source icon key read with ranged requests from a chart's .sng container.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/app_state.h"
#include "core/event_sink.h"
#include "core/records.h"
#include "core/service_config.h"
#include "library/media/preview.h"

namespace tarravel::acquisition {

// The compact search request body, keys in byte order.
std::string chorus_search_body(std::string_view query, std::uint32_t page,
                               const std::optional<std::string>& instrument);

// Reads a search answer strictly and writes it back in the fixed form (found, data; every chart
// with all 25 keys). The error is the reader's description of the fault.
Result<std::string> rewrite_chorus_search_response(std::string_view body);

// search_chorus: the re-written answer, or the page's message.
Result<std::string> search_chorus(const core::ServiceConfig& services, std::string_view query,
                                  std::uint32_t page, const std::optional<std::string>& instrument);

struct ChartDownload {
  std::string md5;
  std::string filename;
  std::string dest_dir;
  bool no_video = false;
};

// download_chart: streams the container into the folder, emits chorus-progress, scans it and
// records it in the library and the download history (saved in that order).
Result<core::Song> download_chart(core::AppState& state, core::EventSink& events,
                                  const core::ServiceConfig& services,
                                  const ChartDownload& request);

// "preview_start_time" as whole milliseconds: negative or not a number gives 0, beyond the
// 64-bit range the largest value.
std::uint64_t preview_offset_ms(std::string_view value);

// preview_chorus_chart and chorus_chart_source; neither fails.
library::PreviewResult preview_chorus_chart(const core::ServiceConfig& services,
                                            std::string_view md5);
std::optional<std::string> chorus_chart_source(const core::ServiceConfig& services,
                                               std::string_view md5);

}  // namespace tarravel::acquisition
