#pragma once
// Positioned reads of one open file, for the readers that need only a few ranges of a large
// container or package. The first read that fails or comes back short (the file shrank) marks
// the file failed; callers then answer as for a file that cannot be read at all.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/files.h"

namespace tarravel::library {

class FileRanges {
 public:
  FileRanges() = default;
  FileRanges(const FileRanges&) = delete;
  FileRanges& operator=(const FileRanges&) = delete;

  // Opens the regular file `path` (a link at the name followed, as whole-file reads do); false
  // when it cannot be opened or its size cannot be read.
  bool open(const std::filesystem::path& path);
  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Appends the `count` bytes at `offset` to `out`; false on any failure. Safe from several
  // threads at once.
  bool read(std::uint64_t offset, std::uint64_t count, std::string& out) const;
  std::optional<std::string> read(std::uint64_t offset, std::uint64_t count) const;
  // The same into `out`, which holds `count` bytes.
  bool read_into(std::uint64_t offset, std::size_t count, char* out) const;
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  bool fail() const;

  core::FileHandle file_;
  std::uint64_t size_ = 0;
  mutable std::atomic<bool> failed_{false};
};

}  // namespace tarravel::library
