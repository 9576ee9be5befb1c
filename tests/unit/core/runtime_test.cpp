#include "core/runtime.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/dispatcher.h"

namespace tarravel::core {
namespace {

using namespace std::chrono_literals;

// Jobs that stay blocked until released, as downloads on a slow connection do.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool wait_for_waiting(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(RuntimePool, GrowsWhenBusyAndDrainsOnDestruction) {
  std::atomic<int> done{0};
  Gate gate;
  bool all_at_once = false;
  {
    ElasticPool pool(16);
    for (int i = 0; i < 12; ++i) {
      pool.submit([&] {
        gate.wait();
        std::this_thread::sleep_for(5ms);
        ++done;
      });
    }
    pool.submit([] { throw std::runtime_error("a job's failure stays inside the pool"); });
    // Each job waits for the others, so they finish only when all run side by side.
    all_at_once = gate.wait_for_waiting(12, 10s);
    gate.open();
  }
  EXPECT_TRUE(all_at_once);
  EXPECT_EQ(done.load(), 12);
}

TEST(RuntimePool, ReusesAnIdleThread) {
  ElasticPool pool(4);
  std::set<std::thread::id> threads;
  for (int i = 0; i < 5; ++i) {
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    pool.submit([&ran] { ran.set_value(std::this_thread::get_id()); });
    threads.insert(id.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the worker go idle
  }
  EXPECT_EQ(threads.size(), 1u);
}

// As many long jobs as the dispatcher lets calls run at once: a short one queued after them
// still starts at once, in either pool of the runtime.
TEST(RuntimePool, AQuickJobStartsAtOnceWhileTheMostCallsThatMayRunDo) {
  Gate gate;
  bool quick_task = false;
  bool quick_blocking = false;
  bool all_running = false;
  // Declared before the runtime, which runs what is queued before it goes.
  std::promise<void> task_ran;
  std::promise<void> blocking_ran;
  {
    Runtime runtime;
    constexpr int kLong = static_cast<int>(Dispatcher::kMaxRunningCalls);
    for (int i = 0; i < kLong; ++i) {
      runtime.spawn([&gate] { gate.wait(); });
    }
    all_running = gate.wait_for_waiting(kLong, 20s);
    runtime.spawn([&task_ran] { task_ran.set_value(); });
    runtime.spawn_blocking([&blocking_ran] { blocking_ran.set_value(); });
    quick_task = task_ran.get_future().wait_for(1s) == std::future_status::ready;
    quick_blocking = blocking_ran.get_future().wait_for(1s) == std::future_status::ready;
    gate.open();
  }
  EXPECT_TRUE(all_running);
  EXPECT_TRUE(quick_task);
  EXPECT_TRUE(quick_blocking);
}

int thread_count() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// Past its ceiling a pool makes no more threads: the jobs wait for one and all run in the end.
TEST(RuntimePool, MoreJobsThanTheCeilingWaitForAThread) {
  constexpr int kCeiling = 8;
  Gate gate;
  std::atomic<int> done{0};
  const int before = thread_count();
  int running = 0;
  int threads = 0;
  {
    ElasticPool pool(kCeiling);
    for (int i = 0; i < 3 * kCeiling; ++i) {
      pool.submit([&] {
        gate.wait();
        ++done;
      });
    }
    EXPECT_TRUE(gate.wait_for_waiting(kCeiling, 10s));
    std::this_thread::sleep_for(100ms);  // room for a thread too many to show
    running = gate.waiting();
    threads = thread_count();
    gate.open();
  }
  EXPECT_EQ(running, kCeiling);
  EXPECT_LE(threads, before + kCeiling);
  EXPECT_EQ(done.load(), 3 * kCeiling);
}

}  // namespace
}  // namespace tarravel::core
