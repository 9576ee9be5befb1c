/*
 * Exercises loading and saving of the app's four stores (settings, library, setlists, download
 * history) under a temporary root per test. load_app_state creates the app folder and fills shared
 * lists, which tests read through copy() and change through replace() or with() before calling the
 * save functions. Load tests write store files by hand, then check which entries or whole stores
 * are passed over, kept aside under an .unreadable- name, cleared as leftovers, or told through
 * stderr and store_notices. Save tests check the exact written text, the system's error text, that
 * no temporary file stays, and that racing saves and LibraryFileStream streaming end with the file
 * matching memory's latest list.
 */
#include "core/app_state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "core/leftovers.h"
#include "support/fifo_guard.h"
#include "unit/core/core_fixture.h"

namespace tarravel::core {
namespace {

using testing::read_file;
using testing::write_file;

// Each test gets its own temporary root; root_ is what tests hand to load_app_state, and dir() is
// the app's folder beneath it where the store files live.
class AppStateTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return root_ / kAppIdentifier; }

  // temp_ must stay declared above root_: members are built in declaration order, so root_ can
  // read temp_.path() only after temp_ exists.
  testing::TempDir temp_;
  const std::filesystem::path root_ = temp_.path();
};

// What a save answers where a folder stands at a store's name.
std::string folder_in_the_way(const std::filesystem::path& store) {
  // Several tests compare whole error texts against this, whether it comes from save_library_file,
  // LibraryFileStream::finish or add_installed_songs.
  return store.string() + " is a folder; move it away and restart";
}

// With no folder yet, load creates it but writes no store file: defaults live only in memory until
// a save.
TEST_F(AppStateTest, FreshFolderIsCreatedAndNothingIsWritten) {
  auto state = load_app_state(root_);
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->data_dir, dir());
  EXPECT_TRUE(std::filesystem::is_directory(dir()));
  EXPECT_TRUE(std::filesystem::is_empty(dir()));
  EXPECT_EQ((*state)->app_settings.copy(), Settings{});
  EXPECT_TRUE((*state)->library_songs.copy().empty());

  // A failed config-folder lookup is passed straight in; load fails with its text behind the "no
  // config dir: " prefix.
  auto missing = load_app_state(Result<std::filesystem::path>(fail("no HOME")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no config dir: no HOME");
}

// Each store mixes good entries with ones whose path is relative or holds an escaped NUL; only the
// bad entries go, so settings keep "/lib/a" and the volume, the library keeps One and Four, and
// the history keeps m1.
TEST_F(AppStateTest, AStoredPathThatIsNotWholeAndAbsoluteIsPassedOverAndTheRestLoads) {
  write_file(dir() / "settings.json",
             R"({"libraryPaths":["/lib/a","lib/b","/lib/\u0000c"],"downloadPath":"dl",)"
             R"("previewVolume":0.5})");
  write_file(dir() / "library.json",
             R"([{"id":"/lib/a/S1","path":"/lib/a/S1","name":"One"},)"
             R"({"id":"S2","path":"S2","name":"Two"},)"
             R"({"id":"/lib/a/S3","path":"/lib/a/S3\u0000x","name":"Three"},)"
             R"({"id":"/lib/a/S4","path":"/lib/a/S4","name":"Four"}])");
  write_file(dir() / "downloads.json",
             R"([["m1","/lib/a/S1","u1","chorus","f1"],["m2","./S2","u2","chorus","f2"]])");
  ::testing::internal::CaptureStderr();
  auto state = load_app_state(root_);
  const std::string told = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state);
  Settings settings = (*state)->app_settings.copy();
  EXPECT_EQ(settings.library_paths, std::vector<std::string>{"/lib/a"});
  // A bad download path leaves that one setting unset rather than failing the whole settings file.
  EXPECT_EQ(settings.download_path, std::nullopt);
  EXPECT_EQ(settings.preview_volume, 0.5f);
  std::vector<std::string> names;
  for (const auto& song : (*state)->library_songs.copy()) names.push_back(song.name);
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Four"}));
  const auto records = (*state)->download_history.copy();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].md5, "m1");
  // One line for each path passed over, naming it; the stores stay as they are until saved.
  for (const char* line : {
           "tarravel: settings.json: passed over \"lib/b\": The library folder must be an "
           "absolute path\n",
           "tarravel: settings.json: passed over \"/lib/\\u0000c\": The library folder contains a "
           "NUL character\n",
           "tarravel: settings.json: passed over \"dl\": The download folder must be an absolute "
           "path\n",
           "tarravel: library.json: passed over \"S2\": The song's path must be an absolute path\n",
           "tarravel: library.json: passed over \"/lib/a/S3\\u0000x\": The song's path contains a "
           "NUL character\n",
           "tarravel: downloads.json: passed over \"./S2\": The download's path must be an "
           "absolute path\n",
       }) {
    EXPECT_NE(told.find(line), std::string::npos) << line << told;
  }
  // Exactly six lines: nothing else may be printed during the load, so any extra warning fails
  // this.
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 6) << told;
  EXPECT_NE(read_file(dir() / "library.json").find("\"S2\""), std::string::npos);
}

