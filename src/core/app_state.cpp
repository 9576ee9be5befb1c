#include "core/app_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/files.h"
#include "core/json.h"
#include "core/leftovers.h"
#include "core/text.h"
#include "platform/platform.h"

namespace tarravel::core {

namespace {

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kLibraryFile = "library.json";
constexpr const char* kSetlistsFile = "setlists.json";
constexpr const char* kDownloadsFile = "downloads.json";

// Far beyond any real library (50,000 songs take about 50 MB), and still a size that parses.
constexpr std::uint64_t kStoreLimit = std::uint64_t{1} << 30;

// One store: what it is to the player, and what its loss means, for the notices.
struct StoreFile {
  const char* name;
  const char* told_as;
  // After "could not be read", up to the kept file's name on the next line.
  const char* unread;
  // After "cannot be saved: … move it away and restart."
  const char* unsaved;
};

constexpr StoreFile kSettings{
    kSettingsFile, "Your settings",
    ", so the library folders have to be added again in Settings. The old file was kept as:",
    "Until then, the library folders and settings you change are lost when Tarravel closes."};
constexpr StoreFile kSetlists{
    kSetlistsFile, "Your setlists", " and start empty; the old ones are in the file kept as:",
    "Until then, changes to your setlists are lost when Tarravel closes."};
constexpr StoreFile kLibrary{
    kLibraryFile, "Your library",
    "; Rescan library in Settings builds it again. The old file was kept as:",
    "Until then, what scans and downloads add to the library is lost when Tarravel closes."};
constexpr StoreFile kDownloads{
    kDownloadsFile, "Your download history",
    " and starts empty; the old one is in the file kept as:",
    "Until then, the downloads you make are left out of the history when Tarravel closes."};

// What stands at a store's name (through links) that no save can replace; nothing for a regular
// file or a free name.
std::optional<std::string> unsavable(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    struct stat link {};
    if (errno == ENOENT && ::lstat(file.c_str(), &link) == 0) return "is a link to nothing";
    return std::nullopt;
  }
  if (S_ISREG(st.st_mode)) return std::nullopt;
  return S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file";
}

// A save's failure when nothing can be saved at the store's name: the name and what to do.
Status check_savable(const std::filesystem::path& file) {
  if (auto what = unsavable(file)) {
    return fail(path_to_utf8(file) + " " + *what + "; move it away and restart");
  }
  return {};
}

// A parse error may quote a key of any length; the error stream gets its start.
constexpr std::size_t kReasonShown = 200;

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// A store that is there but cannot be read or parsed is moved out of the way before anything
// can save over it, and said so. A missing file is the first start; something that is not a
// regular file (a folder, a pipe) stays, since no save can replace it either.
void keep_unreadable(AppState& state, const StoreFile& store, std::string reason) {
  const auto file = state.data_dir / store.name;
  const std::string base = file.native() + ".unreadable-" + utc_stamp();
  auto kept = move_to_unique_name(file, [&](unsigned long long n) {
    return std::filesystem::path(n == 1 ? base : base + "-" + std::to_string(n));
  });
  if (reason.size() > kReasonShown) reason.resize(kReasonShown);
  std::string line = std::string("tarravel: ") + store.name + " could not be read (" + reason + ")";
  std::string notice = std::string(store.told_as) + " could not be read";
  if (kept) {
    line += "; kept as " + kept->native();
    // On a line of its own, so a long path does not bury the sentence.
    notice += std::string(store.unread) + "\n" + path_to_utf8(*kept);
  } else {
    // Where no name can be claimed or renamed in the data folder, the store writer cannot
    // claim its temporary file or rename it either: the next save fails instead of replacing.
    line += "; it could not be moved aside: " + os_error_text(kept.error());
    notice += ", nor moved aside: " + os_error_text(kept.error());
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  state.store_notices.with(
      [&](std::vector<std::string>& notices) { notices.push_back(std::move(notice)); });
}

// A folder, a pipe or a link to nothing at a store's name stays (moving it is the player's
// call), and every save of the store fails: said once at start.
void tell_unsavable(AppState& state, const StoreFile& store) {
  const auto file = state.data_dir / store.name;
  auto saved = check_savable(file);
  if (saved) return;
  std::fprintf(stderr, "tarravel: %s cannot be saved: %s\n", store.name, saved.error().c_str());
  std::string notice =
      std::string(store.told_as) + " cannot be saved: " + saved.error() + ". " + store.unsaved;
  state.store_notices.with(
      [&](std::vector<std::string>& notices) { notices.push_back(std::move(notice)); });
}

template <class T, class Parse>
T load_part(AppState& state, const StoreFile& store, Parse&& parse) {
  auto bytes = read_regular_file(state.data_dir / store.name, kStoreLimit);
  if (!bytes) {
    const int error = bytes.error();
    if (error != ENOENT && error != EISDIR && error != EINVAL) {
      keep_unreadable(state, store, os_error_text(error));
    } else {
      tell_unsavable(state, store);
    }
    return T{};
  }
  auto parsed = parse(*bytes);
  if (!parsed) {
    std::string().swap(*bytes);
    keep_unreadable(state, store, std::move(parsed.error()));
    return T{};
  }
  return std::move(*parsed);
}

// A stored path that no command would take is passed over, said on the error stream; the rest
// of its store loads.
bool keeps_path(const StoreFile& store, std::string_view path, std::string_view what) {
  auto checked = check_path_text(path, what);
  if (checked) return true;
  std::fprintf(stderr, "tarravel: %s: passed over %s: %s\n", store.name, json::quote(path).c_str(),
               checked.error().c_str());
  return false;
}

void pass_over_bad_paths(Settings& settings) {
  std::erase_if(settings.library_paths, [](const std::string& path) {
    return !keeps_path(kSettings, path, kLibraryFolderName);
  });
  if (settings.download_path &&
      !keeps_path(kSettings, *settings.download_path, kDownloadFolderName)) {
    settings.download_path.reset();
  }
}

void pass_over_bad_paths(std::vector<Song>& songs) {
  std::erase_if(songs,
                [](const Song& song) { return !keeps_path(kLibrary, song.path, kSongPathName); });
}

void pass_over_bad_paths(std::vector<DownloadRecord>& records) {
  std::erase_if(records, [](const DownloadRecord& record) {
    return !keeps_path(kDownloads, record.path, "The download's path");
  });
}

template <class T, class Serialize>
Status save_part(AppState& state, std::mutex& file_mutex, Locked<T>& part, const char* name,
                 Serialize&& serialize) {
  // The file lock orders whole snapshots: the snapshot taken later is also written later.
  std::lock_guard file_lock(file_mutex);
  const auto file = state.data_dir / name;
  if (auto savable = check_savable(file); !savable) return savable;
  // The text is built under the part's shared lock (no copy of the part); the write is not.
  std::string bytes = part.read(serialize);
  return write_file_atomically(file, bytes, AtLink::SaveThrough);
}

}  // namespace

Result<std::unique_ptr<AppState>> load_app_state(const Result<std::filesystem::path>& roaming,
                                                 const Result<std::filesystem::path>& local) {
  if (!roaming) return fail("no config dir: " + roaming.error());
  auto state = std::make_unique<AppState>();
  state->data_dir = *roaming / kAppIdentifier;
  if (local && !local->empty()) state->local_data_dir = *local / kAppIdentifier;
  std::error_code ignored;
  std::filesystem::create_directories(state->data_dir, ignored);
  remove_stale_temporaries(state->data_dir);

  AppState& s = *state;
  auto settings_part = load_part<Settings>(s, kSettings, parse_settings_document);
  pass_over_bad_paths(settings_part);
  s.app_settings.replace(std::move(settings_part));
  s.saved_setlists.replace(
      load_part<std::vector<Setlist>>(s, kSetlists, parse_setlist_list_document));
  auto songs = load_part<std::vector<Song>>(s, kLibrary, parse_song_list_document_in_place);
  pass_over_bad_paths(songs);
  s.library_songs.replace(std::move(songs));
  auto records =
      load_part<std::vector<DownloadRecord>>(s, kDownloads, parse_download_list_document);
  pass_over_bad_paths(records);
  s.download_history.replace(std::move(records));
  // Before any command runs, so nothing this process notes can be under way yet.
  const Settings settings = state->app_settings.copy();
  std::vector<std::filesystem::path> install_folders;
  for (const auto& path : settings.library_paths) install_folders.push_back(path_from_utf8(path));
  if (settings.download_path) install_folders.push_back(path_from_utf8(*settings.download_path));
  // The journal is the machine's own: roaming folders get copied between machines, where its
  // process ids mean others.
  if (!state->local_data_dir.empty()) {
    start_leftover_journal(state->local_data_dir, {install_folders, platform::temp_dir()});
  }
  return state;
}

Status save_settings_file(AppState& state) {
  return save_part(state, state.settings_file_mutex, state.app_settings, kSettingsFile,
                   pretty_settings);
}

Status save_library_file(AppState& state) {
  return save_part(state, state.library_file_mutex, state.library_songs, kLibraryFile,
                   pretty_song_list);
}

struct LibraryFileStream::Impl {
  static constexpr std::size_t kPiece = 1 << 20;
  static constexpr std::size_t kWritebackEvery = 8 << 20;

