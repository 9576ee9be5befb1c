// The system commands end to end through the dispatcher on a temporary data folder and a
// temporary trash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/json.h"
#include "unit/core/core_fixture.h"

namespace tarravel::core {
namespace {

using testing::read_file;
using testing::write_file;

// The trash lives under XDG_DATA_HOME; it must point at a temporary folder before GIO first
// reads it, so it is set before main runs.
struct XdgDataHome {
  // This runs during static initialization, before any test and so before GIO first reads the
  // trash location. GIO_USE_VFS=local keeps GIO on its local file backend.
  XdgDataHome() {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
  }
  // Holds the temporary folder for the whole run: the trash and every test library live under it.
  testing::TempDir dir;
};
const XdgDataHome kXdg;
// Refers into kXdg, so it stays valid as long as that static object does.
const std::filesystem::path& kXdgDataHome = kXdg.dir.path();

class SystemCommands : public testing::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // A stand-in for the desktop's opener that records the arguments it was given.
    bin_ = root_ / "bin";
    std::filesystem::create_directories(bin_);
    log_ = root_ / "opened.txt";
    // The fake opener writes its argument count and then each argument on its own line to a
    // temporary file, and renames that file into place. opened() therefore sees either no log or a
    // whole one.
    write_file(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + log_.string() +
                                      ".tmp'\nmv '" + log_.string() + ".tmp' '" + log_.string() +
                                      "'\n");
    std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms::owner_all);
    // PATH is saved so TearDown can restore it; an unset PATH comes back as empty.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    CoreFixture::TearDown();
  }
  // Waits up to 500 × 10 ms = 5 s for the log, then reads it and removes it so the next case
  // starts without one.
  std::string opened() {
    for (int i = 0; i < 500 && !std::filesystem::exists(log_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string text = read_file(log_);
    std::filesystem::remove(log_);
    return text;
  }

  std::filesystem::path bin_;
  std::filesystem::path log_;
  std::string old_path_;
};

TEST_F(SystemCommands, DeleteSongTrashesAndForgetsItEverywhere) {
  auto lib = kXdgDataHome / ("lib-" + std::to_string(::getpid()));
  std::filesystem::create_directories(lib / "Song A");
  write_file(lib / "Song A" / "song.ini", "[song]");
  write_file(lib / "pack.con", "CON ");
  const std::string folder = (lib / "Song A").string();
  const std::string pack = (lib / "pack.con").string();

  // The songs are a folder song, two songs inside one package file that share its path, and one at
  // /other that stays.
  std::vector<Song> songs(4);
  songs[0].id = songs[0].path = folder;
  songs[1].id = pack + "|one";
  songs[1].path = pack;
  songs[2].id = pack + "|two";
  songs[2].path = pack;
  songs[3].id = songs[3].path = "/other";
  state().library_songs.replace(songs);
  // The folder's id is listed twice in the setlist; both copies must go.
  state().saved_setlists.replace(
      {Setlist{"s", "S", {folder, pack + "|one", "/other", folder}, {}}});
  state().download_history.replace({DownloadRecord{"m", folder, "u", "chorus", "f"},
                                    DownloadRecord{"n", "/other", "u", "chorus", "g"}});

  // Here the arguments go through json::parse and json::canonical; later calls pass the raw text.
  auto deleted =
      call("delete_song", json::canonical(*json::parse("{\"path\":" + json::quote(folder) + "}")));
  ASSERT_TRUE(deleted.ok) << deleted.json;
  EXPECT_EQ(deleted.json, "null");
  EXPECT_FALSE(std::filesystem::exists(lib / "Song A"));
  // The folder lands in the trash's files directory with its name kept.
  EXPECT_TRUE(std::filesystem::exists(kXdgDataHome / "Trash" / "files" / "Song A"));
  EXPECT_EQ(state().library_songs.copy().size(), 3u);
  EXPECT_EQ(state().saved_setlists.copy()[0].song_ids,
            (std::vector<std::string>{pack + "|one", "/other"}));
  EXPECT_EQ(state().download_history.copy().size(), 1u);
  // All three store files are written after the change.
  for (const char* file : {"library.json", "setlists.json", "downloads.json"}) {
    EXPECT_TRUE(std::filesystem::exists(data_dir() / file)) << file;
  }

  // Deleting the package path removes both songs whose path it is.
  ASSERT_TRUE(call("delete_song", "{\"path\":" + json::quote(pack) + "}").ok);
  auto left = state().library_songs.copy();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "/other");
  // pack|one stays in the setlist though it has left the library, so only setlist ids equal to the
  // deleted path are dropped.
  EXPECT_EQ(state().saved_setlists.copy()[0].song_ids.size(), 2u);  // package entries stay

  const std::string before = read_file(data_dir() / "library.json");
  // A second delete of the same path is refused and leaves library.json byte for byte as it was.
  auto again = call("delete_song", "{\"path\":" + json::quote(folder) + "}");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json,
            json::quote("Could not delete: " + folder + " is not a song in the library"));
  EXPECT_EQ(read_file(data_dir() / "library.json"), before);
  std::filesystem::remove_all(lib);
}