// Names of the form <store>.tmp-<pid>-<number> are removed only when the pid's process has ended
// and the store is one of the five listed; a live pid, a missing or non-numeric part, an extra
// suffix, another store name or a longer prefix all stay.
TEST_F(AppStateTest, StartUpRemovesTemporariesOfWritersThatDied) {
  // A writer killed between write and rename leaves its temporary file behind.
  pid_t dead = ::fork();
  // The child leaves at once through _exit, so it runs none of the parent's test code or exit
  // handlers.
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  // Once waitpid has reaped the child, its pid names a process that no longer runs.
  const std::string gone = std::to_string(dead);
  const std::string alive = std::to_string(::getpid());
  std::filesystem::create_directories(dir());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"library.json.tmp-" + gone + "-0", true},
      {"settings.json.tmp-" + gone + "-17", true},
      {"setlists.json.tmp-" + gone + "-2", true},
      {"downloads.json.tmp-" + gone + "-3", true},
      {"setlist-catalog.json.tmp-" + gone + "-4", true},
      {"library.json.tmp-" + alive + "-0", false},  // its writer still runs
      {"library.json.tmp-" + gone + "-", false},
      {"library.json.tmp-" + gone + "-1.bak", false},
      {"library.json.tmp-" + gone, false},
      {"library.json.tmp--1", false},
      {"library.json.tmp-0x1-1", false},
      {"notes.json.tmp-" + gone + "-0", false},
      {"xlibrary.json.tmp-" + gone + "-0", false},
      {"library.json", false},
  };
  for (const auto& c : cases) write_file(dir() / c.name, "[]");
  // A directory whose name matches the removable pattern must stay as well.
  std::filesystem::create_directories(dir() / ("library.json.tmp-" + gone + "-9"));

  ASSERT_TRUE(load_app_state(root_));
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(dir() / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir() / ("library.json.tmp-" + gone + "-9")));
}

// The folders sit under the library and download paths named in settings, two with a dead pid and
// one with the test's own pid; none may be touched, whatever the pid.
TEST_F(AppStateTest, StartUpLeavesUnpackFoldersThatNoJournalNames) {
  // A process id in a folder's name says nothing of who made it: another computer unpacking
  // into a shared library folder, or a live thread's id. Only a run's journal removes them.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const auto library = root_ / "library";
  const auto downloads = root_ / "downloads";
  std::filesystem::create_directories(dir());
  write_file(dir() / "settings.json", "{\"libraryPaths\":[\"" + library.string() +
                                          "\"],\"downloadPath\":\"" + downloads.string() + "\"}");
  const std::filesystem::path folders[] = {
      library / (".unpacking-" + std::to_string(dead) + "-0"),
      downloads / (".unpacking-" + std::to_string(dead) + "-7"),
      library / (".unpacking-" + std::to_string(::getpid()) + "-1"),
  };
  // Each folder gets a song file, so removing either the folder or only its contents would show.
  for (const auto& folder : folders) write_file(folder / "Song" / "song.ini", "[song]");

  ASSERT_TRUE(load_app_state(root_, root_ / "local"));
  // The leftover journal is stopped right after load, before any folder is checked.
  stop_leftover_journal();
  for (const auto& folder : folders) {
    EXPECT_TRUE(std::filesystem::exists(folder / "Song" / "song.ini")) << folder;
  }
}

// Load falls back to default settings instead of reading the pipe, and a save refuses with the
// not-a-regular-file text instead of writing into it.
TEST_F(AppStateTest, NamedPipeInPlaceOfAStoreNeitherHoldsLoadNorSave) {
  std::filesystem::create_directories(dir());
  const auto pipe = dir() / "settings.json";
  tarravel::testing::make_fifo(pipe);
  auto state = tarravel::testing::without_waiting_on(pipe, [&] { return load_app_state(root_); });
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->app_settings.copy(), Settings{});
  auto saved =
      tarravel::testing::without_waiting_on(pipe, [&] { return save_settings_file(**state); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), pipe.string() + " is not a regular file; move it away and restart");
}

