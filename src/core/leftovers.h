#pragma once
// What a run leaves on disk while it works (partial downloads, unpack and preview folders,
// folder names it reserved) is noted in a journal of its own under the data folder,
// "journal/<pid>", so that whatever a killed run left is removed at the next start. Notes are
// best effort: a journal that cannot be written or read never stops a download or the start.
#include <cstdint>
#include <filesystem>
#include <utility>

namespace tarravel::core {

enum class LeftoverKind : char {
  File = 'f',         // removed unless a live writer holds its lock (try_lock_file)
  Folder = 'd',       // an unpack or preview folder: removed with everything in it
  Reservation = 'r',  // a folder name claimed for an unpack: removed only while empty
};

// One note, in the journal while the object lives. The note is on disk when the constructor
// returns, so a kill after it cannot lose it.
class LeftoverNote {
 public:
  LeftoverNote() = default;
  LeftoverNote(LeftoverKind kind, const std::filesystem::path& path);
  LeftoverNote(LeftoverNote&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  LeftoverNote& operator=(LeftoverNote&& other) noexcept;
  LeftoverNote(const LeftoverNote&) = delete;
  LeftoverNote& operator=(const LeftoverNote&) = delete;
  ~LeftoverNote() { end(); }
  // The thing is gone or took its final name.
  void end();

 private:
  std::uint64_t id_ = 0;
};

// Removes what the journals of runs that no longer run list and is still there, drops those
// journals, then keeps this process's notes under `data_dir`. This process's own id counts as
// ended: at start it has made nothing yet.
void start_leftover_journal(const std::filesystem::path& data_dir);
// Notes are no longer written (they were kept in memory only before the first start).
void stop_leftover_journal();

// Limits: notes one journal holds (more are not journaled), the bytes read of a journal, and the
// journals one start reads.
inline constexpr std::size_t kMaxLeftoverNotes = 1024;
inline constexpr std::uint64_t kMaxJournalBytes = 1 << 20;
inline constexpr std::size_t kMaxJournals = 64;

}  // namespace tarravel::core