  AppState& state;
  StoreFileWriter writer;
  // The writer thread's alone until it is joined:
  Status written;
  std::string answer_text;
  std::vector<Song> list;
  // Items; a worker fills one, then only the writer thread touches it.
  std::vector<std::string> store, answer;
  std::vector<std::vector<Song>> songs;
  std::thread thread;

  std::mutex mutex;  // guards the three below; held for flags only, never for I/O
  std::condition_variable wake;
  std::vector<char> ready;
  std::size_t next = 0;  // first item whose texts have not been taken
  bool stop = false;

  Impl(AppState& s, std::size_t items)
      : state(s), store(items), answer(items), songs(items), ready(items, 0) {
    written = check_savable(state.data_dir / kLibraryFile);
    if (written) written = writer.open(state.data_dir / kLibraryFile, AtLink::SaveThrough);
    thread = std::thread([this] { run(); });
  }

  void send(std::string& buffer) {
    if (written) written = writer.append(buffer);
    buffer.clear();
  }

  // Takes the items in item order as they become ready: the store text goes to the file, the
  // answer and the list grow (copies while growing happen here, beside the reading), so none of
  // them waits for the last item.
  void run() {
    std::string buffer = "[";
    buffer.reserve(kPiece + (64 << 10));
    answer_text = "[";
    bool any = false;  // a song was taken: later ones keep their comma
    std::size_t unsynced = 0;
    const std::size_t total = ready.size();
    for (std::size_t begin = 0; begin < total;) {
      std::size_t end = begin;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop || ready[begin] != 0; });
        if (stop) return;
        while (end < total && ready[end] != 0) ++end;
      }
      for (std::size_t i = begin; i < end; ++i) {
        if (!store[i].empty()) {
          buffer.append(store[i], any ? 0 : 1, std::string::npos);
          answer_text.append(answer[i], any ? 0 : 1, std::string::npos);
          any = true;
        }
        std::string().swap(store[i]);
        std::string().swap(answer[i]);
        for (auto& song : songs[i]) list.push_back(std::move(song));
        std::vector<Song>().swap(songs[i]);
        if (buffer.size() >= kPiece) {
          unsynced += buffer.size();
          send(buffer);
          if (unsynced >= kWritebackEvery && written) {
            writer.start_writeback();
            unsynced = 0;
          }
        }
      }
      begin = end;
      std::lock_guard lock(mutex);
      next = end;
    }
    buffer += any ? "\n]" : "]";
    send(buffer);
    answer_text += ']';
  }
};