// The files beside the stores whose names say they were kept unread.
std::vector<std::filesystem::path> kept_aside(const std::filesystem::path& dir,
                                              std::string_view store) {
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // The prefix is the store name plus ".unreadable-", so one store's kept files never count for
    // another.
    if (entry.path().filename().native().starts_with(std::string(store) + ".unreadable-")) {
      kept.push_back(entry.path());
    }
  }
  // Sorted because directory order is unspecified and callers index the result.
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Each case writes one store alone. True cases must keep the bytes unchanged with no kept file and
// no notice; false cases move the file to exactly one .unreadable- copy with the same bytes and
// add one notice. Rejections include a trailing comma, text after the document, duplicate keys, a
// byte that is not UTF-8, an empty file, and entries the loader does not accept.
TEST_F(AppStateTest, EveryFaultyStoreLoadsAsItsDefaultAndIsKeptAside) {
  const std::string good_song = R"({"id":"/s","path":"/s","format":"Sng"})";
  struct Case {
    const char* file;
    std::string bytes;
    bool loads;  // true: the content is kept
  } cases[] = {
      {"library.json", "[" + good_song + "]", true},
      {"library.json", "[" + good_song + R"(,["a","b"]])", true},
      {"library.json", "[" + good_song + R"(,{"id":"x","format":"chart"}])", false},
      {"library.json", "[" + good_song + "],", false},
      {"library.json", "[" + good_song + ",]", false},
      {"library.json", "[" + good_song + "] []", false},
      {"library.json", R"([{"id":"a","id":"b"}])", false},
      {"library.json", "[\"\xff\"]", false},
      {"settings.json", R"({"previewVolume":5})", true},
      {"settings.json", R"({"downloadPath":"/d",})", false},
      {"settings.json", R"({"libraryPaths":["a"],"libraryPaths":["b"]})", false},
      {"setlists.json", R"([["id","name"]])", true},
      {"setlists.json", R"([{"id":"a"}])", false},
      {"downloads.json", R"([{"md5":"m","path":"/p","url":"u","source":"s","fileName":"f"}])",
       true},
      {"downloads.json", R"([{"md5":"m","path":"p","source":"s","fileName":"f"}])", false},
      {"downloads.json", R"([["m","p","u","s"]])", false},
      {"downloads.json", "", false},
  };
  for (const auto& c : cases) {
    // Cleared per case so a kept file from an earlier case is not counted here.
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    write_file(dir() / c.file, c.bytes);
    auto loaded = load_app_state(root_);
    ASSERT_TRUE(loaded);
    AppState& s = **loaded;
    // Any store differing from its default means the one written file was accepted. A new case
    // whose content equals the default, such as an empty list, would read as rejected.
    bool kept = !s.library_songs.copy().empty() || !(s.app_settings.copy() == Settings{}) ||
                !s.saved_setlists.copy().empty() || !s.download_history.copy().empty();
    EXPECT_EQ(kept, c.loads) << c.file << ": " << c.bytes;
    auto aside = kept_aside(dir(), c.file);
    if (c.loads) {
      EXPECT_EQ(read_file(dir() / c.file), c.bytes) << "load must not rewrite " << c.file;
      EXPECT_TRUE(aside.empty());
      EXPECT_TRUE(s.store_notices.copy().empty());
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir() / c.file)) << c.file << ": " << c.bytes;
      ASSERT_EQ(aside.size(), 1u) << c.file << ": " << c.bytes;
      EXPECT_EQ(read_file(aside[0]), c.bytes);
      EXPECT_EQ(s.store_notices.copy().size(), 1u);
    }
  }
}

