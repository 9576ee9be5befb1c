#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "core/text.h"

namespace tarravel::core {

namespace {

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
  file.fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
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

tl::expected<OwnedFile, int> open_regular_for_writing(const std::filesystem::path& path) {
  Fd file;
  if (auto opened = open_regular(file, path, O_WRONLY | O_CREAT); !opened) {
    return tl::unexpected(opened.error());
  }
  if (::ftruncate(file.fd, 0) != 0) return tl::unexpected(errno);
  std::FILE* stream = ::fdopen(file.fd, "wb");
  if (stream == nullptr) return tl::unexpected(errno);
  file.fd = -1;
  return OwnedFile(stream, &std::fclose);
}

std::string errno_text(int error) {
  return os_error_text(std::error_code(error, std::system_category()));
}

}  // namespace tarravel::core
