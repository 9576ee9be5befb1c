#include "acquisition/archive/unpack_limit.h"

#include <algorithm>
#include <mutex>

namespace tarravel::acquisition {

namespace {

std::mutex limit_mutex;
UnpackLimit limit_value;

}  // namespace

std::uint64_t UnpackLimit::bytes_for(std::uint64_t archive_size) const {
  const std::uint64_t scaled =
      ratio != 0 && archive_size > UINT64_MAX / ratio ? UINT64_MAX : archive_size * ratio;
  return std::max(scaled, floor);
}

UnpackLimit unpack_limit() {
  std::lock_guard lock(limit_mutex);
  return limit_value;
}

void set_unpack_limit(const UnpackLimit& limit) {
  std::lock_guard lock(limit_mutex);
  limit_value = limit;
}

bool UnpackBudget::take(std::uint64_t bytes) {
  const std::uint64_t before = used_.fetch_add(bytes);
  if (before + bytes > limit_ || before + bytes < before) refused_ = true;
  if (shared_ != nullptr && !shared_->take(bytes)) refused_ = true;
  return !refused_;
}

bool UnpackBudget::fits(std::uint64_t bytes) const {
  const std::uint64_t used = used_.load();
  if (shared_ != nullptr && !shared_->fits(bytes)) return false;
  return bytes <= limit_ && used <= limit_ - bytes;
}

bool UnpackBudget::settle(std::uint64_t total) {
  const std::uint64_t used = used_.load();
  return total <= used ? !refused() : take(total - used);
}

std::string UnpackBudget::text() const {
  // Refused within its own limit: the shared budget was the one to refuse.
  if (shared_ != nullptr && shared_->refused() && used_.load() <= limit_) return shared_->text();
  // Rounded down, "more than" stays true.
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::string amount = limit_ % (1024 * kMiB) == 0 && limit_ > 0
                                 ? std::to_string(limit_ / (1024 * kMiB)) + " GiB"
                             : limit_ >= kMiB ? std::to_string(limit_ / kMiB) + " MiB"
                                              : std::to_string(limit_) + " bytes";
  return "Archive refused: it unpacks to more than " + amount;
}

}  // namespace tarravel::acquisition
