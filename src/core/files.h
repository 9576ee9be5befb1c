#pragma once
// Every file the back end reads whole, creates or replaces goes through here. Only regular files
// are opened, and never in a way that waits: a named pipe, a device or a folder where a file was
// expected fails at once. Whole-file reads stop at a limit fit for the kind of file. Failures
// are error numbers, so each caller words its own message around os_error_text; only the store
// writer, whose failures reach the page as they are, answers the text itself.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/result.h"
#include "core/leftovers.h"

namespace tarravel::core {

using FileResult = tl::expected<std::string, int>;

// The whole file; EFBIG when it holds more than `limit` bytes, EISDIR for a folder, EINVAL for
// anything else that is not a regular file, ENOMEM when it does not fit in memory.
FileResult read_regular_file(const std::filesystem::path& path, std::uint64_t limit);
// At most the first `count` bytes, with the same refusals.
FileResult read_regular_file_head(const std::filesystem::path& path, std::size_t count);

// An open descriptor that closes itself; move-only.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { (void)close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now: 0, or the error number of a failed close (a late write error shows here).
  int close();

 private:
  int fd_ = -1;
};

using HandleResult = tl::expected<FileHandle, int>;
using FileStatus = tl::expected<void, int>;

// The one way files are created for downloads, installs and exports. None of these follows a
// link at the name (O_NOFOLLOW), none waits on a pipe or device, and all retry after a signal.

// Creates `path` as a new, empty regular file: EEXIST when anything is at the name already, a
// link or a dangling link included, so a name can be claimed by one writer only.
HandleResult create_exclusive(const std::filesystem::path& path);
// Opens the regular file `path` to replace its content, creating it when missing; emptied only
// once it is known to be a regular file. A link at the name fails with ELOOP, a folder with
// EISDIR, anything else that is not a regular file with EINVAL.
HandleResult create_or_replace(const std::filesystem::path& path);

// Advisory locks mark a file some running writer holds; the lock ends with its process, so a
// file without one is left over from a run that ended. Takes the lock of the open file `fd`
// without waiting: 0, EWOULDBLOCK when another open of the file holds it, else the error.
int try_lock_file(int fd);
// Opens the existing regular file `path` to rewrite it when no writer holds its lock: locked
// and emptied. EWOULDBLOCK when it is held, ENOENT when the name went away meanwhile.
HandleResult take_over_unlocked_file(const std::filesystem::path& path);
// Whether a writer holds the lock of the file at `path` (false when none is there).
bool file_is_locked(const std::filesystem::path& path);
// Opens the regular file `path`, creating it when missing and never changing what it holds,
// and takes its lock without waiting: EWOULDBLOCK when another open of it holds the lock, ELOOP
// for a link at the name. The lock lasts as long as the handle.
HandleResult hold_lock_file(const std::filesystem::path& path);

// The whole file handed to `take` in order, in pieces of at most `piece` bytes, so a large file
// is never held whole; the same refusals as read_regular_file. A failure may come after some
// pieces were taken.
FileStatus read_regular_file_pieces(const std::filesystem::path& path, std::uint64_t limit,
                                    std::size_t piece,
                                    const std::function<void(std::string_view)>& take);

// read_regular_file when why it failed does not matter to the caller.
std::optional<std::string> read_regular_file_or_none(const std::filesystem::path& path,
                                                     std::uint64_t limit);

// Reads `size` bytes of `fd` from `offset` into `out`, retrying after a signal: the count read,
// less than `size` only where the file ends.
tl::expected<std::size_t, int> read_at(int fd, void* out, std::size_t size, std::uint64_t offset);

// Opens the regular file `path` for reading; a link at the name fails with ELOOP.
HandleResult open_regular_for_reading(const std::filesystem::path& path);
// Opens the regular file `path` for positioned reads with read_at, a link at the name followed
// as the whole-file reads above follow it.
HandleResult open_regular_for_ranges(const std::filesystem::path& path);

// Writes all of `bytes` to `fd` (at `offset` for the second form) in 256 KiB pieces.
FileStatus write_all(int fd, std::string_view bytes);
FileStatus write_all_at(int fd, std::string_view bytes, std::uint64_t offset);
// create_or_replace, write_all and close in one.
FileStatus write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// A name claimed by create_exclusive, with the open file.
struct ReservedFile {
  std::filesystem::path path;
  FileHandle file;
};
// Names come from `candidate` (1, 2, 3, ...: the caller's numbering rule); the first that can be
// claimed wins. Any failure other than "exists" ends the search with its error number.
using CandidateName = std::function<std::filesystem::path(unsigned long long)>;
tl::expected<ReservedFile, int> reserve_unique_file(const CandidateName& candidate);
// reserve_unique_file, write_all and close in one; the name the bytes went to. A file whose
// write failed stays under its name.
tl::expected<std::filesystem::path, int> write_new_file(const CandidateName& candidate,
                                                        std::string_view bytes);