LibraryFileStream::LibraryFileStream(AppState& state, std::size_t items)
    : impl_(std::make_unique<Impl>(state, items)) {}

LibraryFileStream::~LibraryFileStream() {
  if (impl_ && impl_->thread.joinable()) {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->stop = true;
    }
    impl_->wake.notify_one();
    impl_->thread.join();
  }
}

void LibraryFileStream::add(std::size_t item, std::vector<Song> songs) {
  auto& impl = *impl_;
  append_song_list_elements(songs, impl.store[item], impl.answer[item]);
  impl.songs[item] = std::move(songs);
  bool wanted;
  {
    std::lock_guard lock(impl.mutex);
    impl.ready[item] = 1;
    wanted = item == impl.next;
  }
  if (wanted) impl.wake.notify_one();
}

Result<std::string> LibraryFileStream::finish() {
  auto& impl = *impl_;
  impl.thread.join();
  Status written = std::move(impl.written);
  std::vector<Song> old;
  std::future<void> dropped;
  {
    // The list and the file change together: no other save can rename an older snapshot over
    // this one, or write one without these songs after it.
    std::lock_guard file_lock(impl.state.library_file_mutex);
    // The old list is freed (50,000 songs take a while) while the file goes to the disk.
    old = impl.state.library_songs.exchange(std::move(impl.list));
    try {
      dropped = std::async(std::launch::async, [&old] { std::vector<Song>().swap(old); });
    } catch (const std::system_error&) {
      // No thread to spare: it is freed here afterwards.
    }
    if (written) written = impl.writer.commit();
  }
  if (dropped.valid()) dropped.get();
  if (!written) return fail(std::move(written.error()));
  return std::move(impl.answer_text);
}

