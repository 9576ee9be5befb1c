#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "core/dispatcher.h"
#include "core/json.h"
#include "library/library_commands.h"
#include "support/builders.h"
#include "support/dispatch_call.h"

namespace tarravel::library {
namespace {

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
  core::Dispatcher dispatcher{runtime, sink, *core::loopback_service_config("{}")};
  core::AppState* state = nullptr;

  Harness() {
    auto owned = std::make_unique<core::AppState>();
    owned->data_dir = dir / "data";
    std::filesystem::create_directories(owned->data_dir);
    state = owned.get();
    dispatcher.set_state(std::move(owned));
    register_library_commands(dispatcher);
  }

  std::pair<bool, std::string> scan() {
    return tarravel::testing::dispatch_and_wait(dispatcher, "scan_library");
  }
};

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
  EXPECT_EQ(testing::read_file(h.dir / "data/library.json"), core::pretty_song_list(songs));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.dir / "data"), {}), 1);

  // A store that cannot be written fails the command with a text naming it; the list is new.
  std::filesystem::remove(h.dir / "data/library.json");
  std::filesystem::create_directories(h.dir / "data/library.json");
  std::filesystem::remove_all(h.dir / "lib/Artist 0");
  auto [failed_ok, message] = h.scan();
  EXPECT_FALSE(failed_ok);
  EXPECT_EQ(message, core::json::quote((h.dir / "data/library.json").string() +
                                       " is a folder; move it away and restart"));
  EXPECT_EQ(h.state->library_songs.copy().size(), 26u);
}

}  // namespace
}  // namespace tarravel::library
