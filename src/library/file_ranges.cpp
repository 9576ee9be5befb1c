/*
 * Reads ranges of one regular file that is opened once. open records the size, and every read
 * checks its range against that size first, so a request past the end fails without touching the
 * file. Each failure sets the shared failed_ flag, which stays set for all later callers.
 */
#include "library/file_ranges.h"

#include <sys/stat.h>

#include <new>
#include <stdexcept>

namespace tarravel::library {

bool FileRanges::open(const std::filesystem::path& path) {
  auto handle = core::open_regular_for_ranges(path);
  if (!handle) return false;
  struct stat st {};
  if (::fstat(handle->get(), &st) != 0) return false;
  file_ = std::move(*handle);
  size_ = static_cast<std::uint64_t>(st.st_size);
  failed_ = false;
  return true;
}

bool FileRanges::fail() const {
  failed_.store(true, std::memory_order_relaxed);
  return false;
}

bool FileRanges::read(std::uint64_t offset, std::uint64_t count, std::string& out) const {
  // The test is count > size_ - offset, made only after offset <= size_ is known, so offset +
  // count cannot overflow. For example, size 100, offset 90 and count 20 fail.
  if (!file_ || offset > size_ || count > size_ - offset) return fail();
  const std::size_t before = out.size();
  try {
    out.resize(before + static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return fail();
  } catch (const std::length_error&) {
    return fail();
  }
  if (!read_into(offset, static_cast<std::size_t>(count), out.data() + before)) {
    // The room appended for the read is cut back, so out keeps only the bytes it had before.
    out.resize(before);
    return false;
  }
  return true;
}

bool FileRanges::read_into(std::uint64_t offset, std::size_t count, char* out) const {
  if (!file_ || offset > size_ || count > size_ - offset) return fail();
  auto got = core::read_at(file_.get(), out, count, offset);
  if (!got || *got != count) return fail();
  return true;
}

std::optional<std::string> FileRanges::read(std::uint64_t offset, std::uint64_t count) const {
  std::string out;
  if (!read(offset, count, out)) return std::nullopt;
  return out;
}

}  // namespace tarravel::library
