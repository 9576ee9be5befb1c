/*
 * Runs the scan_library command through a real dispatcher over a temp data folder. It checks the
 * command's JSON answer, the progress payloads it emits, the in-memory song list it replaces and
 * the library.json store it writes. Harness wires runtime, sink and state, then registers the
 * library commands; each test sets library paths through the settings, scans and reads the results
 * back. Cases cover no paths, missing folders, a large mixed tree, a store that cannot be written,
 * refused library paths, and folder names that are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <set>

#include "core/dispatcher.h"
#include "core/json.h"
#include "core/text.h"
#include "library/library_commands.h"
#include "library/media/album_art.h"
#include "support/builders.h"
#include "support/dispatch_call.h"

namespace tarravel::library {
namespace {

// Keeps every payload and ignores event names; the lock serialises emits that may come from other
// threads.
class CountingSink final : public core::EventSink {
 public:
  void emit(std::string_view, std::string payload) override {
    std::lock_guard lock(mutex_);
    payloads.push_back(std::move(payload));
  }
  std::vector<std::string> payloads;

 private:
  std::mutex mutex_;
};

struct Harness {
  testing::TempDir dir;
  core::Runtime runtime;
  CountingSink sink;
  // Members are built in declaration order, so runtime and sink exist before the dispatcher that
  // takes them.
  core::Dispatcher dispatcher{runtime, sink, *core::loopback_service_config("{}")};
  // Borrowed pointer into the state the dispatcher owns once set_state has run.
  core::AppState* state = nullptr;

  Harness() {
    auto owned = std::make_unique<core::AppState>();
    owned->data_dir = dir / "data";
    std::filesystem::create_directories(owned->data_dir);
    // Taken before the move, while the unique_ptr still holds the state.
    state = owned.get();
    dispatcher.set_state(std::move(owned));
    register_library_commands(dispatcher);
  }

  std::pair<bool, std::string> scan() {
    return tarravel::testing::dispatch_and_wait(dispatcher, "scan_library");
  }
};

// With no library paths, the scan answers an empty array, emits nothing, keeps the old song list
// and writes no store.
TEST(ScanLibraryCommand, NoFoldersAnswersEmptyAndTouchesNothing) {
  Harness h;
  core::Song old;
  old.id = "kept";
  h.state->library_songs.replace({old});
  auto [ok, json] = h.scan();
  EXPECT_TRUE(ok);
  EXPECT_EQ(json, "[]");
  EXPECT_TRUE(h.sink.payloads.empty());
  EXPECT_EQ(h.state->library_songs.copy().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "data/library.json"));
}

TEST(ScanLibraryCommand, ReplacesSongsAndRewritesLibraryFile) {
  Harness h;
  core::Song old;
  old.id = "dropped";
  h.state->library_songs.replace({old});
  h.state->app_settings.with(
      [&](core::Settings& s) { s.library_paths = {(h.dir / "missing").string()}; });
  // A missing folder still counts as a path: one zero progress event is sent, the old song is
  // dropped and an empty store is written.
  auto [ok, json] = h.scan();
  EXPECT_TRUE(ok) << json;
  EXPECT_EQ(json, "[]");
  EXPECT_EQ(h.sink.payloads, std::vector<std::string>{R"({"done":0,"total":0,"current":""})"});
  EXPECT_TRUE(h.state->library_songs.copy().empty());
  EXPECT_EQ(testing::read_file(h.dir / "data/library.json"), "[]");

  testing::write_file(h.dir / "lib/Song/song.ini", "[song]\nname = Fresh\n");
  h.state->app_settings.with(
      [&](core::Settings& s) { s.library_paths = {(h.dir / "lib").string()}; });
  auto [ok2, json2] = h.scan();
  EXPECT_TRUE(ok2);
  auto songs = h.state->library_songs.copy();
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0].name, "Fresh");
  // The answer is the serialized new list, and the store parses back to the same list.
  EXPECT_EQ(json2, core::serialize_song_list(songs));
  auto stored = core::parse_song_list_document(testing::read_file(h.dir / "data/library.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, songs);
}

TEST(ScanLibraryCommand, StoreWrittenWhileReadingIsTheWholeList) {
  Harness h;
  // Songs, containers and files that give no song, in one tree.
  for (int i = 0; i < 40; ++i) {
    auto folder =
        h.dir / "lib" / ("Artist " + std::to_string(i % 3)) / ("Song " + std::to_string(i));
    testing::write_file(folder / "song.ini", "[song]\nname = Song " + std::to_string(i) + "\n");
    testing::write_file(folder / "notes.chart", "[Song]\n{\n}\n" + std::string(i * 10, 'x'));
    // Every fourth song adds a loose file at the top of lib; these files add no songs.
    if (i % 4 == 0)
      testing::write_file(h.dir / "lib" / ("noise" + std::to_string(i)), "not a package");
  }
  h.state->app_settings.with(
      [&](core::Settings& s) { s.library_paths = {(h.dir / "lib").string()}; });
  auto [ok, json] = h.scan();
  ASSERT_TRUE(ok) << json;
  auto songs = h.state->library_songs.copy();
  EXPECT_EQ(songs.size(), 40u);
  EXPECT_EQ(json, core::serialize_song_list(songs));
  // The store is written in pretty form, unlike the compact answer.
  EXPECT_EQ(testing::read_file(h.dir / "data/library.json"), core::pretty_song_list(songs));
  // Only library.json remains in data, so the write leaves no other file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.dir / "data"), {}), 1);

  // A store that cannot be written fails the command with a text naming it; the list is new.
  std::filesystem::remove(h.dir / "data/library.json");
  // A folder at the store's path makes the write fail.
  std::filesystem::create_directories(h.dir / "data/library.json");
  std::filesystem::remove_all(h.dir / "lib/Artist 0");
  auto [failed_ok, message] = h.scan();
  EXPECT_FALSE(failed_ok);
  EXPECT_EQ(message, core::json::quote((h.dir / "data/library.json").string() +
                                       " is a folder; move it away and restart"));
  // Artist 0 held i = 0, 3, ..., 39, which is 14 songs, so 26 remain: the list is replaced even
  // though the store write failed.
  EXPECT_EQ(h.state->library_songs.copy().size(), 26u);
}

TEST(ScanLibraryCommand, LibraryFoldersWithANulOrRelativeAreRefusedAndTheScanAnswers) {
  Harness h;
  core::register_state_commands(h.dispatcher);
  testing::write_file(h.dir / "lib/Song/song.ini", "[song]\nname = Kept\n");
  const std::string lib = core::json::quote((h.dir / "lib").string());
  auto set = [&](const std::string& paths) {
    return tarravel::testing::dispatch_and_wait(h.dispatcher, "set_library_paths",
                                                R"({"paths":[)" + paths + "]}");
  };
  // A valid path is set first, so each refused set can be seen to change nothing.
  ASSERT_TRUE(set(lib).first);
  struct Case {
    std::string paths;
    const char* refusal;
  } cases[] = {
      {lib + R"(,")" + (h.dir / "lib").string() + R"(\u0000x")",
       "The library folder contains a NUL character"},
      {R"("\u0000")", "The library folder contains a NUL character"},
      {R"("lib")", "The library folder must be an absolute path"},
      {R"("")", "The library folder must be an absolute path"},
  };
  for (const auto& c : cases) {
    // One bad entry refuses the whole list, and the refusal comes back as a JSON string.
    EXPECT_EQ(set(c.paths), std::make_pair(false, core::json::quote(c.refusal))) << c.paths;
  }
  // Nothing changed, and the scan answers at once (generously bounded) with the one song.
  EXPECT_EQ(h.state->app_settings.copy().library_paths,
            std::vector<std::string>{(h.dir / "lib").string()});
  // Runs on another thread so a scan that hangs fails the ten-second wait.
  auto answer = std::async(std::launch::async, [&] { return h.scan(); });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [ok, json] = answer.get();
  EXPECT_TRUE(ok) << json;
  ASSERT_EQ(h.state->library_songs.copy().size(), 1u);
  EXPECT_EQ(h.state->library_songs.copy()[0].name, "Kept");
}

TEST(ScanLibraryCommand, NamesThatAreNotUtf8KeepTheirOwnPathIdAndArt) {
  Harness h;
  // Three names that lossy text would make one, and a Latin-1 name from a Windows archive.
  const std::vector<std::string> names = {"Song\xff", "Song\xfe", "Song\xef\xbf\xbd", "Caf\xe9"};
  for (const auto& name : names) {
    testing::write_file(h.dir / "lib" / name / "song.ini", "[song]\nartist = A\n");
    testing::write_file(h.dir / "lib" / name / "album.png", "art of " + name);
  }
  h.state->app_settings.with(
      [&](core::Settings& s) { s.library_paths = {(h.dir / "lib").string()}; });
  auto [ok, json] = h.scan();
  ASSERT_TRUE(ok) << json;
  auto songs = h.state->library_songs.copy();
  ASSERT_EQ(songs.size(), names.size());
  std::set<std::string> paths, ids;
  for (const auto& song : songs) {
    paths.insert(song.path);
    ids.insert(song.id);
    // The path text must map back to the real folder, byte for byte.
    const auto folder = core::path_from_utf8(song.path);
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << song.path;
    const std::string name = folder.filename().native();
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << song.path;
    // The answer carries the same text, and the art asked by it is the folder's own.
    EXPECT_NE(json.find(core::json::quote(song.path)), std::string::npos);
    auto [art_ok, art] = tarravel::testing::dispatch_and_wait(
        h.dispatcher, "get_album_art", R"({"path":)" + core::json::quote(song.path) + "}");
    EXPECT_TRUE(art_ok);
    // Album art asked for by the path text is this folder's own file.
    EXPECT_EQ(art, core::json::quote(make_data_url("image/png", "art of " + name))) << song.path;
  }
  EXPECT_EQ(paths.size(), names.size());
  // Each folder keeps its own path and id, with none merged.
  EXPECT_EQ(ids.size(), names.size());
  // The store keeps the texts, and they read back to the same folders.
  auto stored = core::parse_song_list_document(testing::read_file(h.dir / "data/library.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, songs);
  // The Latin-1 byte does not become a replacement character: its path text is the parent's text
  // plus the sequence spelled out here.
  EXPECT_EQ(core::path_to_utf8(h.dir / "lib" / "Caf\xe9"),
            core::path_to_utf8(h.dir / "lib") + "/Caf\xf3\xb0\x83\xa9");
  // That same path text serves as a song id.
  EXPECT_NE(ids.count(core::path_to_utf8(h.dir / "lib" / "Caf\xe9")), 0u);
}

}  // namespace
}  // namespace tarravel::library
