// Bulk delete: 1,000 song folders moved to the trash through delete_song from a 26,194-song
// library, sent as the page sends them (64 in flight), against `gio trash` moving the same
// number of folders in one run; and a few deletes one at a time, each with its own writes.
//   bench_bulk_delete [library songs] [deletes] [in flight]
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/child_measure.h"
#include "common/spawn_quiet.h"
#include "core/app_state.h"
#include "core/dispatcher.h"
#include "core/json.h"

namespace fs = std::filesystem;
using namespace tarravel;

namespace {

// Creates `count` folders named song-0 onward under `dir`, each holding a small song.ini and a
// 4096-byte notes.chart, and returns their paths in creation order, so entry i is folder song-i;
// an existing folder is reused and its two files are overwritten.
std::vector<std::string> make_folders(const fs::path& dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    auto folder = dir / ("song-" + std::to_string(i));
    fs::create_directories(folder);
    std::ofstream(folder / "song.ini") << "[song]\nname = Song " << i << "\n";
    std::ofstream(folder / "notes.chart") << std::string(4096, 'x');
    paths.push_back(folder.string());
  }
  return paths;
}

// Fills every field, so each library entry costs about the same to store; the hash is 32 copies of
// one letter picked by i % 6 (i = 7 gives 'b'), so many songs share a hash, and id and path are
// both the folder path.
core::Song make_song(const std::string& path, int i) {
  core::Song s;
  s.id = s.path = path;
  s.hash = std::string(32, 'a' + i % 6);
  s.hash_sha1 = std::string(40, 'b' + i % 5);
  s.name = "Night Fire " + std::to_string(i);
  s.artist = "The Wanderers";
  s.album = "Golden Electric";
  s.genre = "Rock";
  s.year = "1987";
  s.charter = "<color=#e69a47>Ember</color>";
  s.song_length_ms = 200000 + i;
  for (const char* part : {"guitar", "bass", "drums", "vocals", "keys", "rhythm"}) {
    s.difficulties[part] = i % 7;
  }
  s.format = core::SongFormat::Chart;
  s.stems = {"song.ogg", "guitar.ogg", "drums.ogg"};
  s.size_bytes = 40'000'000;
  s.modified = 1'700'000'000;
  s.source = "/music/library-0";
  s.icon = "rb3";
  return s;
}