// The same for a folder, claimed by creating it (mode 0755).
tl::expected<std::filesystem::path, int> reserve_unique_folder(const CandidateName& candidate);
// Moves `from` to the first name from `candidate` that can be claimed: the name is reserved
// with create_exclusive and `from` renamed over that reservation, so no other file is ever
// replaced. The name it went to; a failed rename gives the reservation up again.
tl::expected<std::filesystem::path, int> move_to_unique_name(const std::filesystem::path& from,
                                                             const CandidateName& candidate);

// A partial file claimed for one writer: made new, or a stale ".part" file of a run that ended
// taken over and emptied. The claim (an advisory lock, and a note in the leftover journal)
// lasts while this object lives, so it must outlive the file's move or removal; `file` may be
// closed before that.
struct PartialFile {
  std::filesystem::path path;
  FileHandle file;
  FileHandle hold;  // the same open file: keeps the lock when `file` is closed
  LeftoverNote note;
};
// Names come from `candidate` (1, 2, ...); a name that a live writer holds, or anything that is
// no stale partial, counts as taken. Fails with the error number of a failure other than that.
tl::expected<PartialFile, int> claim_partial_file(const CandidateName& candidate);

// What a whole-file replace does with a link at the file's name: replace the link itself, or
// (the player's stores, which may be kept in a synced folder) keep it and replace its target,
// beside the target.
enum class AtLink { ReplaceLink, SaveThrough };

// A file replaced whole through a temporary sibling in the same folder: open, append the text in
// as many pieces as wanted, commit (fsync, rename). A writer dropped before its commit leaves
// nothing. Failures answer os_error_text.
class StoreFileWriter {
 public:
  StoreFileWriter() = default;
  StoreFileWriter(const StoreFileWriter&) = delete;
  StoreFileWriter& operator=(const StoreFileWriter&) = delete;
  ~StoreFileWriter();

  Status open(const std::filesystem::path& file, AtLink at_link = AtLink::ReplaceLink);
  Status append(std::string_view bytes);
  // Starts writing what was appended so far to the disk without waiting for it, so the fsync of
  // a large file at commit finds most of it written.
  void start_writeback();
  Status commit();

 private:
  Status give_up(int error);

  std::filesystem::path file_, temp_;
  int fd_ = -1;
};

// A file replaced whole by one made beside it, for a player's file written in one go: a
// temporary sibling (temporary_name) is claimed in the file's own folder and renamed over the
// file only at commit, so a failure leaves the file as it was. A link at the name is itself
// replaced. Dropped before its commit, it removes the temporary file.
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Refuses a name holding anything but a regular file (EISDIR for a folder, EINVAL for the
  // rest; a link is followed for this check) or a file that cannot be written in place, then
  // claims the temporary file: 0 or the error number.
  int open(const std::filesystem::path& file);
  // The temporary file, open for writing; a writer that needs a path may replace what is at
  // temporary() instead.
  int fd() const { return temp_file_.get(); }
  const std::filesystem::path& temporary() const { return temp_; }
  // Flushes what is at temporary() to the disk and renames it over the file: 0 or the error.
  int commit();

 private:
  std::filesystem::path file_, temp_;
  FileHandle temp_file_;
};

// Writes `bytes` to `file` whole through a StoreFileWriter.
Status write_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                             AtLink at_link = AtLink::ReplaceLink);

// The temporary sibling's name: "<name>.tmp-<pid>-<n>".
std::string temporary_name(std::string_view name, std::uint32_t pid, std::uint64_t n);
// The writer's process id when `candidate` is exactly a temporary name of `name`.
std::optional<std::uint32_t> temporary_name_owner(std::string_view candidate,
                                                  std::string_view name);
// The process id of "<pid>-<n>" (decimal digits only, the id not 0), the tail every temporary
// name of this program ends with.
std::optional<std::uint32_t> pid_and_count_owner(std::string_view tail);

// Scratch folders of the program's own, outside its data folders (previews in the temporary
// folder): made with mode 0700 by one mkdir, so a name where anything is already (a folder, a
// link, a dangling link) fails with EEXIST and nothing there is used or followed.
FileStatus create_private_folder(const std::filesystem::path& path);
// `length` letters and digits from the system random source, for names no one can guess.
std::string random_name_part(std::size_t length);

}  // namespace tarravel::core