// A store too large to read and a store that fails to parse are each kept aside with a notice
// while settings.json still loads; later saves and a second load must not overwrite any kept copy.
TEST_F(AppStateTest, AStoreOverTheLimitIsKeptAsideToldAndNeverSavedOver) {
  std::filesystem::create_directories(dir());
  // Sparse: one byte past the 1 GiB limit costs no disk.
  {
    std::ofstream(dir() / "setlists.json").put('[');
    // resize_file grows the one-byte file to 2^30 + 1 = 1,073,741,825 bytes.
    std::filesystem::resize_file(dir() / "setlists.json", (std::uint64_t{1} << 30) + 1);
  }
  // Lacking the other record fields, this history does not load.
  write_file(dir() / "downloads.json", R"([{"md5":"m"}])");
  write_file(dir() / "settings.json", R"({"previewVolume":0.5})");

  ::testing::internal::CaptureStderr();
  auto loaded = load_app_state(root_);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded);
  AppState& s = **loaded;
  EXPECT_TRUE(s.saved_setlists.copy().empty());
  EXPECT_EQ(s.app_settings.copy().preview_volume, 0.5f);

  const auto setlists = kept_aside(dir(), "setlists.json");
  const auto downloads = kept_aside(dir(), "downloads.json");
  ASSERT_EQ(setlists.size(), 1u);
  ASSERT_EQ(downloads.size(), 1u);
  // The kept copy has the full size, so keeping aside leaves the file whole.
  EXPECT_EQ(std::filesystem::file_size(setlists[0]), (std::uint64_t{1} << 30) + 1);
  // Notices come in load order, setlists before download history, each ending with the kept file's
  // path on its own line.
  EXPECT_EQ(s.store_notices.copy(),
            (std::vector<std::string>{
                "Your setlists could not be read and start empty; the old ones are in the file "
                "kept as:\n" +
                    setlists[0].native(),
                "Your download history could not be read and starts empty; the old one is in the "
                "file kept as:\n" +
                    downloads[0].native()}));
  // One line per store on the error stream.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
  // The stderr line carries the system's text for the size failure, then the kept path.
  EXPECT_NE(errors.find("setlists.json could not be read (File too large (os error 27)); kept as " +
                        setlists[0].native()),
            std::string::npos)
      << errors;

  // The next saves write new stores beside the kept files, never over them.
  s.saved_setlists.replace({Setlist{"id", "name", {}, std::nullopt}});
  // Both saves create fresh stores at the usual names; the kept copies keep their size and bytes.
  ASSERT_TRUE(save_setlists_file(s));
  ASSERT_TRUE(save_downloads_file(s));
  EXPECT_EQ(std::filesystem::file_size(setlists[0]), (std::uint64_t{1} << 30) + 1);
  EXPECT_EQ(read_file(downloads[0]), R"([{"md5":"m"}])");

  // A second bad file within the same second takes a name of its own.
  write_file(dir() / "downloads.json", "[");
  ::testing::internal::CaptureStderr();
  // The reload reads the new setlists file, and the "[" history is kept aside again beside the
  // earlier copy.
  auto again = load_app_state(root_);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again);
  const auto both = kept_aside(dir(), "downloads.json");
  ASSERT_EQ(both.size(), 2u);
  std::vector<std::string> contents{read_file(both[0]), read_file(both[1])};
  // Sorted, since which kept name sorts first is not assumed.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"[", R"([{"md5":"m"}])"}));
  // The setlists saved after the keep-aside now load back.
  EXPECT_EQ((*again)->saved_setlists.copy(), s.saved_setlists.copy());
}

// Garbage written after load is replaced by the save rather than refused; each store then reads
// back equal to memory.
TEST_F(AppStateTest, WritersRoundTripAndReplaceAnInvalidFile) {
  auto loaded = load_app_state(root_);
  ASSERT_TRUE(loaded);
  AppState& s = **loaded;
  write_file(dir() / "setlists.json", "garbage");
  Song song;
  song.id = song.path = "/lib/a";
  song.difficulties = {{"guitar", 3}};
  s.library_songs.replace({song});
  s.saved_setlists.replace({Setlist{"id", "name", {"/lib/a"}, R"({"a":1})"}});
  s.download_history.replace({DownloadRecord{"m", "/lib/a", "u", "chorus", "f.zip"}});
  Settings settings;
  settings.download_path = "/dl";
  settings.preview_volume = 0.5f;
  s.app_settings.replace(settings);
  ASSERT_TRUE(save_library_file(s));
  ASSERT_TRUE(save_setlists_file(s));
  ASSERT_TRUE(save_downloads_file(s));
  ASSERT_TRUE(save_settings_file(s));
  // Settings are written with two-space indentation, the empty libraryPaths array included.
  EXPECT_EQ(
      read_file(dir() / "settings.json"),
      "{\n  \"libraryPaths\": [],\n  \"downloadPath\": \"/dl\",\n  \"previewVolume\": 0.5\n}");
  EXPECT_EQ(read_file(dir() / "library.json"), pretty_song_list({song}));

  auto again = load_app_state(root_);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->library_songs.copy(), s.library_songs.copy());
  EXPECT_EQ((*again)->saved_setlists.copy(), s.saved_setlists.copy());
  EXPECT_EQ((*again)->download_history.copy(), s.download_history.copy());
  EXPECT_EQ((*again)->app_settings.copy(), settings);
  // No temporary files stay behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 4);
}

