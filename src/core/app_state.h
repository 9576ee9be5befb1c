#pragma once
// The one application state: the data folder and four independently locked parts, each mirrored
// by one JSON store rewritten whole after every change. Hold a part's lock only to copy, serialise
// or change it; never across I/O and never together with another part's lock.
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/files.h"
#include "core/group_commit.h"
#include "core/records.h"

namespace tarravel::core {

// A value behind a reader/writer lock: copies and reads share it, changes hold it alone.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  T copy() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  // Runs f(const T&) under the shared lock and returns what it returns: for building an answer
  // or a store's text straight from the value, without a copy. f must not do I/O.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(static_cast<const T&>(value_));
  }
  // Runs f(T&) under the lock and returns what it returns.
  template <class F>
  auto with(F&& f) {
    std::unique_lock lock(mutex_);
    return f(value_);
  }
  void replace(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  // Puts `value` in and answers the old one, which the caller drops outside the lock.
  T exchange(T value) {
    std::unique_lock lock(mutex_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

struct AppState {
  std::filesystem::path data_dir;
  // The local data folder joined with the identifier (the icon cache and the leftover journal
  // live under it); empty when the platform could not name one. Set once at start-up like
  // `data_dir`.
  std::filesystem::path local_data_dir;
  Locked<Settings> app_settings;
  Locked<std::vector<Song>> library_songs;
  Locked<std::vector<Setlist>> saved_setlists;
  Locked<std::vector<DownloadRecord>> download_history;
  // What the page is told once after start: one text per store that could not be read and was
  // moved aside (take_store_notices empties it).
  Locked<std::vector<std::string>> store_notices;

  // Serialises whole-file writes of each store, so snapshots never interleave and the
  // later snapshot always lands last.
  std::mutex settings_file_mutex;
  std::mutex library_file_mutex;
  std::mutex setlists_file_mutex;
  std::mutex downloads_file_mutex;

  // Deletes in flight share their changes and store writes, by path (see delete_song).
  GroupCommit<std::string> deletes;
};

inline constexpr const char* kAppIdentifier = "com.tarravel.app";

// Loads the state from `<roaming>/com.tarravel.app`. `roaming` is the platform's roaming data
// folder or its failure text; a failure answers "no config dir: {reason}". Missing or invalid
// store files load as defaults. An unreadable or invalid regular file is first moved aside to
// "<store>.unreadable-<UTC time>" (never over another file), so the next save cannot replace
// it; a line goes to the error stream and a notice to `store_notices`. Nothing else is written.
// With a local data folder (`<local>/com.tarravel.app`, the state's `local_data_dir`) the
// leftover journal starts there: what ended runs left in the library folders, the download
// folder and the temporary folder is removed, and this run's notes are kept.
Result<std::unique_ptr<AppState>> load_app_state(
    const Result<std::filesystem::path>& roaming,
    const Result<std::filesystem::path>& local = fail(std::string()));

// Rewrite one store from the current part (copy under its lock, write a temp file, rename).
// Answer the system's error text on failure; the part in memory keeps its content.
Status save_settings_file(AppState& state);
Status save_library_file(AppState& state);
Status save_setlists_file(AppState& state);
Status save_downloads_file(AppState& state);

// How installed songs find the library entries they replace: downloads of one chart replace the
// song at the same path, everything else the song with the same id.
enum class SongMatch { by_id, by_path };

struct InstalledSongsRules {
  SongMatch match = SongMatch::by_id;
  // A chart downloaded again under another path still replaces its older history record.
  bool history_by_md5 = false;
};

// The songs as the library takes them from `songs`: the last of those that match, in their
// order.
std::vector<Song> last_of_each_song(const std::vector<Song>& songs, SongMatch match);

// Puts `songs` into the library, each replacing the entries it matches (among the new ones the
// later wins, as last_of_each_song keeps them), and saves library.json; then, when `records` is not empty, does the same to the
// download history by path (and MD5 when asked) and saves downloads.json. The first failed save
// answers its error text and stops there. As a replace of one entry after the other would, in
// one pass over each list.
Status add_installed_songs(AppState& state, const std::vector<Song>& songs,
                           const std::vector<DownloadRecord>& records,
                           InstalledSongsRules rules = {});

// library.json written while a scan still reads its items. The thread that read an item hands
// over its songs, turned into their store and answer text there (add); a writer thread takes the
// items in order as soon as every item before them has been added: the store text goes out to a
// temporary file, the answer and the new list grow. finish() then replaces the list by the
// items' songs and, after an fsync, renames the file under the library file lock, as a replace
// followed by save_library_file would, and answers the compact text of the new list or the
// write's error text (the list stays replaced). Dropped without finish(), it leaves list and
// file as they were.
class LibraryFileStream {
 public:
  LibraryFileStream(AppState& state, std::size_t items);
  LibraryFileStream(const LibraryFileStream&) = delete;
  LibraryFileStream& operator=(const LibraryFileStream&) = delete;
  ~LibraryFileStream();

  // Once per item, from any thread.
  void add(std::size_t item, std::vector<Song> songs);
  // Once, after every item was added.
  Result<std::string> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Removes the temporary files ("<store>.tmp-<pid>-<n>") that writers which no longer run left
// in the data folder (a kill between write and rename); touches nothing else.
void remove_stale_temporaries(const std::filesystem::path& data_dir);

}  // namespace tarravel::core
