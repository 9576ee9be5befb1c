#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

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
    ElasticPool pool;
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
  ElasticPool pool;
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

// More long jobs than the pools ever held threads for: a short one queued after them still
// starts at once, in either pool of the runtime.
TEST(RuntimePool, AQuickJobStartsAtOnceHoweverManyLongOnesRun) {
  Gate gate;
  bool quick_task = false;
  bool quick_blocking = false;
  bool all_running = false;
  // Declared before the runtime, which runs what is queued before it goes.
  std::promise<void> task_ran;
  std::promise<void> blocking_ran;
  {
    Runtime runtime;
    for (int i = 0; i < 600; ++i) {
      runtime.spawn([&gate] { gate.wait(); });
    }
    all_running = gate.wait_for_waiting(600, 20s);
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

}  // namespace
}  // namespace tarravel::core
