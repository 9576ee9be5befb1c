#pragma once
// The asynchronous runtime: a task pool for command bodies and background work, and a separate
// pool for blocking file work. Both grow on demand without a ceiling (a body may block on the
// network or disk for minutes, and a job queued behind a full pool would wait for those),
// reuse idle threads, and let idle threads go after a while.
#include <cstddef>
#include <functional>
#include <memory>

namespace tarravel::core {

class ElasticPool {
 public:
  ElasticPool();
  ~ElasticPool();  // waits for running jobs
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  void submit(std::function<void()> job);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Runtime {
 public:
  Runtime() = default;
  // Detached task; nobody waits for it.
  void spawn(std::function<void()> task);
  // Blocking file work.
  void spawn_blocking(std::function<void()> job);

 private:
  // Tasks wait on blocking work, so the task pool is declared last and drained first.
  ElasticPool blocking_;
  ElasticPool tasks_;
};

}  // namespace tarravel::core
