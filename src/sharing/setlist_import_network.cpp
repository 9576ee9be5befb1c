// The import's real song sources: the install routine and one cookie-keeping HTTP client.
#include <cstdint>
#include <memory>
#include <utility>

#include "acquisition/install.h"
#include "acquisition/net/http.h"
#include "acquisition/net/link_resolver.h"
#include "core/text.h"
#include "sharing/setlist_import.h"

namespace tarravel::sharing {

namespace fs = std::filesystem;

namespace {
// A linked song is held whole before it is installed; a body beyond this counts as missing.
constexpr std::uint64_t kSongBodyLimit = std::uint64_t{2} << 30;
}  // namespace

Result<SongSources> network_song_sources(const core::ServiceConfig& services) {
  auto client = acquisition::HttpClient::create(services, true);
  if (!client) return fail(client.error());
  auto shared = std::make_shared<acquisition::HttpClient>(std::move(*client));
  SongSources sources;
  sources.install = [](std::string_view bytes, std::string_view name, const fs::path& dest) {
    return acquisition::install_downloaded_file(bytes, name, dest, core::path_to_utf8(dest));
  };
  sources.download = [shared](const ShareSong& song) -> std::optional<std::string> {
    auto response = song.source == "rhythmverse"
                        ? acquisition::fetch_download_link(*shared, song.download_url)
                        : shared->get(song.download_url);
    if (!response || !response->is_success()) return std::nullopt;
    auto body = response->read_all(kSongBodyLimit);
    if (!body) return std::nullopt;
    return std::move(*body);
  };
  return sources;
}

Result<ImportResult> import_setlist(core::AppState& state, const core::ServiceConfig& services,
                                    std::string_view src, std::string_view dest_dir) {
  return import_setlist(state, src, dest_dir,
                        [&services] { return network_song_sources(services); });
}

}  // namespace tarravel::sharing
