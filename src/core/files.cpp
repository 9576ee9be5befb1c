#include "core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <new>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "platform/platform.h"

namespace tarravel::core {

namespace {

// One write of a few hundred MB into fresh file pages measured several times slower than the
// same bytes in 256 KiB pieces.
constexpr std::size_t kWritePiece = 256 * 1024;

// The error for something that is not a regular file: a folder says so, the rest (pipes,
// devices, sockets) have no code of their own.
int not_regular_error(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens without waiting (O_NONBLOCK: a FIFO would otherwise block until a peer comes) and
// refuses what is not a regular file; then the descriptor blocks as usual.
tl::expected<off_t, int> open_regular(Fd& file, const std::filesystem::path& path, int flags) {
  do {
    file.fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) {
    // Writing to a FIFO without a reader, or to a socket, fails this way before any check.
    return tl::unexpected(errno == ENXIO ? EINVAL : errno);
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return tl::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return tl::unexpected(not_regular_error(st.st_mode));
  int status = ::fcntl(file.fd, F_GETFL);
  if (status >= 0) ::fcntl(file.fd, F_SETFL, status & ~O_NONBLOCK);
  return st.st_size;
}

// Reads up to `limit` bytes; with `fail_past_limit` one byte more means EFBIG.
FileResult read_bounded(const std::filesystem::path& path, std::uint64_t limit,
                        bool fail_past_limit) {
  Fd file;
  auto size = open_regular(file, path, O_RDONLY);
  if (!size) return tl::unexpected(size.error());
  const auto known = static_cast<std::uint64_t>(*size);
  if (fail_past_limit && known > limit) return tl::unexpected(EFBIG);
  // One byte more than the limit tells a file that grew past it while it was read.
  const std::uint64_t cap = fail_past_limit ? limit + 1 : limit;
  std::string bytes;
  try {
    // The byte beyond the known size finds the end without growing the buffer, and is left as
    // room for a parser that ends the text in place.
    bytes.resize(static_cast<std::size_t>(std::min(known + 1, cap)));
    std::size_t filled = 0;
    while (filled < cap) {
      if (filled == bytes.size()) {
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(filled + (1 << 16), cap)));
      }
      ssize_t n = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(errno);
      }
      filled += static_cast<std::size_t>(n);
    }
    if (fail_past_limit && filled > limit) return tl::unexpected(EFBIG);
    bytes.resize(filled);
  } catch (const std::bad_alloc&) {
    return tl::unexpected(ENOMEM);
  } catch (const std::length_error&) {
    return tl::unexpected(ENOMEM);
  }
  return bytes;
}

}  // namespace

FileResult read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  return read_bounded(path, limit, true);
}

FileResult read_regular_file_head(const std::filesystem::path& path, std::size_t count) {
  return read_bounded(path, count, false);
}

