#include "shell/testhost/connection_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <httplib.h>

#include "core/dispatcher.h"
#include "core/runtime.h"

namespace tarravel::shell {

namespace {

using Clock = std::chrono::steady_clock;

// The deadline of the request the current worker is reading.
thread_local std::uint64_t current_ticket = 0;

// The server's workers. A call holds its worker until the command answers, so there are more of
// them than the dispatcher lets long calls (downloads, searches) run at once: the rest always
// read and answer the quick calls, and the calls past that bound, which the dispatcher answers
// busy at once. Beyond the ceiling a connection waits for a worker, unread and not reset.
// The deadlines need each connection's descriptor, which the library does not hand over
// (cpp-httplib 0.11's task queue gets only a closure), so the pool finds it in /proc/self/fd: the
// one socket on the host's port it has not seen before (the listener thread accepts one
// connection at a time and hands it over at once). The search can go once the library hands a
// task its connection, or the host moves to a server that does.
class GuardedPool final : public httplib::TaskQueue {
  static constexpr std::size_t kWorkers = core::Dispatcher::kMaxRunningCalls + 128;

 public:
  GuardedPool(int port, int listener, Deadlines& deadlines, std::chrono::milliseconds head_limit)
      : port_(port),
        listener_(listener),
        deadlines_(deadlines),
        head_limit_(head_limit),
        pool_(std::make_unique<core::ElasticPool>(kWorkers)) {}

  void enqueue(std::function<void()> fn) override {
    auto connection = newest_connection();
    std::uint64_t ticket = 0;
    std::optional<Connection> copy;
    if (connection) {
      // Copied here, on the accepting thread, so that no later search takes the copy for a
      // new connection.
      auto [armed, copy_fd] = deadlines_.watch(connection->first);
      ticket = armed;
      if (copy_fd >= 0) {
        // The copy is a socket on the host's port as well; it is no new connection.
        copy = Connection{copy_fd, connection->second};
        std::lock_guard lock(mutex_);
        known_.insert(*copy);
      }
    }
    pool_->submit([this, fn = std::move(fn), connection, copy, ticket] {
      deadlines_.start(ticket, head_limit_);
      current_ticket = ticket;
      fn();
      current_ticket = 0;
      deadlines_.disarm(ticket);
      std::lock_guard lock(mutex_);
      if (connection) known_.erase(*connection);
      if (copy) known_.erase(*copy);
    });
  }

  // Waits for the connections being served.
  void shutdown() override { pool_.reset(); }

 private:
  using Connection = std::pair<int, int>;  // descriptor, peer port

  // The first pass asks the system only about descriptors no connection being served holds, so
  // a burst of thousands of connections costs a listing each, not thousands of calls each. A
  // connection that has closed but is not yet forgotten may have left its number to the new one;
  // only then does the second pass tell them apart by the peer's port.
  std::optional<Connection> newest_connection() {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return std::nullopt;
    std::vector<int> open;
    while (dirent* entry = ::readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != listener_ && fd != ::dirfd(fds)) open.push_back(fd);
    }
    std::lock_guard lock(mutex_);
    std::optional<Connection> found;
    for (const bool reused : {false, true}) {
      for (const int fd : open) {
        const auto held = known_.lower_bound({fd, std::numeric_limits<int>::min()});
        if ((held != known_.end() && held->first == fd) != reused) continue;
        found = unknown_connection(fd);
        if (found) break;
      }
      if (found) break;
    }
    ::closedir(fds);
    if (found) known_.insert(*found);
    return found;
  }

  // The descriptor as a connection on the host's port that is not being served yet.
  std::optional<Connection> unknown_connection(int fd) const {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port_ ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      return std::nullopt;
    }
    Connection connection{fd, ntohs(peer.sin_port)};
    if (known_.contains(connection)) return std::nullopt;
    return connection;
  }

  int port_;
  int listener_;
  Deadlines& deadlines_;
  std::chrono::milliseconds head_limit_;
  std::mutex mutex_;
  std::set<Connection> known_;
  std::unique_ptr<core::ElasticPool> pool_;
};

}  // namespace

Deadlines::Deadlines() : thread_([this] { watch(); }) {}

Deadlines::~Deadlines() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
  for (auto& [ticket, entry] : entries_) ::close(entry.fd);
}

std::pair<std::uint64_t, int> Deadlines::watch(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return {0, -1};
  std::lock_guard lock(mutex_);
  entries_[next_] = {copy, Clock::time_point::max()};
  return {next_++, copy};
}

void Deadlines::start(std::uint64_t ticket, std::chrono::milliseconds limit) {
  if (ticket == 0) return;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(ticket);
  if (it == entries_.end()) return;
  it->second.deadline = Clock::now() + limit;
  cv_.notify_all();
}

void Deadlines::disarm(std::uint64_t ticket) {
  if (ticket == 0) return;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(ticket);
  if (it == entries_.end()) return;
  ::close(it->second.fd);
  entries_.erase(it);
}

void Deadlines::start_current(std::chrono::milliseconds limit) { start(current_ticket, limit); }

void Deadlines::end_current() { disarm(std::exchange(current_ticket, 0)); }

void Deadlines::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto next = Clock::time_point::max();
    const auto now = Clock::now();
    for (auto& [ticket, entry] : entries_) {
      if (entry.deadline <= now) {
        ::shutdown(entry.fd, SHUT_RDWR);
        entry.deadline = Clock::time_point::max();  // once; disarm() closes it
      }
      next = std::min(next, entry.deadline);
    }
    if (next == Clock::time_point::max()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, next);
    }
  }
}

httplib::TaskQueue* new_guarded_pool(int port, int listener, Deadlines& deadlines,
                                     std::chrono::milliseconds head_limit) {
  return new GuardedPool(port, listener, deadlines, head_limit);
}

}  // namespace tarravel::shell