// The save names the folder in its own words, while write_file_atomically on the same path answers
// the raw system text; both are checked so neither changes unseen.
TEST_F(AppStateTest, FailedWritesAnswerTheSystemText) {
  auto loaded = load_app_state(root_);
  ASSERT_TRUE(loaded);
  AppState& s = **loaded;
  std::filesystem::create_directories(dir() / "library.json");
  auto saved = save_library_file(s);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), folder_in_the_way(dir() / "library.json"));
  auto in_place = write_file_atomically(dir() / "library.json", "[]");
  ASSERT_FALSE(in_place);
  EXPECT_EQ(in_place.error(), "Is a directory (os error 21)");

  // The parent folder is not created: the write fails with ENOENT's text.
  auto gone = write_file_atomically(root_ / "no-such-folder" / "x.json", "[]");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");

  // Skipped as root, whom the mode bits do not stop; otherwise a read-only settings file makes the
  // save answer EACCES's text.
  if (::geteuid() != 0) {
    write_file(dir() / "settings.json", "{}");
    std::filesystem::permissions(dir() / "settings.json", std::filesystem::perms::owner_read);
    auto denied = save_settings_file(s);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
  }
}

// With 400 songs the file is large enough that a torn write would show; the reader parses it
// without pause, and every parse must succeed with all 400 entries.
TEST_F(AppStateTest, ConcurrentSavesNeverLeaveAHalfWrittenFile) {
  auto loaded = load_app_state(root_);
  ASSERT_TRUE(loaded);
  AppState& s = **loaded;
  std::vector<Song> songs(400);
  for (std::size_t i = 0; i < songs.size(); ++i)
    songs[i].id = songs[i].path = "/lib/" + std::to_string(i);
  s.library_songs.replace(songs);
  ASSERT_TRUE(save_library_file(s));

  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 30; ++round) {
        s.library_songs.with(
            [&](std::vector<Song>& list) { list[0].name = std::to_string(w * 100 + round); });
        EXPECT_TRUE(save_library_file(s));
      }
    });
  }
  int reads = 0;
  std::thread reader([&] {
    while (!stop) {
      auto parsed = parse_song_list_document(read_file(dir() / "library.json"));
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->size(), songs.size());
      ++reads;
    }
  });
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_GT(reads, 0);
  // After the last save the file holds the memory's latest state.
  EXPECT_EQ(*parse_song_list_document(read_file(dir() / "library.json")), s.library_songs.copy());
}

// The scan's way of replacing the whole list: one item holding every song.
Result<std::string> replace_as_a_scan_does(AppState& state, std::vector<Song> songs) {
  // One item at index 0 holds every song; finish writes the store and answers the compact list
  // text.
  LibraryFileStream stream(state, 1);
  stream.add(0, std::move(songs));
  return stream.finish();
}

TEST_F(AppStateTest, ReplacingTheLibraryAnswersTheNewListAndStoresIt) {
  auto loaded = load_app_state(root_);
  ASSERT_TRUE(loaded);
  AppState& s = **loaded;
  std::vector<Song> songs(300);
  for (std::size_t i = 0; i < songs.size(); ++i)
    songs[i].id = songs[i].path = "/lib/" + std::to_string(i);
  auto answer = replace_as_a_scan_does(s, songs);
  ASSERT_TRUE(answer) << answer.error();
  // The answer is the compact serialize_song_list text, while the file holds the pretty form of
  // the same list.
  EXPECT_EQ(*answer, serialize_song_list(songs));
  EXPECT_EQ(read_file(dir() / "library.json"), pretty_song_list(songs));
  EXPECT_EQ(s.library_songs.copy(), songs);

  // Saves racing with replacements: the file ends as the memory's latest list.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 20; ++round) {
        // Even writers replace the whole list through a stream; odd writers edit list[1]'s name in
        // place and save.
        if (w % 2 == 0) {
          auto changed = songs;
          changed[0].name = std::to_string(w * 100 + round);
          EXPECT_TRUE(replace_as_a_scan_does(s, std::move(changed)));
        } else {
          s.library_songs.with(
              [&](std::vector<Song>& list) { list[1].name = std::to_string(w * 100 + round); });
          EXPECT_TRUE(save_library_file(s));
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(*parse_song_list_document(read_file(dir() / "library.json")), s.library_songs.copy());

  // A failed write answers the system's text; the list stays replaced.
  std::filesystem::remove(dir() / "library.json");
  std::filesystem::create_directories(dir() / "library.json");
  // Replacing with an empty list while a folder blocks the store: the error comes back, but memory
  // already holds the empty list.
  auto failed = replace_as_a_scan_does(s, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), folder_in_the_way(dir() / "library.json"));
  EXPECT_TRUE(s.library_songs.copy().empty());
}