// Makes a song whose id and path are both the given path.
Song song_at(const std::filesystem::path& path, std::string name = "") {
  Song song;
  song.id = song.path = path.string();
  song.name = std::move(name);
  return song;
}

// What the trash holds, to see that a refused delete moved nothing.
std::vector<std::string> trashed() {
  // Lists the names in the trash's files folder.
  return tarravel::testing::names_in(kXdgDataHome / "Trash" / "files");
}

// Paths that are no song of the library, however they would read from the working folder or
// once made whole, move nothing: the working folder itself is a song folder holding a marker.
TEST_F(SystemCommands, DeleteSongMovesOnlyAPathTheLibraryHoldsAsASong) {
  auto lib = kXdgDataHome / ("only-" + std::to_string(::getpid()));
  const auto song = lib / "Song A";
  write_file(song / "song.ini", "[song]");
  write_file(song / "marker", "here");
  const auto outside = root_ / "outside.txt";
  write_file(outside, "x");
  // lib is the library folder, so lib itself is among the refused paths below.
  state().app_settings.replace(Settings{{lib.string()}, std::nullopt, 1.0f});
  state().library_songs.replace({song_at(song, "Song A"), song_at(lib / "b.sng", "B")});
  const auto before = trashed();
  const auto old_cwd = std::filesystem::current_path();
  // The working folder becomes the song folder, so relative paths such as . and marker would
  // resolve into it.
  std::filesystem::current_path(song);

  // Some of these reach the song folder only once resolved or cleaned up; the rest name nothing
  // held as a song. Each must be refused, with the path echoed back as given.
  const std::string paths[] = {
      ".",
      "marker",
      "../Song A",
      (lib / "Other" / ".." / "Song A").string(),
      (lib / "Song A" / ".").string(),
      song.string() + "/",
      outside.string(),
      data_dir().string(),
      lib.string(),
      "/",
      "",
  };
  for (const auto& path : paths) {
    auto answer = call("delete_song", "{\"path\":" + json::quote(path) + "}");
    EXPECT_FALSE(answer.ok) << path;
    EXPECT_EQ(answer.json,
              json::quote("Could not delete: " + path + " is not a song in the library"));
  }
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(read_file(song / "marker"), "here");
  EXPECT_TRUE(std::filesystem::exists(song / "song.ini"));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(data_dir()));
  EXPECT_EQ(trashed(), before);
  EXPECT_EQ(state().library_songs.copy().size(), 2u);
  // No store was saved: library.json still does not exist.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "library.json"));
  std::filesystem::remove_all(lib);
}

