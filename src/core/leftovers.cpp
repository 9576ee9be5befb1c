#include "core/leftovers.h"

#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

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
constexpr std::string_view kPreviewPrefix = "setlist-preview-";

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
        fs::create_directory(file.parent_path(), ignored);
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

bool is_scratch_folder(const fs::path& path) {
  const std::string name = path.filename().native();
  return unpack_folder_owner(name).has_value() || name.starts_with(kPreviewPrefix);
}

void remove_leftover(const Note& note) {
  std::error_code error;
  const auto type = fs::symlink_status(note.path, error).type();
  if (error) return;
  std::error_code ignored;
  switch (note.kind) {
    case LeftoverKind::File:
      // Another run may have taken over a stale partial of the same name since.
      if (type == fs::file_type::regular && !file_is_locked(note.path)) {
        fs::remove(note.path, ignored);
      }
      break;
    case LeftoverKind::Folder:
      // Only folders of the names this program makes, whatever the journal says.
      if (type == fs::file_type::directory && is_scratch_folder(note.path)) {
        fs::remove_all(note.path, ignored);
      }
      break;
    case LeftoverKind::Reservation:
      if (type == fs::file_type::directory) ::rmdir(note.path.c_str());
      break;
  }
}

void clean_up_journal(const fs::path& file) {
  auto bytes = read_regular_file_or_none(file, kMaxJournalBytes);
  if (!bytes || !std::string_view(*bytes).starts_with(kHeader)) return;
  std::string_view rest = std::string_view(*bytes).substr(kHeader.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) break;  // cut short: the last record is not whole
    const std::string_view record = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (record.size() < 2 || record[1] != '/') continue;
    const char kind = record[0];
    if (kind != 'f' && kind != 'd' && kind != 'r') continue;
    remove_leftover({static_cast<LeftoverKind>(kind), fs::path(std::string(record.substr(1)))});
  }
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

void start_leftover_journal(const fs::path& data_dir) {
  const fs::path folder = data_dir / kJournalFolder;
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
      clean_up_journal(it->path());
    }
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
  journal().start(folder / std::to_string(self));
}

void stop_leftover_journal() { journal().stop(); }

}  // namespace tarravel::core
