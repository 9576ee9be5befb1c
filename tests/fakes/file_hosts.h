#pragma once
// Loopback stand-ins for the file hosts that chart and pack links point at: Google Drive (direct
// file or the warning page with its "download-form"), Dropbox (file only with dl=1), MediaFire
// (a page whose "downloadButton" anchor leads to the file) and files on the RhythmVerse site.
// One server answers all of them; services() sends their host names to it.
#include <map>
#include <string>
#include <string_view>

#include "core/service_config.h"
#include "fakes/fake_server.h"

namespace tarravel::fakes {

class FakeFileHosts {
 public:
  // Host names as the links write them; connect_to of services() sends each (port 80) here.
  static constexpr std::string_view kDriveHost = "drive.google.com";
  static constexpr std::string_view kDocsHost = "docs.google.com";
  static constexpr std::string_view kDropboxHost = "www.dropbox.com";
  static constexpr std::string_view kMediafireHost = "www.mediafire.com";
  static constexpr std::string_view kMediafireDownloadHost = "download1.mediafire.com";

  FakeFileHosts();

  // Drive file `id`. With `warning`, the first request answers the warning page; the confirmed
  // request must carry the cookie the page set, else it gets the page again.
  void add_drive_file(const std::string& id, std::string bytes, bool warning = false);
  // Replaces the warning page for `id` with any HTML (for malformed-page cases).
  void set_drive_page(const std::string& id, std::string html);
  // Dropbox file at `path` (e.g. "/s/abc/pack.zip"); without dl=1 the host answers HTML.
  void add_dropbox_file(const std::string& path, std::string bytes);
  // MediaFire page at `page_path` linking to the file; `page_html` overrides the page.
  void add_mediafire_file(const std::string& page_path, std::string bytes);
  void set_mediafire_page(const std::string& page_path, std::string html);
  // A file on the RhythmVerse site at `path`; it demands the browser User-Agent.
  void add_site_file(const std::string& path, std::string bytes,
                     std::string content_type = "application/octet-stream");

  // rhythmverse and drive_user_content at this server, connect_to for the named hosts and the
  // catch-all that fails every other host on a closed loopback port.
  core::ServiceConfig services() const;
  // "http://HOST" for links in tests.
  static std::string link(std::string_view host, std::string_view path_and_query);

  FakeServer& server() { return server_; }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  struct DriveFile {
    std::string bytes;
    bool warning = false;
    std::string page;
  };
  FakeServer server_;
  std::mutex mutex_;
  std::map<std::string, DriveFile> drive_;
  std::map<std::string, std::string> dropbox_;
  std::map<std::string, std::string> mediafire_pages_;
  std::map<std::string, std::string> mediafire_files_;
  std::map<std::string, std::pair<std::string, std::string>> site_;
};

}  // namespace tarravel::fakes