// A folder that is a library folder, lies above one or holds other songs stays, and so do they.
TEST_F(SystemCommands, DeleteSongNeverTakesOtherSongsOrLibraryFoldersWithIt) {
  auto lib = kXdgDataHome / ("nest-" + std::to_string(::getpid()));
  // Creates the library's song folders. Two holds notes.chart rather than song.ini, and lib itself
  // is a song.
  for (const char* ini :
       {"song.ini", "One/song.ini", "Two/notes.chart", "Album/song.ini", "Album/Disc/song.ini",
        "Solo/song.ini", "Solo/Inner/song.ini", "Up/song.ini", "Al/song.ini"}) {
    write_file(lib / ini, "[song]");
  }
  write_file(lib / "Album" / "b.sng", "SNGPKG");
  write_file(lib / "Album" / "pack", "CON ");
  std::filesystem::create_directories(lib / "Up" / "Inner");
  // Written as a player may, with a trailing separator; the songs' paths have none.
  state().app_settings.replace(
      Settings{{lib.string() + "/", (lib / "Up" / "Inner").string()}, std::nullopt, 1.0f});
  // Two songs share the package path lib/Album/pack and differ only by their id suffix.
  Song pack_one = song_at(lib / "Album" / "pack", "P1");
  pack_one.id += "|one";
  Song pack_two = song_at(lib / "Album" / "pack", "P2");
  pack_two.id += "|two";
  const std::vector<Song> songs = {
      song_at(lib, "Top"),
      song_at(lib / "One", "One"),
      song_at(lib / "Two", "Two"),
      song_at(lib / "Album", "Album Title"),
      song_at(lib / "Album" / "Disc"),
      song_at(lib / "Album" / "b.sng", "B"),
      pack_one,
      pack_two,
      song_at(lib / "Solo", "Solo Title"),
      song_at(lib / "Solo" / "Inner", "Inner"),
      song_at(lib / "Up", "Up"),
      song_at(lib / "Al", "Al"),
  };
  state().library_songs.replace(songs);
  const auto files = tarravel::testing::list_files(lib);
  const auto before = trashed();

  // Album holds Disc, b.sng and the two package songs, which makes 4 others. Solo holds only
  // Inner, 1 other, so the singular "song" is used. Up is refused because it holds the library
  // folder Up/Inner, and that folder is the one named.
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {lib, lib.string() + " is a library folder; remove it in Settings instead"},
      {lib / "Up",
       (lib / "Up" / "Inner").string() + " is a library folder; remove it in Settings instead"},
      {lib / "Album", "the folder of Album Title also holds 4 other songs of the library"},
      {lib / "Solo", "the folder of Solo Title also holds 1 other song of the library"},
  };
  for (const auto& [path, why] : refused) {
    auto answer = call("delete_song", "{\"path\":" + json::quote(path.string()) + "}");
    EXPECT_FALSE(answer.ok) << path;
    EXPECT_EQ(answer.json, json::quote("Could not delete: " + why));
  }
  // The refusals leave every file, the trash and the library as they were.
  EXPECT_EQ(tarravel::testing::list_files(lib), files);
  EXPECT_EQ(trashed(), before);
  EXPECT_EQ(state().library_songs.copy().size(), songs.size());

  // A name that only begins like another folder's holds nothing of it.
  ASSERT_TRUE(call("delete_song", "{\"path\":" + json::quote((lib / "Al").string()) + "}").ok);
  EXPECT_FALSE(std::filesystem::exists(lib / "Al"));
  // Album stays though its name begins with Al, so holding is judged by whole path components.
  EXPECT_TRUE(std::filesystem::exists(lib / "Album" / "song.ini"));
  EXPECT_EQ(state().library_songs.copy().size(), songs.size() - 1);
  std::filesystem::remove_all(lib);
}

// A song whose folder went away by other means leaves the stores as a trashed one does; a path
// that cannot be looked at for another reason is the trash's to refuse.
TEST_F(SystemCommands, DeleteSongForgetsASongAlreadyGoneFromTheDisk) {
  auto lib = kXdgDataHome / ("gone-" + std::to_string(::getpid()));
  // file.txt is a regular file, so a path beneath it cannot be looked at.
  write_file(lib / "file.txt", "x");
  const auto gone = (lib / "Gone").string();
  const auto under_file = (lib / "file.txt" / "Song").string();
  state().app_settings.replace(Settings{{lib.string()}, std::nullopt, 1.0f});
  state().library_songs.replace(
      {song_at(gone, "Gone"), song_at(under_file, "Under"), song_at("/stays", "Stays")});
  state().saved_setlists.replace({Setlist{"s", "S", {gone, "/stays"}, {}}});
  state().download_history.replace({DownloadRecord{"m", gone, "u", "chorus", "f"},
                                    DownloadRecord{"n", "/stays", "u", "chorus", "g"}});

  // Gone is absent from the disk, yet the delete succeeds and removes it from all three stores.
  auto answer = call("delete_song", "{\"path\":" + json::quote(gone) + "}");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  auto left = state().library_songs.copy();
  ASSERT_EQ(left.size(), 2u);
  // Only the gone song leaves; the song under the file comes first among those left.
  EXPECT_EQ(left[0].path, under_file);
  EXPECT_EQ(state().saved_setlists.copy()[0].song_ids, std::vector<std::string>{"/stays"});
  ASSERT_EQ(state().download_history.copy().size(), 1u);
  for (const char* file : {"library.json", "setlists.json", "downloads.json"}) {
    // No store file still names the gone path.
    EXPECT_EQ(read_file(data_dir() / file).find(json::quote(gone)), std::string::npos) << file;
  }

  auto refused = call("delete_song", "{\"path\":" + json::quote(under_file) + "}");
  EXPECT_FALSE(refused.ok);
  // Only the common prefix is checked, since the reason for this refusal comes from the trash.
  EXPECT_EQ(refused.json.rfind("\"Could not delete: ", 0), 0u) << refused.json;
  EXPECT_EQ(state().library_songs.copy().size(), 2u);

  // A save that fails says what happened to the song, which is forgotten all the same.
  const auto also_gone = (lib / "Also gone").string();
  state().library_songs.replace({song_at(also_gone, "Also gone")});
  std::filesystem::remove(data_dir() / "setlists.json");
  // A folder in place of setlists.json makes that store's save fail.
  std::filesystem::create_directories(data_dir() / "setlists.json");
  auto unsaved = call("delete_song", "{\"path\":" + json::quote(also_gone) + "}");
  // The answer first says what happened to the song, then names the store that could not be saved.
  EXPECT_EQ(unsaved.json,
            json::quote("Already gone from the disk, but the setlists could not be saved: " +
                        (data_dir() / "setlists.json").string() +
                        " is a folder; move it away and restart"));
  EXPECT_TRUE(state().library_songs.copy().empty());
  std::filesystem::remove_all(lib);
}

