#pragma once
// How far one archive may unpack: the process-wide limit, and the budget one unpack spends
// as it writes (the in-process readers per entry, the external programs by what lies on disk).
#include <atomic>
#include <cstdint>
#include <string>

namespace tarravel::archive {

// Archives that unpack to more than both `ratio` times their own size and `floor` bytes are
// refused: before a byte is written when the declared sizes show it, else as soon as the bytes
// written pass the mark. Likewise archives of more than both `entry_floor` entries and one entry
// per `entry_bytes` of archive: a few KB of headers can name a million empty files.
struct UnpackLimit {
  std::uint64_t ratio = 20;
  std::uint64_t floor = 1ull << 30;
  std::uint64_t entry_floor = 100000;
  std::uint64_t entry_bytes = 1024;
  // The most bytes an archive of `archive_size` bytes may unpack to.
  std::uint64_t bytes_for(std::uint64_t archive_size) const;
  // The most entries it may hold.
  std::uint64_t entries_for(std::uint64_t archive_size) const;
};
// The limit every unpack of the process uses; tests set a small one.
UnpackLimit unpack_limit();
void set_unpack_limit(const UnpackLimit& limit);

// The bytes and entries one unpack wrote, against its limits; shared by the readers of one
// archive. With a `shared` budget (one import's several installs), every byte and entry counts
// against both, and either refusing refuses this one; `shared` must outlive it.
class UnpackBudget {
 public:
  explicit UnpackBudget(std::uint64_t limit, std::uint64_t entry_limit = UINT64_MAX,
                        UnpackBudget* shared = nullptr)
      : limit_(limit), entry_limit_(entry_limit), shared_(shared) {}
  UnpackBudget(std::uint64_t limit, UnpackBudget* shared)
      : UnpackBudget(limit, UINT64_MAX, shared) {}
  // The budget the process's limit gives an archive of `archive_size` bytes.
  static UnpackBudget for_archive(std::uint64_t archive_size, UnpackBudget* shared = nullptr);
  std::uint64_t limit() const { return limit_; }
  std::uint64_t entry_limit() const { return entry_limit_; }
  // Counts `bytes` about to be written; false, and refused from then on, past the limit.
  bool take(std::uint64_t bytes);
  // Whether `bytes` more would stay within the limit (a declared size, before writing).
  bool fits(std::uint64_t bytes) const;
  // Counts what an unpack left in all, known only afterwards (an external program's output):
  // the part beyond the bytes taken so far is taken; false, and refused, past a limit.
  bool settle(std::uint64_t total);
  // Counts one entry about to be written; false, and refused from then on, past the limit.
  bool take_entry();
  // Whether `entries` more entries (an archive's declared count) stay within the limit;
  // refuses it if not.
  bool admits_entries(std::uint64_t entries);
  // Refuses for bytes, or for entries; the first reason given is the one the text names.
  void refuse() { refuse_for(Reason::Bytes); }
  void refuse_entries() { refuse_for(Reason::Entries); }
  bool refused() const {
    return reason_.load() != Reason::None || (shared_ != nullptr && shared_->refused());
  }
  // Whether the refusal, its own or the shared budget's, was for entries (text() names them).
  bool refused_for_entries() const;
  // "Archive refused: it unpacks to more than {}", the limit in GiB, MiB or bytes; or "Archive
  // refused: it holds more than {} entries" (the shared budget's text when that one refused).
  std::string text() const;

 private:
  enum class Reason { None, Bytes, Entries };
  void refuse_for(Reason reason);

  const std::uint64_t limit_;
  const std::uint64_t entry_limit_;
  UnpackBudget* const shared_;
  std::atomic<std::uint64_t> used_{0};
  std::atomic<std::uint64_t> entries_{0};
  std::atomic<Reason> reason_{Reason::None};
};

}  // namespace tarravel::archive
