#pragma once
// Group commit of one store: callers change the part in memory, then commit(); a call that
// arrives while a write runs waits and is folded into the next write, which snapshots after
// every waiting change. Each call answers the status of a write that began after it arrived,
// so its change is on disk (or the write's error is its answer) when it returns.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/result.h"

namespace tarravel::core {

class GroupCommit {
 public:
  // Blocks until a write that began after this call has ended; `write` is run by whichever
  // waiting caller leads the batch, on its own thread and without any lock held.
  Status commit(const std::function<Status()>& write);

 private:
  struct Batch {
    bool done = false;
    Status status;
  };
  std::mutex mutex_;
  std::condition_variable ended_;
  bool writing_ = false;
  std::shared_ptr<Batch> next_;  // the callers waiting for the next write
};

}  // namespace tarravel::core
