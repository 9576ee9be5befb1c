#include "core/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarravel::core {

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(10);

// The queue and counters, shared with the detached workers: each worker holds a reference, so
// the last one out frees it even after the pool's destructor has returned.
struct PoolShared {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable all_gone;
  std::deque<std::function<void()>> jobs;
  std::size_t max_threads = 1;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

void run_guarded(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // A job reports through its own answer; its failure must not end the worker.
  }
  job = nullptr;
}

void pool_worker(std::shared_ptr<PoolShared> self) {
  std::unique_lock lock(self->mutex);
  for (;;) {
    if (!self->jobs.empty()) {
      auto job = std::move(self->jobs.front());
      self->jobs.pop_front();
      lock.unlock();
      run_guarded(job);
      lock.lock();
      continue;
    }
    if (self->stopping) break;
    ++self->idle;
    bool woke = self->work.wait_for(lock, kIdleTimeout,
                                    [&] { return !self->jobs.empty() || self->stopping; });
    --self->idle;
    if (!woke) break;  // idle too long: let the thread go
  }
  if (--self->threads == 0) self->all_gone.notify_all();
}

}  // namespace

struct ElasticPool::Impl {
  std::shared_ptr<PoolShared> shared = std::make_shared<PoolShared>();
};

ElasticPool::ElasticPool(std::size_t max_threads) : impl_(std::make_unique<Impl>()) {
  impl_->shared->max_threads = max_threads == 0 ? 1 : max_threads;
}

ElasticPool::~ElasticPool() {
  // Queued jobs still run: each may hold a responder that must answer once.
  auto& s = *impl_->shared;
  std::unique_lock lock(s.mutex);
  s.stopping = true;
  s.work.notify_all();
  s.all_gone.wait(lock, [&] { return s.threads == 0; });
}

void ElasticPool::submit(std::function<void()> job) {
  auto& s = *impl_->shared;
  {
    std::lock_guard lock(s.mutex);
    s.jobs.push_back(std::move(job));
    if (s.idle >= s.jobs.size() || s.threads >= s.max_threads) {
      s.work.notify_one();
      return;
    }
    ++s.threads;
  }
  try {
    std::thread(pool_worker, impl_->shared).detach();
  } catch (const std::system_error&) {
    std::unique_lock lock(s.mutex);
    if (--s.threads > 0) return;  // a running worker will take the job
    // No thread at all: run the queue here rather than lose an answer.
    while (!s.jobs.empty()) {
      auto next = std::move(s.jobs.front());
      s.jobs.pop_front();
      lock.unlock();
      run_guarded(next);
      lock.lock();
    }
  }
}

Runtime::Runtime() : blocking_(kPoolCeiling), tasks_(kPoolCeiling) {}

void Runtime::spawn(std::function<void()> task) { tasks_.submit(std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job) { blocking_.submit(std::move(job)); }

}  // namespace tarravel::core