namespace {

// The last index of each key among `items`: an item stays when no later one shares its key.
template <class T, class Key>
std::unordered_map<std::string_view, std::size_t> last_of_each(const std::vector<T>& items,
                                                               Key key) {
  std::unordered_map<std::string_view, std::size_t> last;
  last.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) last[key(items[i])] = i;
  return last;
}

std::string_view song_key(const Song& song, SongMatch match) {
  return match == SongMatch::by_path ? song.path : song.id;
}

}  // namespace

std::vector<Song> last_of_each_song(const std::vector<Song>& songs, SongMatch match) {
  auto key = [match](const Song& song) { return song_key(song, match); };
  const auto last = last_of_each(songs, key);
  std::vector<Song> kept;
  kept.reserve(last.size());
  for (std::size_t i = 0; i < songs.size(); ++i) {
    if (last.at(key(songs[i])) == i) kept.push_back(songs[i]);
  }
  return kept;
}

Status add_installed_songs(AppState& state, const std::vector<Song>& songs,
                           const std::vector<DownloadRecord>& records, InstalledSongsRules rules) {
  auto key = [&](const Song& song) { return song_key(song, rules.match); };
  // Copied before the lock, so it is held for the change alone.
  std::vector<Song> added = last_of_each_song(songs, rules.match);
  std::unordered_set<std::string_view> replaced_keys;
  replaced_keys.reserve(added.size());
  for (const auto& song : added) replaced_keys.insert(key(song));
  state.library_songs.with([&](std::vector<Song>& list) {
    std::erase_if(list, [&](const Song& old) { return replaced_keys.contains(key(old)); });
    for (auto& song : added) list.push_back(std::move(song));
  });
  if (auto saved = save_library_file(state); !saved) return saved;
  if (records.empty()) return {};

  auto path_of = [](const DownloadRecord& r) -> std::string_view { return r.path; };
  auto md5_of = [](const DownloadRecord& r) -> std::string_view { return r.md5; };
  const auto last_path = last_of_each(records, path_of);
  std::unordered_map<std::string_view, std::size_t> last_md5;
  if (rules.history_by_md5) last_md5 = last_of_each(records, md5_of);
  auto replaced = [&](const DownloadRecord& old) {
    return last_path.contains(old.path) || (rules.history_by_md5 && last_md5.contains(old.md5));
  };
  std::vector<DownloadRecord> kept;
  kept.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (last_path.at(records[i].path) != i) continue;
    if (rules.history_by_md5 && last_md5.at(records[i].md5) != i) continue;
    kept.push_back(records[i]);
  }
  state.download_history.with([&](std::vector<DownloadRecord>& history) {
    std::erase_if(history, replaced);
    for (auto& record : kept) history.push_back(std::move(record));
  });
  return save_downloads_file(state);
}

Status save_setlists_file(AppState& state) {
  return save_part(state, state.setlists_file_mutex, state.saved_setlists, kSetlistsFile,
                   pretty_setlist_list);
}

Status save_downloads_file(AppState& state) {
  return save_part(state, state.downloads_file_mutex, state.download_history, kDownloadsFile,
                   pretty_download_list);
}

}  // namespace tarravel::core
