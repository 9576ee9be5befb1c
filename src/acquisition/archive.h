#pragma once
// Unpacking 7z and RAR archive files that lie on disk. Both are read in-process; when that fails
// the external extractors 7z, bsdtar, tar, unar and unrar are tried in turn (no shell). The first
// that exits with status 0 and leaves something new in the destination counts as success.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tarravel::acquisition {

// Unpacks `archive` into `destination` (created first). `kind` is "7z" or "rar" as archive_kind
// gives it. Errors: "7z: ...", "rar open: ...", "rar header: ...", "rar extract: ..." or
// "unknown archive type" -- the in-process text, kept when every external program fails too.
// A RAR entry whose data fails its checksum is damage, not a missing feature: that archive is
// not handed to the external programs.
// A 7z archive of several blocks is read by several threads at once; what it writes and the
// error it reports are those of reading it in archive order (after a failure, later blocks may
// have been written in part).
// Blocks for the whole extraction; never call it on the window's thread.
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       std::string_view kind);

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

// The same, for a 7z archive that is still being written: it is read as it arrives, and the
// external programs get it only once it is whole (never when its writer failed).
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       std::string_view kind, const ArchiveFileProgress* progress);

// One entry as the archive reader hands it over.
struct ArchiveEntry {
  std::string name;  // stored name, UTF-8, '/' or '\' separated
  bool is_directory = false;
};

// Fills up to `size` bytes of the entry's data; 0 at the end; an error text on a failed read.
using EntryReader = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Writes one entry under `destination` at its cleaned path (archive_entry_path), replacing an
// earlier file of that path; copies through an 8 KiB buffer. The error ends the extraction.
Status write_archive_entry(const std::filesystem::path& destination, const ArchiveEntry& entry,
                           const EntryReader& read);

// The cleaned path of a stored entry name: pieces split at '/' and '\', trimmed, ".", ".." and
// empty pieces dropped, characters Windows forbids replaced, trailing dots and blanks removed,
// device names (CON, NUL, COM1 ...) prefixed with '_'. Always inside `destination`.
std::filesystem::path archive_entry_path(const std::filesystem::path& destination,
                                         std::string_view stored_name);

}  // namespace tarravel::acquisition
