#pragma once
// The asynchronous runtime: a task pool for command bodies and background work, and a separate
// pool for blocking file work. Both grow on demand up to a fixed ceiling, reuse idle threads,
// and let idle threads go after a while; a job that finds every thread busy waits for one. The
// dispatcher lets fewer calls run at once than the ceiling (kMaxRunningCalls), so a call never
// waits behind long ones: it runs at once or is answered busy.
#include <cstddef>
#include <functional>
#include <memory>

namespace tarravel::core {

class ElasticPool {
 public:
  explicit ElasticPool(std::size_t max_threads);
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
  // The threads of each pool at most: the calls the dispatcher lets run at once, and room for
  // the background work and the blocking jobs that tasks hand over.
  static constexpr std::size_t kPoolCeiling = 320;

  Runtime();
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
