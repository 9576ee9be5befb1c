#include "core/group_commit.h"

#include <exception>
#include <utility>

namespace tarravel::core {

Status GroupCommit::commit(const std::function<Status()>& write) {
  std::unique_lock lock(mutex_);
  if (!next_) next_ = std::make_shared<Batch>();
  const std::shared_ptr<Batch> mine = next_;
  while (!mine->done) {
    if (writing_) {
      ended_.wait(lock);
      continue;
    }
    // No write runs, so the batch still open is this caller's: it leads it.
    writing_ = true;
    std::shared_ptr<Batch> batch = std::move(next_);
    next_.reset();
    lock.unlock();
    Status status;
    // A throw must not leave the batch's other callers waiting for ever.
    try {
      status = write();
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

}  // namespace tarravel::core