// Deletes sent together, as the page's bulk delete sends them: each answer comes only once
// all three stores on disk have lost its song.
TEST_F(SystemCommands, ConcurrentDeletesAnswerAfterTheirChangeIsOnDisk) {
  auto lib = kXdgDataHome / ("bulk-" + std::to_string(::getpid()));
  constexpr int kSongs = 40;
  std::vector<std::string> paths;
  // kSongs folder songs, plus one at /stays that must survive.
  std::vector<Song> songs(kSongs + 1);
  std::vector<DownloadRecord> records;
  for (int i = 0; i < kSongs; ++i) {
    auto folder = lib / ("song-" + std::to_string(i));
    std::filesystem::create_directories(folder);
    write_file(folder / "song.ini", "[song]");
    paths.push_back(folder.string());
    songs[i].id = songs[i].path = paths.back();
    records.push_back(DownloadRecord{"m" + std::to_string(i), paths.back(), "u", "s", "f"});
  }
  songs[kSongs].id = songs[kSongs].path = "/stays";
  state().library_songs.replace(songs);
  std::vector<std::string> ids = paths;
  ids.push_back("/stays");
  state().saved_setlists.replace({Setlist{"s", "S", ids, {}}});
  state().download_history.replace(records);

  std::mutex mutex;
  std::condition_variable answered;
  int answers = 0;
  std::vector<std::string> problems;
  for (const auto& path : paths) {
    CommandCall c;
    c.name = "delete_song";
    c.args_json = "{\"path\":" + json::quote(path) + "}";
    // Runs when an answer arrives. It reads the three store files at that moment and notes any
    // that still name the path, so an answer sent before its saves fails the test.
    c.respond = [&, path](bool ok, std::string answer) {
      std::string problem = ok ? "" : answer;
      for (const char* file : {"library.json", "setlists.json", "downloads.json"}) {
        if (read_file(data_dir() / file).find(json::quote(path)) != std::string::npos) {
          problem += std::string(file) + " still lists it; ";
        }
      }
      std::lock_guard lock(mutex);
      if (!problem.empty()) problems.push_back(path + ": " + problem);
      ++answers;
      answered.notify_all();
    };
    // All forty calls are sent before waiting for any answer.
    ASSERT_TRUE(dispatcher_->dispatch_command(std::move(c)));
  }
  {
    std::unique_lock lock(mutex);
    // Waits up to a minute for all kSongs answers.
    ASSERT_TRUE(
        answered.wait_for(lock, std::chrono::minutes(1), [&] { return answers == kSongs; }));
  }
  // The message, and so problems.front(), is evaluated only when the expectation fails, that is
  // when problems is not empty.
  EXPECT_TRUE(problems.empty()) << problems.front();
  ASSERT_EQ(state().library_songs.copy().size(), 1u);
  EXPECT_EQ(state().saved_setlists.copy()[0].song_ids, std::vector<std::string>{"/stays"});
  EXPECT_TRUE(state().download_history.copy().empty());
  const std::string on_disk = read_file(data_dir() / "library.json");
  EXPECT_NE(on_disk.find("/stays"), std::string::npos);
  std::filesystem::remove_all(lib);
}

