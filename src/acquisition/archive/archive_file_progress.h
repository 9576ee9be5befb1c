#pragma once
// The progress of an archive file that another thread is still writing, so that its readers
// can start before it is whole: the 7z reader follows it, the other unpacks wait for the end.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarravel::archive {

// The unpack's error when the writer failed before the bytes a reader waits for came.
inline constexpr const char* kUnwritten = "the archive file could not be written whole";

// An archive file that another thread is still writing: its first 32 bytes and everything from
// `tail_start` on first (where a 7z archive keeps its header), then the rest front to back.
// Readers wait for the bytes they need.
class ArchiveFileProgress {
 public:
  ArchiveFileProgress(std::uint64_t size, std::uint64_t tail_start);
  std::uint64_t size() const { return size_; }
  std::uint64_t tail_start() const { return tail_start_; }

  void wrote_tail();
  void wrote_front(std::uint64_t end);  // [0, end) is written
  void failed();

  // Waits until [offset, offset + size) is written; false once the writer has failed.
  bool wait_for(std::uint64_t offset, std::uint64_t size) const;

 private:
  const std::uint64_t size_;
  const std::uint64_t tail_start_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t front_ = 0;
  bool tail_ = false;
  bool failed_ = false;
};

}  // namespace tarravel::archive
