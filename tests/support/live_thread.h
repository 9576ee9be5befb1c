#pragma once
// A thread that runs until the object goes, and its kernel thread id: an id that kill() answers
// for, though it names no process of its own.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tarravel::testing {

class LiveThread {
 public:
  LiveThread() : thread_([this] { run(); }) {
    while (id_ == 0) std::this_thread::yield();
  }
  LiveThread(const LiveThread&) = delete;
  LiveThread& operator=(const LiveThread&) = delete;
  ~LiveThread() {
    done_ = true;
    thread_.join();
  }
  pid_t id() const { return id_; }

 private:
  void run() {
    id_ = static_cast<pid_t>(::syscall(SYS_gettid));
    while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<pid_t> id_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace tarravel::testing