TEST_F(SystemCommands, DeleteSongNeverTrashesAShorterPathThanItWasGiven) {
  auto keep = kXdgDataHome / ("keep-" + std::to_string(::getpid()));
  std::filesystem::create_directories(keep);
  Song song;
  song.id = song.path = keep.string();
  state().library_songs.replace({song});
  auto answer =
      call("delete_song", "{\"path\":" + json::quote(keep.string() + std::string("\0/x", 3)) + "}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote("Could not delete: path contains a NUL character"));
  EXPECT_TRUE(std::filesystem::exists(keep));
  EXPECT_EQ(state().library_songs.copy().size(), 1u);
  std::filesystem::remove_all(keep);
}

// A save that fails after the trash took the song says so; the other parts are saved all the
// same, and every part has lost the song in memory.
TEST_F(SystemCommands, DeleteSongNeverStopsAtTheFirstFailedSave) {
  auto item = kXdgDataHome / ("item-" + std::to_string(::getpid()));
  // This song is a plain file, not a folder.
  write_file(item, "x");
  Song song;
  song.id = song.path = item.string();
  state().library_songs.replace({song});
  state().saved_setlists.replace({Setlist{"s", "S", {item.string()}, {}}});
  state().download_history.replace({DownloadRecord{"m", item.string(), "u", "s", "f"}});
  // A folder named setlists.json makes only the setlists save fail.
  std::filesystem::create_directories(data_dir() / "setlists.json");
  auto answer = call("delete_song", "{\"path\":" + json::quote(item.string()) + "}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote("Moved to the trash, but the setlists could not be saved: " +
                                     (data_dir() / "setlists.json").string() +
                                     " is a folder; move it away and restart"));
  EXPECT_FALSE(std::filesystem::exists(item));
  EXPECT_TRUE(state().library_songs.copy().empty());
  EXPECT_TRUE(state().saved_setlists.copy()[0].song_ids.empty());
  EXPECT_TRUE(state().download_history.copy().empty());
  // The other two stores are still written, now empty.
  EXPECT_EQ(read_file(data_dir() / "library.json"), "[]");
  EXPECT_EQ(read_file(data_dir() / "downloads.json"), "[]");
}