// Sends delete_song for every path with at most `in_flight` unanswered; answers the seconds
// until the last answer, or -1 when one failed.
double delete_all(core::Dispatcher& dispatcher, const std::vector<std::string>& paths,
                  std::size_t in_flight) {
  std::mutex mutex;
  std::condition_variable answered;
  std::size_t next = 0, done = 0;
  std::atomic<bool> failed = false;
  std::function<void()> send_next;
  // Takes the next unsent path under the lock and dispatches it; each answer calls this again
  // before counting itself, so a finished delete is replaced at once and up to `in_flight` stay
  // unanswered.
  send_next = [&] {
    std::string path;
    {
      std::lock_guard lock(mutex);
      // Calls made after the last path is taken, or the surplus first calls when `in_flight`
      // exceeds the path count, end here without sending anything.
      if (next == paths.size()) return;
      path = paths[next++];
    }
    core::CommandCall call;
    call.name = "delete_song";
    call.args_json = "{\"path\":" + core::json::quote(path) + "}";
    call.respond = [&](bool ok, std::string) {
      if (!ok) failed = true;
      send_next();
      // Last: once the count is full the waiting caller returns and these locals go.
      std::lock_guard lock(mutex);
      ++done;
      answered.notify_all();
    };
    dispatcher.dispatch_command(std::move(call));
  };
  const double started = bench::now();
  for (std::size_t i = 0; i < in_flight; ++i) send_next();
  std::unique_lock lock(mutex);
  // Only the answers count towards `done`, so the wait ends once every path has been answered,
  // whether it succeeded or not.
  answered.wait(lock, [&] { return done == paths.size(); });
  const double seconds = bench::now() - started;
  // One failed answer turns the whole timing into -1, even though the seconds were measured.
  return failed ? -1 : seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int library = argc > 1 ? std::atoi(argv[1]) : 26194;
  const int deletes = argc > 2 ? std::atoi(argv[2]) : 1000;
  constexpr int kOneAtATime = 20;
  const std::size_t in_flight = argc > 3 ? std::atoi(argv[3]) : 64;
  char templ[] = "/tmp/tarravel-bulk-delete.XXXXXX";
  const fs::path root = mkdtemp(templ);
  // The trash goes under the temporary folder, never the user's.
  ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  fs::create_directories(root / "xdg");

  // The first `deletes` folders are for the bulk run and the last 20 for the one-at-a-time run;
  // the floor gets its own set of folders so gio never moves the project's.
  const auto paths = make_folders(root / "lib", deletes + kOneAtATime);
  const auto floor_paths = make_folders(root / "floor", deletes);

  core::Runtime runtime;
  core::NullEventSink events;
  core::Dispatcher dispatcher(runtime, events, core::ServiceConfig{});
  auto state = core::load_app_state(root / "roaming");
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  dispatcher.set_state(std::move(*state));
  core::register_system_commands(dispatcher);
  core::AppState& app = *dispatcher.state();

  std::vector<core::Song> songs;
  std::vector<std::string> ids;
  std::vector<core::DownloadRecord> records;
  // The first songs point at the real folders and the rest at made-up paths; every fourth song
  // also gets a download record, so the defaults give 6549 records.
  for (int i = 0; i < library; ++i) {
    const std::string path = i < static_cast<int>(paths.size())
                                 ? paths[i]
                                 : "/music/library-0/" + std::to_string(i) + " Night Fire";
    songs.push_back(make_song(path, i));
    ids.push_back(path);
    if (i % 4 == 0) records.push_back({songs.back().hash, path, "u", "chorus", "f.sng"});
  }
  app.library_songs.replace(std::move(songs));
  // One setlist that lists every song id.
  app.saved_setlists.replace({core::Setlist{"all", "Everything", ids, {}}});
  app.download_history.replace(std::move(records));
  if (!core::save_library_file(app) || !core::save_setlists_file(app) ||
      !core::save_downloads_file(app)) {
    std::fprintf(stderr, "could not write the stores\n");
    return 1;
  }
  const auto store_mb = static_cast<double>(fs::file_size(app.data_dir / "library.json")) / 1e6;
  // One more save, timed alone, gives the cost of a single library write to set beside the
  // per-delete figures.
  double write_started = bench::now();
  (void)core::save_library_file(app);
  const double library_write = bench::now() - write_started;

  const std::vector<std::string> bulk(paths.begin(), paths.begin() + deletes);
  const std::vector<std::string> single(paths.begin() + deletes, paths.end());
  const double together = delete_all(dispatcher, bulk, in_flight);
  // With one in flight, each delete is sent only after the previous one was answered.
  const double alone = delete_all(dispatcher, single, 1);

  std::vector<std::string> gio = {"gio", "trash"};
  gio.insert(gio.end(), floor_paths.begin(), floor_paths.end());
  const double started = bench::now();
  const pid_t pid = bench::spawn_quiet(gio);
  // The floor is timed from just before the spawn; a failed spawn counts as status -1.
  const auto floor = pid < 0 ? bench::Measure{0, 0, -1} : bench::wait_child(pid, started);

  std::printf("library %d songs (library.json %.1f MB, one write %.3f s), %d deletes\n", library,
              store_mb, library_write, deletes);
  if (together < 0 || alone < 0 || floor.status != 0) {
    std::printf("a delete or gio trash failed\n");
  } else {
    std::printf(
        "bulk delete, %zu in flight: %.2f s (%.0f songs/s); floor gio trash of %d folders: "
        "%.2f s; ratio %.2fx\n",
        in_flight, together, deletes / together, deletes, floor.seconds, together / floor.seconds);
    // Extrapolated from the 20 single deletes: 6 s in all gives 0.3 s per song, so 300 s for 1000.
    std::printf("one at a time (each call its own writes): %.3f s per song, so %d songs: %.0f s\n",
                alone / kOneAtATime, deletes, alone / kOneAtATime * deletes);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  // Exits with 1 when any delete or the gio run failed, 0 otherwise.
  return together < 0 || alone < 0 || floor.status != 0;
}
