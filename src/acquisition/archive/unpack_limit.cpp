/*
 * Holds one process-wide limit behind a mutex and turns it into per-unpack budgets that several
 * reader threads may spend at once. Counters and the refusal reason are atomics. The reason is set
 * only from None, so the first refusal is the one kept. A budget chained to `shared` passes every
 * byte and entry on to it, and it reports that budget's refusal as its own.
 */
#include "acquisition/archive/unpack_limit.h"

#include <algorithm>
#include <mutex>

namespace tarravel::archive {

namespace {

std::mutex limit_mutex;
UnpackLimit limit_value;

}  // namespace

// With ratio 20, a 100 MB archive gets 2 GB, while a 10 MB archive gets the 1 GiB floor. A product
// that would overflow saturates to UINT64_MAX, and a zero ratio leaves only the floor.
std::uint64_t UnpackLimit::bytes_for(std::uint64_t archive_size) const {
  const std::uint64_t scaled =
      ratio != 0 && archive_size > UINT64_MAX / ratio ? UINT64_MAX : archive_size * ratio;
  return std::max(scaled, floor);
}

std::uint64_t UnpackLimit::entries_for(std::uint64_t archive_size) const {
  // A 1 GiB archive at 1024 bytes per entry allows 1048576 entries, and small archives get the
  // 100000 floor. A zero `entry_bytes` leaves only the floor.
  return std::max(entry_bytes == 0 ? 0 : archive_size / entry_bytes, entry_floor);
}

UnpackLimit unpack_limit() {
  std::lock_guard lock(limit_mutex);
  // A copy, so the caller works from one consistent snapshot even if the limit is set meanwhile.
  return limit_value;
}

void set_unpack_limit(const UnpackLimit& limit) {
  std::lock_guard lock(limit_mutex);
  limit_value = limit;
}

UnpackBudget UnpackBudget::for_archive(std::uint64_t archive_size, UnpackBudget* shared) {
  const UnpackLimit limit = unpack_limit();
  return UnpackBudget(limit.bytes_for(archive_size), limit.entries_for(archive_size), shared);
}

void UnpackBudget::refuse_for(Reason reason) {
  Reason none = Reason::None;
  // Fails, leaving the earlier reason, once any reason is set.
  reason_.compare_exchange_strong(none, reason);
}

bool UnpackBudget::take(std::uint64_t bytes) {
  // Bytes are counted even after a refusal. The second test catches a sum that wrapped past
  // UINT64_MAX.
  const std::uint64_t before = used_.fetch_add(bytes);
  if (before + bytes > limit_ || before + bytes < before) refuse();
  // A refusal of the shared budget shows through refused(), and its text is the one given.
  if (shared_ != nullptr) shared_->take(bytes);
  return !refused();
}

bool UnpackBudget::fits(std::uint64_t bytes) const {
  const std::uint64_t used = used_.load();
  if (shared_ != nullptr && !shared_->fits(bytes)) return false;
  // `bytes <= limit_` is tested first, so `limit_ - bytes` cannot wrap. Unlike take, this never
  // refuses.
  return bytes <= limit_ && used <= limit_ - bytes;
}

bool UnpackBudget::settle(std::uint64_t total) {
  const std::uint64_t used = used_.load();
  // A total no larger than what was taken adds nothing; only the excess is taken, and it may
  // refuse.
  return total <= used ? !refused() : take(total - used);
}

bool UnpackBudget::take_entry() {
  // With a limit of 100000, the 100001st call refuses.
  if (entries_.fetch_add(1) + 1 > entry_limit_) refuse_entries();
  if (shared_ != nullptr) shared_->take_entry();
  return !refused();
}

bool UnpackBudget::admits_entries(std::uint64_t entries) {
  const std::uint64_t taken = entries_.load();
  // Checks only and adds nothing to `entries_`; the entries are counted later, one take_entry at a
  // time.
  if (entries > entry_limit_ || taken > entry_limit_ - entries) refuse_entries();
  if (shared_ != nullptr) shared_->admits_entries(entries);
  return !refused();
}

bool UnpackBudget::refused_for_entries() const {
  // An own refusal for bytes takes precedence over the shared budget's entry refusal.
  return reason_.load() == Reason::Entries ||
         (shared_ != nullptr && reason_.load() == Reason::None && shared_->refused_for_entries());
}

std::string UnpackBudget::text() const {
  // Refused within its own limits: the shared budget was the one to refuse.
  if (reason_.load() == Reason::None && shared_ != nullptr && shared_->refused()) {
    return shared_->text();
  }
  if (reason_.load() == Reason::Entries) {
    return "Archive refused: it holds more than " + std::to_string(entry_limit_) + " entries";
  }
  // Rounded down, "more than" stays true.
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // 1 GiB gives "1 GiB", 1.5 GiB gives "1536 MiB" and 1000 gives "1000 bytes". A zero limit falls
  // through to "0 bytes".
  const std::string amount = limit_ % (1024 * kMiB) == 0 && limit_ > 0
                                 ? std::to_string(limit_ / (1024 * kMiB)) + " GiB"
                             : limit_ >= kMiB ? std::to_string(limit_ / kMiB) + " MiB"
                                              : std::to_string(limit_) + " bytes";
  return "Archive refused: it unpacks to more than " + amount;
}

}  // namespace tarravel::archive
