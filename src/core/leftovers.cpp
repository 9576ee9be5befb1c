#include "core/leftovers.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/unpack_temps.h"
#include "platform/platform.h"

namespace tarravel::core {

namespace fs = std::filesystem;

namespace {

// The journal: this header line, then one record per note, "<kind><path>\0" (no path holds a
// NUL, so any path is kept exactly).
constexpr std::string_view kHeader = "tarravel leftovers 1\n";
constexpr std::string_view kJournalFolder = "journal";

struct Note {
  LeftoverKind kind;
  fs::path path;
};

class Journal {
 public:
  std::uint64_t add(LeftoverKind kind, const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    std::unique_lock lock(mutex_);
    if (notes_.size() >= kMaxLeftoverNotes) return 0;
    const std::uint64_t id = next_id_++;
    notes_.emplace(id, Note{kind, std::move(absolute)});
    write_through(lock, ++version_);
    return id;
  }

  void remove(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    if (notes_.erase(id) == 0) return;
    ++version_;
    // No need to wait: a note that outlives its thing names nothing, or a thing that is kept.
    if (!writing_) write_through(lock, version_);
  }

  void start(fs::path file) {
    std::unique_lock lock(mutex_);
    file_ = std::move(file);
    write_through(lock, ++version_);
  }

  void stop() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return !writing_; });
    file_.clear();
  }

 private:
  // Writes snapshots until the file holds version `wanted` or later; one thread writes at a
  // time, and the lock is never held while it does.
  void write_through(std::unique_lock<std::mutex>& lock, std::uint64_t wanted) {
    while (written_version_ < wanted) {
      if (writing_) {
        written_.wait(lock);
        continue;
      }
      if (file_.empty()) return;
      writing_ = true;
      const std::uint64_t version = version_;
      const fs::path file = file_;
      std::string text;
      if (!notes_.empty()) {
        text = kHeader;
        for (const auto& [id, note] : notes_) {
          text += static_cast<char>(note.kind);
          text += note.path.native();
          text += '\0';
        }
      }
      lock.unlock();
      if (text.empty()) {
        ::unlink(file.c_str());
      } else {
        // The folder is made with the first note, so a run that leaves nothing writes nothing.
        std::error_code ignored;
        fs::create_directories(file.parent_path().parent_path(), ignored);
        (void)create_private_folder(file.parent_path());
        (void)write_file_atomically(file, text);
      }
      lock.lock();
      writing_ = false;
      if (version > written_version_) written_version_ = version;
      written_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable written_;
  fs::path file_;  // empty: notes are kept in memory only
  std::map<std::uint64_t, Note> notes_;
  std::uint64_t next_id_ = 1;
  std::uint64_t version_ = 0;
  std::uint64_t written_version_ = 0;
  bool writing_ = false;
};

Journal& journal() {
  // Never destroyed: a download still running while the process exits may end its note.
  static Journal* instance = new Journal;
  return *instance;
}

// The process id that a journal's file name (or its temporary's) begins with.
std::optional<std::uint32_t> journal_owner(std::string_view name) {
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end == name.data() || pid == 0) return std::nullopt;
  return pid;
}

// not_found when nothing is there, none when the name cannot be looked at.
fs::file_type type_at(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type();
}

// `folder` without "." or ".." names and without a closing separator.
fs::path plain_folder(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

// The place `path` lies inside: its names below the place are real names (no ".", "..", or
// empty one), and every folder between is a folder, not a link. The place itself may be a link
// the player made. The index in `places`, or nothing.
std::optional<std::size_t> place_of(const fs::path& path, const std::vector<fs::path>& places) {
  if (!path.is_absolute()) return std::nullopt;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const fs::path& place = places[i];
    if (place.empty() || !place.is_absolute()) continue;
    auto at = path.begin();
    bool inside = true;
    for (const auto& name : place.lexically_normal()) {
      if (name.empty()) continue;  // the trailing separator of "/lib/"
      if (at == path.end() || *at != name) {
        inside = false;
        break;
      }
      ++at;
    }
    if (!inside || at == path.end()) continue;
    fs::path walked = place;
    bool plain = true;
    for (auto next = at; next != path.end(); ++next) {
      const std::string& name = next->native();
      if (name.empty() || name == "." || name == "..") {
        plain = false;
        break;
      }
      walked /= *next;
      if (std::next(next) != path.end() && type_at(walked) != fs::file_type::directory) {
        plain = false;
        break;
      }
    }
    if (plain) return i;
  }
  return std::nullopt;
}

// A journal's notes, checked against the places and the journal's process id before any acts.
class JournalCleanUp {
 public:
  JournalCleanUp(const LeftoverPlaces& places, std::uint32_t owner) : owner_(owner) {
    // Notes hold absolute paths (a relative TMPDIR included).
    auto absolute = [](const fs::path& place) {
      std::error_code error;
      fs::path made = place.empty() ? place : fs::absolute(place, error);
      return error ? fs::path() : made;
    };
    for (const auto& place : places.install_folders) places_.push_back(absolute(place));
    places_.push_back(absolute(places.temp_folder));
  }

