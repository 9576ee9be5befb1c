#pragma once
// What a run leaves on disk while it works (partial downloads, unpack and preview folders,
// folder names it reserved) is noted in a journal of its own under the local data folder,
// "journal/<pid>", so that whatever a killed run left is removed at the next start. Notes are
// best effort: a journal that cannot be written or read never stops a download or the start.
// A journal is read as untrusted input: a note is acted on only when it names, inside a folder
// the program writes to, a thing of a name only the journal's own run makes.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tarravel::core {

enum class LeftoverKind : char {
  File = 'f',         // a partial "….part": removed unless a live writer holds its lock
  Folder = 'd',       // an unpack or preview folder: removed with everything in it
  Reservation = 'r',  // a folder name claimed for an unpack: removed only while empty, and only
                      // beside an unpack folder of the same run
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
  // The thing stays where it is for the rest of this run (a failed download's partial file):
  // the note stays in the journal, so the next start removes it.
  void keep_until_next_start() { id_ = 0; }

 private:
  std::uint64_t id_ = 0;
};

// The folders a run writes its leftovers in: the library folders and the download folder (partial
// files, unpack folders, reservations, at any depth) and the temporary folder (previews, directly
// inside it).
struct LeftoverPlaces {
  std::vector<std::filesystem::path> install_folders;
  std::filesystem::path temp_folder;
};

// Removes what the journals of runs that no longer run list and is still there, drops those
// journals, then keeps this process's notes in `journal_home`/journal. A note is followed only
// when its path lies inside one of `places` without "." or ".." and without a link on the way,
// and its last name is one of the program's (a partial, or an unpack or preview folder carrying
// the journal's process id); a journal folder that is a link is neither read nor written. This
// process's own id counts as ended: at start it has made nothing yet.
void start_leftover_journal(const std::filesystem::path& journal_home,
                            const LeftoverPlaces& places);
// Notes are no longer written (they were kept in memory only before the first start).
void stop_leftover_journal();

// A scratch folder of this run outside its data folders: `parent`/`prefix`<random>. Its note is
// in the journal before the folder exists, so a kill at any moment after leaves a note; it is
// made by create_private_folder (mode 0700, never through a link, never over what is there; a
// taken name is tried again under another random part) and removed with what is in it when the
// object goes, so only a folder this run made is ever removed.
class ScratchFolder {
 public:
  static tl::expected<ScratchFolder, int> create(const std::filesystem::path& parent,
                                                 std::string_view prefix);
  ScratchFolder(ScratchFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})), note_(std::move(other.note_)) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  ScratchFolder(std::filesystem::path path, LeftoverNote note)
      : path_(std::move(path)), note_(std::move(note)) {}
  std::filesystem::path path_;  // empty once moved from
  LeftoverNote note_;
};

// Limits: notes one journal holds (more are not journaled), the bytes read of a journal (a
// longer one is read up to it), and the journals one start reads.
inline constexpr std::size_t kMaxLeftoverNotes = 1024;
inline constexpr std::uint64_t kMaxJournalBytes = 1 << 20;
inline constexpr std::size_t kMaxJournals = 64;

}  // namespace tarravel::core
