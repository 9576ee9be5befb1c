/*
 * Builds RhythmVerse addresses by plain concatenation onto the configured base and fetches a
 * site-hosted file through a given client.
 */
#include "acquisition/rhythmverse/rhythmverse.h"

namespace tarravel::acquisition {

std::string rhythmverse_url(const core::ServiceConfig& services, std::string_view relative) {
  std::string url = services.rhythmverse;
  url.append(relative);
  return url;
}

std::string rhythmverse_album_art_url(const core::ServiceConfig& services,
                                      std::string_view album_art) {
  // Any value starting with "http", "https" included, is taken as a full address.
  if (album_art.starts_with("http")) return std::string(album_art);
  return rhythmverse_url(services, album_art);
}

Result<HttpResponse> fetch_rhythmverse_file(HttpClient& client, std::string_view site_link) {
  auto response = client.get(rhythmverse_url(client.services(), site_link));
  if (!response) return fail("Download failed: " + response.error());
  return response;
}

}  // namespace tarravel::acquisition
