#include "fakes/fake_server.h"

#include <chrono>
#include <stdexcept>

namespace tarravel::fakes {

FakeServer::FakeServer() {
  // Recorded after routing, when the body has been read.
  server_.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.host = request.get_header_value("Host");
    recorded.path = request.path;
    recorded.target = request.target;
    recorded.params = request.params;
    // Headers are copied one by one into RecordedRequest's case-insensitive multimap.
    for (const auto& [name, value] : request.headers) recorded.headers.emplace(name, value);
    recorded.body = request.body;
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
  });
}

FakeServer::~FakeServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::start() {
  // bind_to_any_port answers the port the system chose; a value of zero or below means the bind
  // failed.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() before the accept loop runs would be lost and the destructor would hang.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string FakeServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeServer::connect_to(std::string_view host, int host_port) const {
  return std::string(host) + ":" + std::to_string(host_port) +
         ":127.0.0.1:" + std::to_string(port_);
}

// Returns a copy, so callers can inspect it while handlers keep appending.
std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace tarravel::fakes