std::optional<std::string> read_regular_file_or_none(const std::filesystem::path& path,
                                                     std::uint64_t limit) {
  auto bytes = read_bounded(path, limit, true);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

FileStatus read_regular_file_pieces(const std::filesystem::path& path, std::uint64_t limit,
                                    std::size_t piece,
                                    const std::function<void(std::string_view)>& take) {
  Fd file;
  auto size = open_regular(file, path, O_RDONLY);
  if (!size) return tl::unexpected(size.error());
  if (static_cast<std::uint64_t>(*size) > limit) return tl::unexpected(EFBIG);
  std::string buffer;
  try {
    buffer.resize(std::max<std::size_t>(piece, 1));
  } catch (const std::bad_alloc&) {
    return tl::unexpected(ENOMEM);
  }
  // Read to the end rather than to the size: a file that grew past the limit is refused too.
  for (std::uint64_t total = 0;;) {
    ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    total += static_cast<std::uint64_t>(n);
    if (total > limit) return tl::unexpected(EFBIG);
    take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

tl::expected<std::size_t, int> read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* into = static_cast<char*>(out);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

int FileHandle::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int FileHandle::close() {
  if (fd_ < 0) return 0;
  // Linux frees the descriptor even when close reports EINTR, so it is not retried.
  const int closed = ::close(release());
  return closed == 0 || errno == EINTR ? 0 : errno;
}

HandleResult create_exclusive(const std::filesystem::path& path) {
  Fd file;
  auto opened = open_regular(file, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (!opened) return tl::unexpected(opened.error());
  return FileHandle(std::exchange(file.fd, -1));
}

HandleResult create_or_replace(const std::filesystem::path& path) {
  Fd file;
  auto opened = open_regular(file, path, O_WRONLY | O_CREAT | O_NOFOLLOW);
  if (!opened) return tl::unexpected(opened.error());
  while (::ftruncate(file.fd, 0) != 0) {
    if (errno != EINTR) return tl::unexpected(errno);
  }
  return FileHandle(std::exchange(file.fd, -1));
}

int try_lock_file(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

HandleResult take_over_unlocked_file(const std::filesystem::path& path) {
  Fd file;
  auto opened = open_regular(file, path, O_WRONLY | O_NOFOLLOW);
  if (!opened) return tl::unexpected(opened.error());
  if (int locked = try_lock_file(file.fd); locked != 0) return tl::unexpected(locked);
  // The lock is ours; the name may still have moved on (renamed into place, then removed) while
  // it was being taken, and what it names now is not this file.
  struct stat held {
  }, named{};
  if (::fstat(file.fd, &held) != 0) return tl::unexpected(errno);
  if (::lstat(path.c_str(), &named) != 0) return tl::unexpected(errno);
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return tl::unexpected(ENOENT);
  while (::ftruncate(file.fd, 0) != 0) {
    if (errno != EINTR) return tl::unexpected(errno);
  }
  return FileHandle(std::exchange(file.fd, -1));
}

bool file_is_locked(const std::filesystem::path& path) {
  Fd file;
  if (!open_regular(file, path, O_RDONLY | O_NOFOLLOW)) return false;
  return try_lock_file(file.fd) == EWOULDBLOCK;
}

HandleResult hold_lock_file(const std::filesystem::path& path) {
  Fd file;
  auto opened = open_regular(file, path, O_RDONLY | O_CREAT | O_NOFOLLOW);
  if (!opened) return tl::unexpected(opened.error());
  if (int locked = try_lock_file(file.fd); locked != 0) return tl::unexpected(locked);
  return FileHandle(std::exchange(file.fd, -1));
}

namespace {

HandleResult open_for_reading(const std::filesystem::path& path, int flags) {
  Fd file;
  auto opened = open_regular(file, path, O_RDONLY | flags);
  if (!opened) return tl::unexpected(opened.error());
  return FileHandle(std::exchange(file.fd, -1));
}

}  // namespace

HandleResult open_regular_for_reading(const std::filesystem::path& path) {
  return open_for_reading(path, O_NOFOLLOW);
}

HandleResult open_regular_for_ranges(const std::filesystem::path& path) {
  return open_for_reading(path, 0);
}

FileStatus write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t piece = std::min(kWritePiece, bytes.size() - written);
    const ssize_t n = ::write(fd, bytes.data() + written, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

FileStatus write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t piece = std::min(kWritePiece, bytes.size() - written);
    const ssize_t n =
        ::pwrite(fd, bytes.data() + written, piece, static_cast<off_t>(offset + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

FileStatus write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = create_or_replace(path);
  if (!file) return tl::unexpected(file.error());
  if (auto wrote = write_all(file->get(), bytes); !wrote) return wrote;
  if (int error = file->close(); error != 0) return tl::unexpected(error);
  return {};
}

tl::expected<ReservedFile, int> reserve_unique_file(const CandidateName& candidate) {
  for (unsigned long long n = 1;; ++n) {
    std::filesystem::path path = candidate(n);
    auto file = create_exclusive(path);
    if (file) return ReservedFile{std::move(path), std::move(*file)};
    if (file.error() != EEXIST) return tl::unexpected(file.error());
  }
}

tl::expected<std::filesystem::path, int> write_new_file(const CandidateName& candidate,
                                                        std::string_view bytes) {
  auto reserved = reserve_unique_file(candidate);
  if (!reserved) return tl::unexpected(reserved.error());
  auto wrote = write_all(reserved->file.get(), bytes);
  int error = wrote ? reserved->file.close() : wrote.error();
  if (error != 0) return tl::unexpected(error);
  return std::move(reserved->path);
}

tl::expected<std::filesystem::path, int> reserve_unique_folder(const CandidateName& candidate) {
  for (unsigned long long n = 1;; ++n) {
    std::filesystem::path path = candidate(n);
    if (::mkdir(path.c_str(), 0755) == 0) return path;
    if (errno != EEXIST && errno != EINTR) return tl::unexpected(errno);
    if (errno == EINTR) --n;
  }
}

tl::expected<std::filesystem::path, int> move_to_unique_name(const std::filesystem::path& from,
                                                             const CandidateName& candidate) {
  auto reserved = reserve_unique_file(candidate);
  if (!reserved) return tl::unexpected(reserved.error());
  (void)reserved->file.close();
  if (::rename(from.c_str(), reserved->path.c_str()) != 0) {
    const int error = errno;
    ::unlink(reserved->path.c_str());
    return tl::unexpected(error);
  }
  return std::move(reserved->path);
}

namespace {

bool is_partial_name(const std::filesystem::path& path) {
  return std::string_view(path.filename().native()).ends_with(".part");
}

}  // namespace

tl::expected<PartialFile, int> claim_partial_file(const CandidateName& candidate) {
  for (unsigned long long n = 1;; ++n) {
    const std::filesystem::path path = candidate(n);
    auto file = create_exclusive(path);
    if (!file) {
      if (file.error() != EEXIST) return tl::unexpected(file.error());
      if (!is_partial_name(path)) continue;
      file = take_over_unlocked_file(path);
      if (!file) continue;
    }
    // A run that found the new file before its lock was taken owns it now.
    if (try_lock_file(file->get()) != 0) continue;
    const int hold = ::fcntl(file->get(), F_DUPFD_CLOEXEC, 0);
    if (hold < 0) {
      const int error = errno;
      ::unlink(path.c_str());
      return tl::unexpected(error);
    }
    return PartialFile{path, std::move(*file), FileHandle(hold),
                       LeftoverNote(LeftoverKind::File, path)};
  }
}

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

std::atomic<unsigned> temp_counter{0};

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string temporary_name(std::string_view name, std::uint32_t pid, std::uint64_t n) {
  return std::string(name) + std::string(kTemporaryMark) + std::to_string(pid) + "-" +
         std::to_string(n);
}

std::optional<std::uint32_t> temporary_name_owner(std::string_view candidate,
                                                  std::string_view name) {
  if (!candidate.starts_with(name) || !candidate.substr(name.size()).starts_with(kTemporaryMark)) {
    return std::nullopt;
  }
  return pid_and_count_owner(candidate.substr(name.size() + kTemporaryMark.size()));
}

std::optional<std::uint32_t> pid_and_count_owner(std::string_view tail) {
  auto dash = tail.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view pid = tail.substr(0, dash);
  if (!all_digits(pid) || !all_digits(tail.substr(dash + 1))) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (error != std::errc() || end != pid.data() + pid.size() || value == 0) return std::nullopt;
  return value;
}

StoreFileWriter::~StoreFileWriter() {
  if (fd_ >= 0) give_up(0);
}

Status StoreFileWriter::open(const std::filesystem::path& file, AtLink at_link) {
  // A store kept elsewhere through a link (a synced folder) is replaced in its target's own
  // folder, so the link stays and the target gets every save.
  std::filesystem::path target = file;
  if (struct stat st{};
      at_link == AtLink::SaveThrough && ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code error;
    target = std::filesystem::canonical(file, error);
    if (error) return fail(os_error_text(error.value()));
  }
  // A store that cannot be written in place (read-only, a folder) reports as a direct write
  // would, instead of being silently replaced by the rename. O_NONBLOCK: a named pipe without a
  // reader fails at once instead of holding the caller forever.
  if (int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
    ::close(fd);
  } else if (errno != ENOENT) {
    return fail(os_error_text(errno == ENXIO ? EINVAL : errno));
  }
  file_ = target;
  temp_ = std::filesystem::path(
      temporary_name(target.native(), static_cast<std::uint32_t>(::getpid()), temp_counter++));
  auto created = create_exclusive(temp_);
  if (!created) return fail(os_error_text(created.error()));
  fd_ = created->release();
  return {};
}

Status StoreFileWriter::append(std::string_view bytes) {
  if (auto wrote = write_all(fd_, bytes); !wrote) return give_up(wrote.error());
  return {};
}

void StoreFileWriter::start_writeback() {
#ifdef __linux__
  if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Status StoreFileWriter::commit() {
  if (::fsync(fd_) != 0) return give_up(errno);
  int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0 || ::rename(temp_.c_str(), file_.c_str()) != 0) {
    int error = errno;
    ::unlink(temp_.c_str());
    return fail(os_error_text(error));
  }
  return {};
}

Status StoreFileWriter::give_up(int error) {
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
  return fail(os_error_text(error));
}

Status write_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                             AtLink at_link) {
  StoreFileWriter writer;
  if (auto opened = writer.open(file, at_link); !opened) return opened;
  if (auto written = writer.append(bytes); !written) return written;
  return writer.commit();
}

FileReplacement::~FileReplacement() {
  if (temp_.empty()) return;
  (void)temp_file_.close();
  ::unlink(temp_.c_str());
}

int FileReplacement::open(const std::filesystem::path& file) {
  // Only a regular file is replaced: a named pipe or a device there is the player's, not an
  // old copy. O_NONBLOCK: a named pipe without a reader fails at once instead of waiting.
  {
    Fd existing;
    if (auto opened = open_regular(existing, file, O_WRONLY); !opened && opened.error() != ENOENT) {
      return opened.error();
    }
  }
  std::filesystem::path temp(
      temporary_name(file.native(), static_cast<std::uint32_t>(::getpid()), temp_counter++));
  auto created = create_exclusive(temp);
  if (!created) return created.error();
  file_ = file;
  temp_ = std::move(temp);
  temp_file_ = std::move(*created);
  return 0;
}

int FileReplacement::commit() {
  if (int error = temp_file_.close(); error != 0) return error;
  // The writer may have put another file at the temporary name: that one is flushed.
  {
    Fd written;
    if (auto opened = open_regular(written, temp_, O_RDONLY | O_NOFOLLOW); !opened) {
      return opened.error();
    }
    if (::fsync(written.fd) != 0) return errno;
  }
  if (::rename(temp_.c_str(), file_.c_str()) != 0) return errno;
  temp_.clear();
  return 0;
}

FileStatus create_private_folder(const std::filesystem::path& path) {
  while (::mkdir(path.c_str(), 0700) != 0) {
    if (errno != EINTR) return tl::unexpected(errno);
  }
  return {};
}

std::string random_name_part(std::size_t length) {
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string part;
  part.reserve(length);
  // 252 is the largest multiple of 36 up to 256: bytes from it on are drawn again, so every
  // character is equally likely.
  while (part.size() < length) {
    for (std::uint8_t byte : platform::random_bytes(length - part.size())) {
      if (byte < 252) part += kAlphabet[byte % kAlphabet.size()];
    }
  }
  return part;
}

}  // namespace tarravel::core
