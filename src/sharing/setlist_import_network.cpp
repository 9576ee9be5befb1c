// The import's real song sources: the install routine and one cookie-keeping HTTP client that
// reaches only the internet.
#include <unistd.h>

#include <memory>
#include <utility>

#include "acquisition/hosts/link_resolver.h"
#include "acquisition/install.h"
#include "acquisition/net/body_file.h"
#include "acquisition/net/http.h"
#include "core/text.h"
#include "sharing/setlist_import.h"

namespace tarravel::sharing {

namespace fs = std::filesystem;

Result<SongSources> network_song_sources(const core::ServiceConfig& services) {
  // A package is a stranger's file: its links must not reach the player's own machine or network.
  auto client = acquisition::HttpClient::create(services, true, acquisition::Reach::InternetOnly);
  if (!client) return fail(client.error());
  auto shared = std::make_shared<acquisition::HttpClient>(std::move(*client));
  SongSources sources;
  sources.install = [](const fs::path& file, std::string_view name, const fs::path& dest,
                       archive::UnpackBudget* budget,
                       std::vector<fs::path>& left) -> Result<acquisition::InstalledDownload> {
    acquisition::DownloadedFile downloaded{file, std::string(name), std::nullopt, budget, &left};
    auto installed =
        acquisition::install_downloaded_path(downloaded, dest, core::path_to_utf8(dest));
    if (!installed) return fail(installed.error());
    // What is no song (an error page, a container cut short) does not stay in the library.
    if (installed->songs.empty() && !installed->single_file.empty()) {
      ::unlink(installed->single_file.c_str());
      installed->single_file.clear();
    }
    return installed;
  };
  sources.download = [shared](const ShareSong& song,
                              const fs::path& dest) -> std::optional<fs::path> {
    auto response = song.source == "rhythmverse"
                        ? acquisition::fetch_download_link(*shared, song.download_url)
                        : shared->get(song.download_url);
    if (!response || !response->is_success()) return std::nullopt;
    // As a chart download: to a partial file beside its final place, as the body arrives.
    acquisition::BodyFileOptions options;
    options.name_for = [&](std::string_view, unsigned long long n) {
      return partial_file_name(dest, song, n);
    };
    auto body = acquisition::stream_body_to_file(*response, options);
    if (!body || body->path.empty()) return std::nullopt;
    return std::move(body->path);
  };
  return sources;
}

Result<ImportResult> import_setlist(core::AppState& state, core::EventSink& events,
                                    const core::ServiceConfig& services, std::string_view src,
                                    std::string_view dest_dir) {
  return import_setlist(state, events, src, dest_dir,
                        [&services] { return network_song_sources(services); });
}

}  // namespace tarravel::sharing