  void add(LeftoverKind kind, fs::path path) { notes_.push_back({kind, std::move(path)}); }

  void run() {
    for (const auto& note : notes_) {
      if (!place_of(note.path, places_)) continue;
      const std::string name = note.path.filename().native();
      const auto type = type_at(note.path);
      std::error_code ignored;
      switch (note.kind) {
        case LeftoverKind::File:
          // Another run may have taken over a stale partial of the same name since.
          if (type == fs::file_type::regular && name.ends_with(".part") &&
              !file_is_locked(note.path)) {
            fs::remove(note.path, ignored);
          }
          break;
        case LeftoverKind::Folder:
          if (type == fs::file_type::directory && is_own_folder(note.path)) {
            fs::remove_all(note.path, ignored);
          }
          break;
        case LeftoverKind::Reservation:
          // Its name is the player's; what makes it the run's is the unpack folder beside it.
          if (type == fs::file_type::directory && has_unpack_sibling(note.path)) {
            ::rmdir(note.path.c_str());
          }
          break;
      }
    }
  }

 private:
  bool is_own_folder(const fs::path& path) const {
    const std::string name = path.filename().native();
    if (unpack_folder_owner(name) == owner_) return true;
    // Previews are made directly in the temporary folder.
    return preview_folder_owner(name) == owner_ &&
           plain_folder(path.parent_path()) == plain_folder(places_.back());
  }

  bool has_unpack_sibling(const fs::path& reservation) const {
    for (const auto& note : notes_) {
      if (note.kind == LeftoverKind::Folder &&
          unpack_folder_owner(note.path.filename().native()) == owner_ &&
          note.path.parent_path() == reservation.parent_path()) {
        return true;
      }
    }
    return false;
  }

  std::uint32_t owner_;
  std::vector<fs::path> places_;  // the temporary folder last
  std::vector<Note> notes_;
};

void clean_up_journal(const fs::path& file, std::uint32_t owner, const LeftoverPlaces& places) {
  // A journal past the limit is read up to it: its whole records are still cleaned.
  auto bytes = read_regular_file_head(file, kMaxJournalBytes);
  if (!bytes || !std::string_view(*bytes).starts_with(kHeader)) return;
  JournalCleanUp clean_up(places, owner);
  std::string_view rest = std::string_view(*bytes).substr(kHeader.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) break;  // cut short: the last record is not whole
    const std::string_view record = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (record.size() < 2 || record[1] != '/') continue;
    const char kind = record[0];
    if (kind != 'f' && kind != 'd' && kind != 'r') continue;
    clean_up.add(static_cast<LeftoverKind>(kind), fs::path(std::string(record.substr(1))));
  }
  clean_up.run();
}

}  // namespace

LeftoverNote::LeftoverNote(LeftoverKind kind, const fs::path& path)
    : id_(journal().add(kind, path)) {}

LeftoverNote& LeftoverNote::operator=(LeftoverNote&& other) noexcept {
  if (this != &other) {
    end();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void LeftoverNote::end() {
  if (id_ != 0) journal().remove(std::exchange(id_, 0));
}

void start_leftover_journal(const fs::path& journal_home, const LeftoverPlaces& places) {
  const fs::path folder = journal_home / kJournalFolder;
  // A journal folder that is a link could list or take notes anywhere.
  const auto folder_type = type_at(folder);
  if (folder_type != fs::file_type::directory && folder_type != fs::file_type::not_found) return;
  const std::uint32_t self = platform::process_id();
  std::error_code error;
  std::size_t read = 0;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().native();
    const auto owner = journal_owner(name);
    if (!owner || (*owner != self && platform::process_running(*owner))) continue;
    std::error_code type_error;
    if (it->is_symlink(type_error) || !it->is_regular_file(type_error)) continue;
    if (name == std::to_string(*owner) && read < kMaxJournals) {
      ++read;
      clean_up_journal(it->path(), *owner, places);
    }
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
  journal().start(folder / std::to_string(self));
}

void stop_leftover_journal() { journal().stop(); }

namespace {

constexpr std::size_t kRandomPart = 12;
// Names of 12 random letters and digits practically never repeat; a few tries cover a name
// someone planted on the chance.
constexpr int kScratchTries = 16;

}  // namespace

tl::expected<ScratchFolder, int> ScratchFolder::create(const fs::path& parent,
                                                       std::string_view prefix) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kScratchTries && error == EEXIST; ++attempt) {
    fs::path path = parent / (std::string(prefix) + random_name_part(kRandomPart));
    LeftoverNote note(LeftoverKind::Folder, path);
    auto made = create_private_folder(path);
    if (made) return ScratchFolder(std::move(path), std::move(note));
    error = made.error();
  }
  return tl::unexpected(error);
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace tarravel::core
