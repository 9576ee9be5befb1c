#pragma once
// Group commit of one store: each caller hands in its change and waits; whichever waiting
// caller finds no write running leads the batch of every change handed in so far: it applies
// them all at once and writes the store once. Changes handed in while a write runs go into the
// next batch. So each call answers only after a write that holds its change, with that write's
// status, and the part's lock is taken once per batch instead of once per change.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tarravel::core {

template <class Change>
class GroupCommit {
 public:
  using Apply = std::function<Status(const std::vector<Change>& changes)>;

  // Blocks until a batch holding `change` has been applied and written by `apply` (the
  // leader's; every caller of one store passes the same work), which runs without our lock.
  Status commit(Change change, const Apply& apply) {
    std::unique_lock lock(mutex_);
    if (!next_) next_ = std::make_shared<Batch>();
    const std::shared_ptr<Batch> mine = next_;
    mine->changes.push_back(std::move(change));
    while (!mine->done) {
      if (writing_) {
        ended_.wait(lock);
        continue;
      }
      // No write runs, so the open batch is this caller's own: it leads it.
      writing_ = true;
      std::shared_ptr<Batch> batch = std::move(next_);
      next_.reset();
      lock.unlock();
      Status status;
      // A throw must not leave the batch's other callers waiting for ever.
      try {
        status = apply(batch->changes);
      } catch (const std::exception& e) {
        status = fail(e.what());
      } catch (...) {
        status = fail("unknown error");
      }
      lock.lock();
      writing_ = false;
      batch->status = std::move(status);
      batch->done = true;
      ended_.notify_all();
    }
    return mine->status;
  }

 private:
  struct Batch {
    std::vector<Change> changes;
    bool done = false;
    Status status;
  };
  std::mutex mutex_;
  std::condition_variable ended_;
  bool writing_ = false;
  std::shared_ptr<Batch> next_;  // the changes waiting for the next write
};

}  // namespace tarravel::core
