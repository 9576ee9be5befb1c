/*
 * Serves a fake search endpoint and a chart file endpoint from one FakeServer. answer_search and
 * serve change the state the handlers read under mutex_, so a test can reconfigure answers while
 * the server runs. services() starts from the loopback config of "{}" and repoints only the two
 * chorus addresses at this server.
 */
#include "fakes/fake_chorus.h"

#include <algorithm>

namespace tarravel::fakes {

FakeChorus::FakeChorus() {
  auto& s = server_.server();
  s.Post("/api/search", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    res.status = search_status_;
    res.set_content(search_body_, "application/json");
  });
  // The capture is the file name. The chart is copied out under the lock so the sending itself
  // happens unlocked.
  s.Get(R"(/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    ServedChart chart;
    {
      std::lock_guard lock(mutex_);
      auto it = charts_.find(req.matches[1]);
      if (it == charts_.end()) {
        res.status = 404;
        return;
      }
      chart = it->second;
    }
    // The bytes are shared because the content provider lambdas run after the handler returns and
    // must keep them alive.
    auto bytes = std::make_shared<std::string>(std::move(chart.bytes));
    switch (chart.delivery) {
      case Delivery::WithLength:
        // cpp-httplib answers a Range header with 206 and the requested bytes.
        res.set_content(*bytes, "application/octet-stream");
        break;
      case Delivery::NoLength:
        // Sends the bytes without a Content-Length in chunks of at most 1000 bytes. For example,
        // 2500 bytes go out as 1000, 1000 and 500, then done() is called on the next call at
        // offset 2500.
        res.set_chunked_content_provider(
            "application/octet-stream", [bytes](std::size_t offset, httplib::DataSink& sink) {
              if (offset >= bytes->size()) {
                sink.done();
                return true;
              }
              std::size_t n = std::min<std::size_t>(1000, bytes->size() - offset);
              return sink.write(bytes->data() + offset, n);
            });
        break;
      case Delivery::BreakOff:
        // Promises twice the bytes and closes after the first half.
        res.set_content_provider(bytes->size() * 2, "application/octet-stream",
                                 [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // Returning false once the real bytes are sent ends the
                                   // response short of the declared length.
                                   if (offset >= bytes->size()) return false;
                                   return sink.write(bytes->data() + offset,
                                                     bytes->size() - offset);
                                 });
        break;
    }
  });
  server_.start();
}

void FakeChorus::answer_search(int status, std::string body) {
  std::lock_guard lock(mutex_);
  search_status_ = status;
  search_body_ = std::move(body);
}

void FakeChorus::serve(const std::string& file, ServedChart chart) {
  std::lock_guard lock(mutex_);
  charts_[file] = std::move(chart);
}

core::ServiceConfig FakeChorus::services() const {
  auto config = *core::loopback_service_config("{}");
  config.chorus_api = server_.base_url() + "/api";
  config.chorus_files = server_.base_url() + "/files";
  return config;
}

}  // namespace tarravel::fakes