// The stream must write songs in item order whatever order the items arrive in, matching the
// concatenation of all items.
TEST_F(AppStateTest, StreamingTheLibraryFileStoresWhatAReplaceWould) {
  auto loaded = load_app_state(root_);
  ASSERT_TRUE(loaded);
  AppState& s = **loaded;
  // Items with zero to three songs, added from several threads in no particular order.
  constexpr std::size_t kItems = 3000;
  std::vector<std::vector<Song>> items(kItems);
  for (std::size_t i = 0; i < kItems; ++i) {
    // (i * 7) % 4 songs per item: item 0 gets 0, item 1 gets 3, item 2 gets 2, item 3 gets 1, then
    // the cycle repeats.
    for (std::size_t k = 0; k < (i * 7) % 4; ++k) {
      Song song;
      song.id = song.path = "/lib/" + std::to_string(i) + "/" + std::to_string(k);
      // Quotes in the names make the written text depend on escaping.
      song.name = "Song \"" + std::to_string(i) + "\"";
      song.stems = {"guitar"};
      items[i].push_back(song);
    }
  }
  std::vector<Song> all;
  for (const auto& item : items) all.insert(all.end(), item.begin(), item.end());
  {
    LibraryFileStream stream(s, kItems);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&] {
        // Backwards, shuffled within each run of 8 (kItems is a multiple of 8).
        for (std::size_t k; (k = next++) < kItems;) {
          // k ^ 5 swaps within each block of eight, so every index below 3000 is used once; k = 0
          // to 7 give items 2994, 2995, 2992, 2993, 2998, 2999, 2996, 2997.
          std::size_t item = kItems - 1 - (k ^ 5);
          stream.add(item, items[item]);
        }
      });
    }
    for (auto& t : workers) t.join();
    auto answer = stream.finish();
    ASSERT_TRUE(answer) << answer.error();
    // Plain comparisons: a diff of these texts would take minutes.
    EXPECT_TRUE(*answer == serialize_song_list(all));
  }
  EXPECT_TRUE(read_file(dir() / "library.json") == pretty_song_list(all));
  EXPECT_TRUE(s.library_songs.copy() == all);

  {
    // A stream of zero items needs no add: finish answers "[]" and writes that same text, with no
    // pretty layout.
    LibraryFileStream empty(s, 0);
    auto answer = empty.finish();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "[]");
  }
  EXPECT_EQ(read_file(dir() / "library.json"), "[]");

  // Dropped half-way (the scan failed): list and file stay, no temporary file is left.
  s.library_songs.replace(all);
  write_file(dir() / "library.json", "kept");
  {
    // Items 0 and 2 of 3 are added, then the stream is destroyed unfinished: file and memory stay
    // as before, and the folder holds library.json alone.
    LibraryFileStream dropped(s, 3);
    dropped.add(0, items[1]);
    dropped.add(2, items[2]);
  }
  EXPECT_EQ(read_file(dir() / "library.json"), "kept");
  EXPECT_TRUE(s.library_songs.copy() == all);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1);

  // A store that cannot be written answers the system's text; the list is replaced anyway.
  std::filesystem::remove(dir() / "library.json");
  std::filesystem::create_directories(dir() / "library.json");
  // Unlike the dropped stream, a finished one puts its list into memory even when writing the
  // store fails.
  LibraryFileStream failing(s, 1);
  failing.add(0, items[1]);
  auto failed = failing.finish();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), folder_in_the_way(dir() / "library.json"));
  EXPECT_EQ(s.library_songs.copy(), items[1]);
}

