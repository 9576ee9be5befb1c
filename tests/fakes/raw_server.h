#pragma once
// A bare TCP server on 127.0.0.1 for answers no well-behaved server gives: silence, headers and
// then nothing, bytes trickled one by one. Each accepted connection is handed to `serve` on its
// own thread; the destructor stops accepting, shuts every connection down and joins.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarravel::fakes {

class RawServer {
 public:
  // `serve` gets the connection (closed after it returns) and this server for its helpers.
  using Serve = std::function<void(int fd, RawServer& server)>;
  explicit RawServer(Serve serve, int backlog = 64);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return accepted_.load(); }

  // Reads until the end of the request's headers (or the peer leaves); the bytes read.
  std::string read_request_head(int fd);
  // Sends all of `bytes`; false once the peer is gone or the server stops.
  bool send_all(int fd, std::string_view bytes);
  // Sleeps for `duration` unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds duration);
  // Waits until the peer closes the connection or the server stops.
  void wait_for_close(int fd);
  bool stopping() const { return stopping_.load(); }

 private:
  void accept_loop();

  Serve serve_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
};

// A listener on 127.0.0.1 that never accepts, its queue filled by `fillers` connections of its
// own, so that a further connection attempt hangs until the client gives up.
class FullListener {
 public:
  explicit FullListener(int fillers = 3);
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace tarravel::fakes
