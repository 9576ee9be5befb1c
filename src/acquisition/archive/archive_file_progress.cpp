/*
 * Tracks how much of an archive file a writer thread has delivered and lets reader threads block
 * until a byte range is there. Each update takes the mutex, then wakes all waiters after releasing
 * it.
 */
#include "acquisition/archive/archive_file_progress.h"

#include <algorithm>

namespace tarravel::archive {

ArchiveFileProgress::ArchiveFileProgress(std::uint64_t size, std::uint64_t tail_start)
    : size_(size), tail_start_(std::min(tail_start, size)) {}

void ArchiveFileProgress::wrote_tail() {
  {
    std::lock_guard lock(mutex_);
    tail_ = true;
  }
  changed_.notify_all();
}

void ArchiveFileProgress::wrote_front(std::uint64_t end) {
  {
    std::lock_guard lock(mutex_);
    front_ = std::max(front_, std::min(end, size_));
  }
  changed_.notify_all();
}

void ArchiveFileProgress::failed() {
  {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
  changed_.notify_all();
}

bool ArchiveFileProgress::wait_for(std::uint64_t offset, std::uint64_t size) const {
  const std::uint64_t end = std::min(size_, offset + std::min(size, size_));
  std::unique_lock lock(mutex_);
  // Written: [0, front_), and [tail_start_, size_) once the tail is.
  auto written = [&] {
    // Example: size 100, tail_start 80, front 50, tail written. A read of 10 at 85 passes because
    // 80 <= 85, but a read of 20 at 40 waits because 60 > 50.
    return end <= front_ || (tail_ && std::min(end, tail_start_) <= std::max(front_, offset));
  };
  changed_.wait(lock, [&] { return failed_ || written(); });
  return written();
}

}  // namespace tarravel::archive