// By id, library a is replaced and of the two installed a's the later (/new/a2) stays, while z
// remains though its path matches c. By path, z gives way to c and both installed a's stay, their
// paths differing. When records are added, history drops the entry at /new/a, whose path
// records[0] shares; with MD5 matching on, m2 also drops /old/b, and of the two m3 records only
// the later stays.
TEST_F(AppStateTest, AddingInstalledSongsReplacesTheirMatchesAndStopsAtTheFirstFailedSave) {
  auto song = [](std::string id, std::string path, std::string name) {
    Song s;
    s.id = std::move(id);
    s.path = std::move(path);
    s.name = std::move(name);
    return s;
  };
  const std::vector<Song> library = {song("a", "/old/a", "old a"), song("b", "/old/b", "b"),
                                     song("z", "/new/c", "same path as c")};
  const std::vector<Song> installed = {song("a", "/new/a", "a first"), song("c", "/new/c", "c"),
                                       song("a", "/new/a2", "a again")};
  const std::vector<DownloadRecord> history = {{"m1", "/new/a", "u1", "chorus", "1.sng"},
                                               {"m2", "/old/b", "u2", "chorus", "2.sng"},
                                               {"", "/old/x", "u3", "rhythmverse", "3.zip"}};
  const std::vector<DownloadRecord> records = {{"m2", "/new/a", "n1", "chorus", "n1.sng"},
                                               {"m3", "/new/c", "n2", "chorus", "n2.sng"},
                                               {"m3", "/new/d", "n3", "chorus", "n3.sng"}};
  // Which store gets a folder in its place, so that its save fails.
  enum class Blocked { no_store, library_file, downloads_file };
  struct Case {
    const char* name;
    std::vector<DownloadRecord> added;
    InstalledSongsRules rules;
    Blocked blocked;
    std::vector<Song> library_after;
    std::vector<DownloadRecord> history_after;
  };
  const Case cases[] = {
      {"by id, the later of one id wins",
       records,
       {},
       Blocked::no_store,
       {library[1], library[2], installed[1], installed[2]},
       {history[1], history[2], records[0], records[1], records[2]}},
      {"by path",
       records,
       {SongMatch::by_path, false},
       Blocked::no_store,
       {library[0], library[1], installed[0], installed[1], installed[2]},
       {history[1], history[2], records[0], records[1], records[2]}},
      {"history also by MD5",
       records,
       {SongMatch::by_id, true},
       Blocked::no_store,
       {library[1], library[2], installed[1], installed[2]},
       {history[2], records[0], records[2]}},
      {"no records leave the history and its file alone",
       {},
       {},
       Blocked::no_store,
       {library[1], library[2], installed[1], installed[2]},
       history},
      {"a failed library save stops before the history",
       records,
       {},
       Blocked::library_file,
       {library[1], library[2], installed[1], installed[2]},
       history},
      {"a failed history save answers its text",
       records,
       {},
       Blocked::downloads_file,
       {library[1], library[2], installed[1], installed[2]},
       {history[1], history[2], records[0], records[1], records[2]}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root per case keeps files written by earlier cases out of this one.
    const auto root = root_ / std::to_string(n++);
    auto loaded = load_app_state(root);
    ASSERT_TRUE(loaded);
    AppState& s = **loaded;
    const auto folder = root / kAppIdentifier;
    s.library_songs.replace(library);
    s.download_history.replace(history);
    const auto blocked =
        folder / (c.blocked == Blocked::library_file ? "library.json" : "downloads.json");
    // no_store blocks nothing; its path is computed but never created.
    if (c.blocked != Blocked::no_store) std::filesystem::create_directories(blocked);

    auto added = add_installed_songs(s, installed, c.added, c.rules);
    if (c.blocked == Blocked::no_store) {
      EXPECT_TRUE(added) << added.error();
    } else {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error(), folder_in_the_way(blocked));
    }
    EXPECT_EQ(s.library_songs.copy(), c.library_after);
    EXPECT_EQ(s.download_history.copy(), c.history_after);
    // Only a blocked library file skips this check; when the history save fails, the library was
    // already saved.
    if (c.blocked != Blocked::library_file) {
      EXPECT_EQ(read_file(folder / "library.json"), pretty_song_list(c.library_after));
    }
    // The history file is written only when records were added and no store is blocked; with no
    // records, or after a library save that failed first, it must not exist.
    const bool history_written = !c.added.empty() && c.blocked == Blocked::no_store;
    if (history_written) {
      EXPECT_EQ(read_file(folder / "downloads.json"), pretty_download_list(c.history_after));
    } else if (c.blocked != Blocked::downloads_file) {
      EXPECT_FALSE(std::filesystem::exists(folder / "downloads.json"));
    }
  }
}

// Each notice says what the loss means and what to do, the kept file's name on a line of its
// own.
TEST_F(AppStateTest, EachUnreadableStoreIsToldWithWhatItMeans) {
  // Every store holds the same unparsable text, so each gets its notice, in the order settings,
  // setlists, library, download history.
  std::filesystem::create_directories(dir());
  for (const char* file : {"settings.json", "library.json", "setlists.json", "downloads.json"}) {
    write_file(dir() / file, "{not json");
  }
  ::testing::internal::CaptureStderr();
  auto loaded = load_app_state(root_);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded);
  // Answers a marker instead of a path when not exactly one file was kept, so a miss shows in the
  // failed comparison.
  auto kept = [&](const char* store) {
    const auto files = kept_aside(dir(), store);
    return files.size() == 1 ? files[0].string() : std::string("(not kept)");
  };
  EXPECT_EQ((*loaded)->store_notices.copy(),
            (std::vector<std::string>{
                "Your settings could not be read, so the library folders have to be added again "
                "in Settings. The old file was kept as:\n" +
                    kept("settings.json"),
                "Your setlists could not be read and start empty; the old ones are in the file "
                "kept as:\n" +
                    kept("setlists.json"),
                "Your library could not be read; Rescan library in Settings builds it again. The "
                "old file was kept as:\n" +
                    kept("library.json"),
                "Your download history could not be read and starts empty; the old one is in the "
                "file kept as:\n" +
                    kept("downloads.json")}));
}

