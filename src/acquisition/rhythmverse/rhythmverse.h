#pragma once
// The RhythmVerse site: one base address (scheme and host, no trailing slash) from the
// ServiceConfig; API paths, site-relative download links and album-art paths are appended to it.
#include <string>
#include <string_view>

#include "acquisition/net/http.h"
#include "base/result.h"
#include "core/service_config.h"

namespace tarravel::acquisition {

inline constexpr std::string_view kRhythmVerseSearchPath = "/api/yarg/songfiles/search/live";
inline constexpr std::string_view kRhythmVerseListPath = "/api/yarg/songfiles/list";

// The site base immediately followed by `relative` (which begins with '/' for site links; an
// album-art path may have none), inserted as the service sent it.
std::string rhythmverse_url(const core::ServiceConfig& services, std::string_view relative);

// `album_art` as it is when it begins with "http", else appended to the site base.
std::string rhythmverse_album_art_url(const core::ServiceConfig& services,
                                      std::string_view album_art);

// GET of a site-hosted chart file (a `download_url` that begins with '/') with the browser
// User-Agent through the command's client. The status is not checked here. Failure to send:
// "Download failed: {}".
Result<HttpResponse> fetch_rhythmverse_file(HttpClient& client, std::string_view site_link);

}  // namespace tarravel::acquisition
