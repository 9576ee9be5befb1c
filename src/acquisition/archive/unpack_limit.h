#pragma once
// How far one archive may unpack: the process-wide limit, and the budget one unpack spends
// as it writes (the in-process readers per entry, the external programs by what lies on disk).
#include <atomic>
#include <cstdint>
#include <string>

namespace tarravel::acquisition {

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

// The bytes one unpack wrote, against its limit; shared by the readers of one archive. With a
// `shared` budget (one import's several installs), every byte counts against both, and either
// refusing refuses this one; `shared` must outlive it.
class UnpackBudget {
 public:
  explicit UnpackBudget(std::uint64_t limit, UnpackBudget* shared = nullptr)
      : limit_(limit), shared_(shared) {}
  std::uint64_t limit() const { return limit_; }
  // Counts `bytes` about to be written; false, and refused from then on, past the limit.
  bool take(std::uint64_t bytes);
  // Whether `bytes` more would stay within the limit (a declared size, before writing).
  bool fits(std::uint64_t bytes) const;
  // Counts what an unpack left in all, known only afterwards (an external program's output):
  // the part beyond the bytes taken so far is taken; false, and refused, past a limit.
  bool settle(std::uint64_t total);
  void refuse() { refused_ = true; }
  bool refused() const { return refused_ || (shared_ != nullptr && shared_->refused()); }
  // "Archive refused: it unpacks to more than {}", the limit in GiB, MiB or bytes (the shared
  // budget's when that one refused).
  std::string text() const;

 private:
  const std::uint64_t limit_;
  UnpackBudget* const shared_;
  std::atomic<std::uint64_t> used_{0};
  std::atomic<bool> refused_{false};
};

}  // namespace tarravel::acquisition