// What no save can replace (a folder, a pipe, a link to a folder or to nothing) stays where it
// is, is told at start, and every save of the store says why it fails.
TEST_F(AppStateTest, AStoreThatIsNoRegularFileIsToldAtStartAndNamedBySaves) {
  // setlists.json is a real folder with content, library.json a link to an empty folder, and
  // downloads.json a link to a missing file.
  std::filesystem::create_directories(dir() / "setlists.json" / "inside");
  std::filesystem::create_directories(root_ / "a-folder");
  std::filesystem::create_directory_symlink(root_ / "a-folder", dir() / "library.json");
  std::filesystem::create_symlink(root_ / "missing.json", dir() / "downloads.json");
  ::testing::internal::CaptureStderr();
  auto loaded = load_app_state(root_);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded);
  AppState& s = **loaded;
  const auto in = [&](const char* store) { return (dir() / store).string(); };
  // A link to a folder is told as a folder, like the real one; the dangling link gets its own
  // wording.
  EXPECT_EQ(s.store_notices.copy(),
            (std::vector<std::string>{
                "Your setlists cannot be saved: " + in("setlists.json") +
                    " is a folder; move it away and restart. Until then, changes to your "
                    "setlists are lost when Tarravel closes.",
                "Your library cannot be saved: " + in("library.json") +
                    " is a folder; move it away and restart. Until then, what scans and "
                    "downloads add to the library is lost when Tarravel closes.",
                "Your download history cannot be saved: " + in("downloads.json") +
                    " is a link to nothing; move it away and restart. Until then, the downloads "
                    "you make are left out of the history when Tarravel closes."}));
  // One stderr line per such store.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;

  struct Case {
    const char* store;
    Status saved;
    const char* what;
  };
  // Each save runs while the table is built, in the listed order.
  const Case cases[] = {
      {"setlists.json", save_setlists_file(s), " is a folder"},
      {"library.json", save_library_file(s), " is a folder"},
      {"downloads.json", save_downloads_file(s), " is a link to nothing"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.saved) << c.store;
    EXPECT_EQ(c.saved.error(), in(c.store) + c.what + "; move it away and restart");
  }
  // Nothing was moved or written: the folder keeps its content, the link stays, its target folder
  // stays empty, and the missing target is not created.
  EXPECT_TRUE(std::filesystem::exists(dir() / "setlists.json" / "inside"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir() / "library.json"));
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "a-folder"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "missing.json"));
}

// A store kept elsewhere through a link (a synced folder) is read through it, and saved by
// replacing the link's target in its own folder: the link stays a link.
TEST_F(AppStateTest, ALinkedStoreStaysALinkAndItsTargetGetsTheSave) {
  // The link holds an absolute path under synced; read_symlink must still return that same path
  // after the save.
  const auto synced = root_ / "synced";
  std::filesystem::create_directories(synced);
  std::filesystem::create_directories(dir());
  write_file(synced / "setlists.json", pretty_setlist_list({Setlist{"a", "A", {"/s"}, {}}}));
  std::filesystem::create_symlink(synced / "setlists.json", dir() / "setlists.json");
  auto loaded = load_app_state(root_);
  ASSERT_TRUE(loaded);
  AppState& s = **loaded;
  // A readable linked store draws no notice.
  EXPECT_TRUE(s.store_notices.copy().empty());
  ASSERT_EQ(s.saved_setlists.copy().size(), 1u);

  const std::vector<Setlist> changed{Setlist{"b", "B", {}, {}}};
  s.saved_setlists.replace(changed);
  ASSERT_TRUE(save_setlists_file(s));
  EXPECT_TRUE(std::filesystem::is_symlink(dir() / "setlists.json"));
  EXPECT_EQ(std::filesystem::read_symlink(dir() / "setlists.json"), synced / "setlists.json");
  EXPECT_EQ(read_file(synced / "setlists.json"), pretty_setlist_list(changed));
  // No temporary file stays in either folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(synced), {}), 1);
  // The app folder holds only the link, so neither load nor this save wrote any other store there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1);
}

}  // namespace
}  // namespace tarravel::core
