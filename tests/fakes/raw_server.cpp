/*
 * RawServer accepts on a loopback socket in accept_loop and runs serve_ for each connection on its
 * own worker thread. open_ holds live descriptors under mutex_ so the destructor can shut them
 * down. The helpers poll in 20 ms steps and check stopping_, so a blocked worker notices shutdown.
 * FullListener never accepts; its queue is filled by its own non-blocking connections.
 */
#include "fakes/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tarravel::fakes {
namespace {

// A socket listening on 127.0.0.1 at a port the system picks; throws when it cannot.
int loopback_listener(int backlog, sockaddr_in& address) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port zero lets bind pick a free port; getsockname then writes the chosen one back into
  // address.
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, backlog) != 0) {
    if (listener >= 0) ::close(listener);
    throw std::runtime_error("raw server could not listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return listener;
}

}  // namespace

RawServer::RawServer(Serve serve, int backlog) : serve_(std::move(serve)) {
  sockaddr_in address{};
  listener_ = loopback_listener(backlog, address);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
  // The acceptor is stopped and joined first so workers_ stops growing. Open sockets are then shut
  // down so workers blocked on them return, and only then are the workers joined.
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
}

void RawServer::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 20 ms poll bounds how long the loop takes to see stopping_.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard lock(mutex_);
    open_.push_back(fd);
    // The worker removes its fd from open_ under the lock before closing it, so the destructor
    // never shuts down a closed descriptor number that may have been reused.
    workers_.emplace_back([this, fd] {
      serve_(fd, *this);
      std::lock_guard inner(mutex_);
      std::erase(open_, fd);
      ::close(fd);
    });
  }
}

std::string RawServer::read_request_head(int fd) {
  std::string head;
  char buffer[4096];
  // Stops at the first blank line. Bytes past it that arrived in the same recv stay in the result,
  // and a partial head is returned if the peer leaves or the server stops.
  while (head.find("\r\n\r\n") == std::string::npos && !stopping_) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return head;
}

bool RawServer::send_all(int fd, std::string_view bytes) {
  while (!bytes.empty() && !stopping_) {
    // MSG_NOSIGNAL makes a vanished peer an error return instead of SIGPIPE.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return bytes.empty();
}

bool RawServer::pause(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    // Sleeps in 5 ms steps so a stop interrupts the pause quickly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping_;
}

void RawServer::wait_for_close(int fd) {
  char buffer[4096];
  while (!stopping_) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    // Anything the peer sends is discarded; only a close (0) or an error ends the wait.
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

FullListener::FullListener(int fillers) {
  sockaddr_in address{};
  // Backlog 0 keeps the queue as short as the system allows. Each filler connects non-blocking and
  // its result is ignored, since a connection past a full queue stays in progress rather than
  // failing.
  listener_ = loopback_listener(0, address);
  port_ = ntohs(address.sin_port);
  for (int i = 0; i < fillers; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(fd);
  }
  // Gives the fillers time to land in the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

FullListener::~FullListener() {
  // Closing the fillers empties the queue along with the listener.
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

}  // namespace tarravel::fakes
