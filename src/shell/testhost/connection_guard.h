#pragma once
// The test host's guard against clients slow to send: the request head of each connection must
// come within a limit from when a worker takes the connection (a connection that waits for a
// worker sends nothing meanwhile), its body within another once the head is in. A connection
// that is late is shut down, so that slow senders cannot keep the workers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace httplib {
class TaskQueue;
}

namespace tarravel::shell {

// The connections whose request head or body is still coming, each with the time by which it
// must have come.
class Deadlines {
 public:
  Deadlines();
  ~Deadlines();
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  // Watches a copy of the descriptor, with no deadline yet: the socket stays the same one
  // until disarm(), however the server closes its own. The ticket (0 when none could be made)
  // and the copy.
  std::pair<std::uint64_t, int> watch(int fd);
  // What the connection sends next must be in within `limit` from now.
  void start(std::uint64_t ticket, std::chrono::milliseconds limit);
  void disarm(std::uint64_t ticket);

  // The same for the connection the calling worker serves: its body's clock starts, or its
  // deadline ends.
  void start_current(std::chrono::milliseconds limit);
  void end_current();

 private:
  struct Entry {
    int fd;
    std::chrono::steady_clock::time_point deadline;
  };

  void watch();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

// The server's task queue (cpp-httplib's Server::new_task_queue): a worker for every connection
// on 127.0.0.1:`port`, its head due within `head_limit` from when the worker takes it.
// `listener` is the listening socket.
httplib::TaskQueue* new_guarded_pool(int port, int listener, Deadlines& deadlines,
                                     std::chrono::milliseconds head_limit);

}  // namespace tarravel::shell
