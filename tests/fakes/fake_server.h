#pragma once
// A cpp-httplib server on 127.0.0.1 with a free port, run on its own thread, that records every
// request it receives. Add routes through server() before start().
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tarravel::fakes {

struct RecordedRequest {
  std::string method;
  std::string host;  // the Host header as sent
  std::string path;
  std::string target;  // path and query as sent
  std::multimap<std::string, std::string> params;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
};

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  httplib::Server& server() { return server_; }
  // Binds 127.0.0.1 on a free port and serves until destruction.
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  // A libcurl connect-to entry that sends `host`:`host_port` to this server.
  std::string connect_to(std::string_view host, int host_port = 80) const;

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tarravel::fakes