// Deletes on a full data disk (here: writes past a file-size limit fail as they would): each
// answer says the song is in the trash and which stores were not saved. Once there is room, the
// next delete writes the absence of them all, and a restart finds the three stores agreeing
// with the disk.
TEST_F(SystemCommands, DeletesOnAFullDiskTellWhatHappenedAndTheStoresAgreeAfterARestart) {
  auto lib = kXdgDataHome / ("full-" + std::to_string(::getpid()));
  constexpr int kSongs = 40;
  // What stays makes every store larger than the limit whatever leaves.
  constexpr rlim_t kLimit = 16 * 1024;
  // A name, a setlist name and a url of kLimit bytes each make their store at least kLimit long
  // whatever leaves, so every save fails while the limit holds.
  const std::string big(kLimit, 'b');
  std::vector<std::string> paths;
  std::vector<Song> songs;
  std::vector<DownloadRecord> records;
  // i runs to kSongs inclusive, making kSongs + 1 folders. The last one is deleted after the limit
  // is lifted.
  for (int i = 0; i <= kSongs; ++i) {
    auto folder = lib / ("song-" + std::to_string(i));
    std::filesystem::create_directories(folder);
    write_file(folder / "song.ini", "[song]");
    paths.push_back(folder.string());
    Song song;
    song.id = song.path = paths.back();
    songs.push_back(song);
    records.push_back(DownloadRecord{"m" + std::to_string(i), paths.back(), "u", "s", "f"});
  }
  Song stays;
  stays.id = stays.path = "/stays";
  stays.name = big;
  songs.push_back(stays);
  std::vector<std::string> ids = paths;
  ids.push_back("/stays");
  state().library_songs.replace(songs);
  state().saved_setlists.replace({Setlist{"s", big, ids, {}}});
  records.push_back(DownloadRecord{"", "/stays", big, "s", "f"});
  state().download_history.replace(records);
  // The full stores are saved before the limit is lowered, so library_before has a known text.
  ASSERT_TRUE(save_library_file(state()));
  ASSERT_TRUE(save_setlists_file(state()));
  ASSERT_TRUE(save_downloads_file(state()));
  const std::string library_before = read_file(data_dir() / "library.json");

  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the limit would otherwise send SIGXFSZ and end the process. With the signal ignored,
  // the write fails with an error instead.
  auto old_signal = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit full = old;
  full.rlim_cur = kLimit;
  // Only the soft limit drops to kLimit bytes; the old hard limit is kept so it can be restored.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::string> answers;
  for (int i = 0; i < kSongs; ++i) {
    CommandCall c;
    c.name = "delete_song";
    c.args_json = "{\"path\":" + json::quote(paths[i]) + "}";
    c.respond = [&](bool ok, std::string answer) {
      std::lock_guard lock(mutex);
      answers.push_back(ok ? "ok" : answer);
      answered.notify_all();
    };
    ASSERT_TRUE(dispatcher_->dispatch_command(std::move(c)));
  }
  {
    std::unique_lock lock(mutex);
    answered.wait_for(lock, std::chrono::minutes(1), [&] { return answers.size() == kSongs; });
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_signal);
  // The wait above is not asserted; this count check catches a timeout.
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kSongs));
  // Each answer names all three stores and carries the OS error text.
  const std::string told = json::quote(
      "Moved to the trash, but the library, the setlists and the download history could not be "
      "saved: File too large (os error 27)");
  for (const auto& answer : answers) EXPECT_EQ(answer, told);
  for (int i = 0; i < kSongs; ++i) EXPECT_FALSE(std::filesystem::exists(paths[i])) << i;
  // library.json still holds the text saved before the limit.
  EXPECT_EQ(read_file(data_dir() / "library.json"), library_before);
  // In memory only the last folder song and /stays remain.
  EXPECT_EQ(state().library_songs.copy().size(), 2u);

  // Room again: one more delete saves every part, with all that left before it.
  ASSERT_TRUE(call("delete_song", "{\"path\":" + json::quote(paths[kSongs]) + "}").ok);
  // load() reads the stores back from disk, as a restart would.
  load();
  const auto library = state().library_songs.copy();
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0].path, "/stays");
  EXPECT_EQ(state().saved_setlists.copy()[0].song_ids, std::vector<std::string>{"/stays"});
  const auto history = state().download_history.copy();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].path, "/stays");
  std::filesystem::remove_all(lib);
}

TEST_F(SystemCommands, OpenersGetOneWholeArgument) {
  write_file(root_ / "song.sng", "SNGPKG");
  // opened is the fake opener's log: the argument count, then each argument on its own line.
  struct Case {
    const char* command;
    std::string args;
    std::string opened;  // empty: the command fails with `error`
    // Cases that leave it unset expect this message.
    std::string error = "Invalid URL";
  } cases[] = {
      {"open_song_path", "{\"path\":" + json::quote((root_ / "song.sng").string()) + "}",
       "1\n" + root_.string() + "\n"},
      {"open_song_path", "{\"path\":" + json::quote(root_.string()) + "}",
       "1\n" + root_.string() + "\n"},
      {"open_song_path", R"({"path":"/no/longer/here"})", "",
       "Cannot open folder: No such file or directory (os error 2)"},
      {"open_url", R"({"url":"https://example.invalid/a?b=1&c=$(id) 'x'"})",
       "1\nhttps://example.invalid/a?b=1&c=$(id) 'x'\n"},
      {"open_url", R"({"url":"http://127.0.0.1/"})", "1\nhttp://127.0.0.1/\n"},
      {"open_url", R"({"url":"ftp://host/file"})", ""},
      {"open_url", R"({"url":"mailto:a@b.c"})", ""},
      {"open_url", R"({"url":"HTTPS://upper.case/"})", ""},
      {"open_url", R"({"url":" https://leading.blank/"})", ""},
  };
  // A song file opens its containing folder, a folder opens itself, and a missing path fails with
  // the OS error. A URL with shell characters reaches the opener as one argument. ftp, mailto, an
  // upper-case scheme and a leading blank are refused.
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    if (c.opened.empty()) {
      EXPECT_FALSE(answer.ok) << c.args;
      EXPECT_EQ(answer.json, json::quote(c.error)) << c.args;
    } else {
      ASSERT_TRUE(answer.ok) << c.args << ": " << answer.json;
      EXPECT_EQ(answer.json, "null");
      // The log must show exactly one argument, equal to what was given.
      EXPECT_EQ(opened(), c.opened) << c.args;
    }
  }
}

}  // namespace
}  // namespace tarravel::core
