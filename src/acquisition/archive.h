#pragma once
// Unpacking 7z and RAR archive files that lie on disk. Both are read in-process; when that fails
// the external extractors 7z, bsdtar, tar, unar and unrar are tried in turn (no shell). The first
// that exits with status 0 and leaves something new in the destination counts as success.
#include <atomic>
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

// Unpacks `archive` into `destination` (created first), within the process's unpack limit.
// `kind` is "7z" or "rar" as archive_kind gives it. Errors: "7z: ...", "rar open: ...",
// "rar header: ...", "rar extract: ..." or "unknown archive type" -- the in-process text, kept
// when every external program fails too -- or the limit's refusal (UnpackBudget::text).
// A RAR entry whose data fails its checksum is damage, not a missing feature: that archive is
// not handed to the external programs.
// A 7z archive of several blocks is read by several threads at once; what it writes and the
// error it reports are those of reading it in archive order (after a failure, later blocks may
// have been written in part).
// After each external program, every link and special file under the destination is removed.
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

// Archives that unpack to more than both `ratio` times their own size and `floor` bytes are
// refused: before a byte is written when the declared sizes show it, else as soon as the bytes
// written pass the mark.
struct UnpackLimit {
  std::uint64_t ratio = 20;
  std::uint64_t floor = 1ull << 30;
  // The most bytes an archive of `archive_size` bytes may unpack to.
  std::uint64_t bytes_for(std::uint64_t archive_size) const;
};
// The limit every unpack of the process uses; tests set a small one.
UnpackLimit unpack_limit();
void set_unpack_limit(const UnpackLimit& limit);

// The bytes one unpack wrote, against its limit; shared by the readers of one archive.
class UnpackBudget {
 public:
  explicit UnpackBudget(std::uint64_t limit) : limit_(limit) {}
  std::uint64_t limit() const { return limit_; }
  // Counts `bytes` about to be written; false, and refused from then on, past the limit.
  bool take(std::uint64_t bytes);
  // Whether `bytes` more would stay within the limit (a declared size, before writing).
  bool fits(std::uint64_t bytes) const;
  void refuse() { refused_ = true; }
  bool refused() const { return refused_; }
  // "Archive refused: it unpacks to more than {}", the limit in GiB, MiB or bytes.
  std::string text() const;

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
  std::atomic<bool> refused_{false};
};

// A hidden folder (core::unpack_folder_name) beside the folder an unpack is meant for: the
// unpack writes into it, and only a finished one takes the final name, so an unpack cut short
// by a kill never shows as songs. Removed on destruction unless moved into place.
class StagingFolder {
 public:
  // Creates it (and the final folder's missing parents); the error is the system's text.
  static Result<StagingFolder> create(const std::filesystem::path& final_folder);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();
  const std::filesystem::path& path() const { return path_; }
  // Renames it to the final folder, which may be missing or an empty folder (a reservation);
  // into a folder that holds something, its entries move one by one, replacing files.
  Status move_into_place();
  // Removes it, and the final folder when that is an empty folder (a reservation of its name).
  void discard();

 private:
  StagingFolder(std::filesystem::path final_folder, std::filesystem::path path)
      : final_(std::move(final_folder)), path_(std::move(path)) {}
  std::filesystem::path final_;
  std::filesystem::path path_;  // empty once moved into place or discarded
};

// extract_archive through a staging folder that becomes `folder` when the unpack ends, failed
// or not (what a failure wrote stays, as with extract_archive); an archive refused by its
// unpack limit leaves nothing, and a reserved empty `folder` is removed too.
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                      std::string_view kind, const ArchiveFileProgress* progress = nullptr);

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
