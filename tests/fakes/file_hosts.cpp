/*
 * One FakeServer plays several file hosts. "/download" and "/download/confirm" act as Drive, and a
 * catch-all route dispatches on the Host header to Dropbox, MediaFire or the site files. The add
 * and set calls fill maps under mutex_, which the handlers also lock. services() points
 * rhythmverse and drive_user_content at the server's URL and sends the named host names here
 * through libcurl connect-to entries.
 */
#include "fakes/file_hosts.h"

#include <cctype>

namespace tarravel::fakes {

namespace {

// The cookie the warning answer sets and the confirm route looks for.
constexpr const char* kConfirmCookie = "download_warning=ok";

// The form tells a client what to submit: a GET to base + "/download/confirm" carrying id,
// export=download and confirm=t.
std::string drive_warning_page(const std::string& base, const std::string& id) {
  return "<!DOCTYPE html><html><body><p>Google Drive can't scan this file for viruses.</p>"
         "<form id=\"download-form\" action=\"" +
         base +
         "/download/confirm\" method=\"get\">"
         "<input type=\"hidden\" name=\"id\" value=\"" +
         id +
         "\">"
         "<input type=\"hidden\" name=\"export\" value=\"download\">"
         "<input type=\"hidden\" name=\"confirm\" value=\"t\">"
         "<input type=\"submit\" id=\"uc-download-link\" value=\"Download anyway\">"
         "</form></body></html>";
}

}  // namespace

FakeFileHosts::FakeFileHosts() {
  auto& http = server_.server();
  http.Get("/download", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    auto it = drive_.find(request.get_param_value("id"));
    // An unknown id and a missing export=download both answer 404.
    if (it == drive_.end() || request.get_param_value("export") != "download") {
      response.status = 404;
      return;
    }
    if (!it->second.warning) {
      response.set_content(it->second.bytes, "application/octet-stream");
      return;
    }
    // The cookie is set even when set_drive_page replaced the default page.
    response.set_header("Set-Cookie", std::string(kConfirmCookie) + "; Path=/");
    // An empty page selects the default warning page, so set_drive_page with "" restores it.
    response.set_content(it->second.page.empty() ? drive_warning_page(server_.base_url(), it->first)
                                                 : it->second.page,
                         "text/html; charset=utf-8");
  });
  http.Get("/download/confirm",
           [this](const httplib::Request& request, httplib::Response& response) {
             std::lock_guard lock(mutex_);
             auto it = drive_.find(request.get_param_value("id"));
             if (it == drive_.end()) {
               response.status = 404;
               return;
             }
             // Without the cookie or confirm=t the warning page is served again, so a client that
             // drops the cookie keeps getting HTML.
             if (request.get_header_value("Cookie").find(kConfirmCookie) == std::string::npos ||
                 request.get_param_value("confirm") != "t") {
               response.set_content(drive_warning_page(server_.base_url(), it->first), "text/html");
               return;
             }
             response.set_content(it->second.bytes, "application/zip");
           });
  // Registered after the Drive routes so that those two paths are matched by their own handlers
  // first.
  http.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    std::string host = request.get_header_value("Host");
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host.find("dropbox") != std::string::npos) {
      auto it = dropbox_.find(request.path);
      if (it == dropbox_.end()) {
        response.status = 404;
      } else if (request.get_param_value("dl") != "1") {
        response.set_content("<!DOCTYPE html><html>preview</html>", "text/html");
      } else {
        response.set_content(it->second, "application/octet-stream");
      }
      return;
    }
    if (host.find("mediafire") != std::string::npos) {
      // Pages are checked before files, so a path present in both serves the page.
      if (auto page = mediafire_pages_.find(request.path); page != mediafire_pages_.end()) {
        response.set_content(page->second, "text/html");
      } else if (auto file = mediafire_files_.find(request.path); file != mediafire_files_.end()) {
        response.set_content(file->second, "application/octet-stream");
      } else {
        response.status = 404;
      }
      return;
    }
    // Every other host, including the loopback URL used for rhythmverse, falls through to the site
    // files.
    if (auto file = site_.find(request.path); file != site_.end()) {
      // Requires the exact string "Mozilla/5.0"; any other User-Agent, including a longer browser
      // string, gets 403.
      if (request.get_header_value("User-Agent") != "Mozilla/5.0") {
        response.status = 403;
        return;
      }
      response.set_content(file->second.first, file->second.second);
      return;
    }
    response.status = 404;
  });
  server_.start();
}

void FakeFileHosts::add_drive_file(const std::string& id, std::string bytes, bool warning) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier entry for id, including a custom page.
  drive_[id] = DriveFile{std::move(bytes), warning, {}};
}

void FakeFileHosts::set_drive_page(const std::string& id, std::string html) {
  std::lock_guard lock(mutex_);
  // operator[] creates the entry if id is new, leaving its bytes empty, so the confirm route would
  // then send an empty body.
  drive_[id].warning = true;
  drive_[id].page = std::move(html);
}

void FakeFileHosts::add_dropbox_file(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  dropbox_[path] = std::move(bytes);
}

void FakeFileHosts::add_mediafire_file(const std::string& page_path, std::string bytes) {
  std::lock_guard lock(mutex_);
  const std::string file_path = "/files" + page_path;
  mediafire_files_[file_path] = std::move(bytes);
  mediafire_pages_[page_path] =
      "<!DOCTYPE html><html><body><div class=\"download_link\">"
      "<a class=\"input popsok\" aria-label=\"Download file\" href=\"" +
      link(kMediafireDownloadHost, file_path) +
      "\" id=\"downloadButton\" rel=\"nofollow\">Download (1 MB)</a></div></body></html>";
}

void FakeFileHosts::set_mediafire_page(const std::string& page_path, std::string html) {
  std::lock_guard lock(mutex_);
  mediafire_pages_[page_path] = std::move(html);
}

void FakeFileHosts::add_site_file(const std::string& path, std::string bytes,
                                  std::string content_type) {
  std::lock_guard lock(mutex_);
  site_[path] = {std::move(bytes), std::move(content_type)};
}

core::ServiceConfig FakeFileHosts::services() const {
  core::ServiceConfig services;
  services.rhythmverse = server_.base_url();
  services.drive_user_content = server_.base_url();
  // The chorus and icon addresses point at loopback port 9, so a test using these services fails
  // fast if it contacts them.
  services.chorus_api = "http://127.0.0.1:9";
  services.chorus_files = "http://127.0.0.1:9";
  services.icon_repository = "http://127.0.0.1:9";
  for (std::string_view host :
       {kDriveHost, kDocsHost, kDropboxHost, kMediafireHost, kMediafireDownloadHost}) {
    services.connect_to.push_back(server_.connect_to(host));
  }
  // An empty host and port match any destination. Placed last so the named entries above, tried
  // first, win for their hosts.
  services.connect_to.push_back("::127.0.0.1:9");
  return services;
}

// No port is written, so the link uses port 80, which the connect_to entries redirect.
std::string FakeFileHosts::link(std::string_view host, std::string_view path_and_query) {
  return "http://" + std::string(host) + std::string(path_and_query);
}

}  // namespace tarravel::fakes
