// The state and system commands end to end through the dispatcher on a temporary data folder.
#include <gtest/gtest.h>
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
  XdgDataHome() {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
  }
  testing::TempDir dir;
};
const XdgDataHome kXdg;
const std::filesystem::path& kXdgDataHome = kXdg.dir.path();

class StateCommands : public testing::CoreFixture {};

TEST_F(StateCommands, SettersAnswerTheSettingsAndRewriteTheFile) {
  EXPECT_EQ(call("get_settings").json,
            R"({"libraryPaths":[],"downloadPath":null,"previewVolume":1.0})");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.json"));

  auto paths = call("set_library_paths", R"({"paths":["/a","/b","/a",""]})");
  ASSERT_TRUE(paths.ok) << paths.json;
  EXPECT_EQ(paths.json,
            R"({"libraryPaths":["/a","/b","/a",""],"downloadPath":null,"previewVolume":1.0})");

  struct Volume {
    const char* arg;
    const char* stored;
  } volumes[] = {{"1.7", "1.0"}, {"-0.2", "0.0"}, {"0.25", "0.25"}, {"1e39", "1.0"}, {"0", "0.0"}};
  for (const auto& v : volumes) {
    auto answer = call("set_preview_volume", std::string(R"({"volume":)") + v.arg + "}");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_NE(answer.json.find(std::string("\"previewVolume\":") + v.stored + "}"),
              std::string::npos)
        << v.arg << " -> " << answer.json;
  }

  EXPECT_EQ(call("set_download_path", R"({"path":"  "})").json,
            R"({"libraryPaths":["/a","/b","/a",""],"downloadPath":"  ","previewVolume":0.0})");
  EXPECT_EQ(call("set_download_path", R"({"path":""})").json,
            R"({"libraryPaths":["/a","/b","/a",""],"downloadPath":null,"previewVolume":0.0})");
  EXPECT_EQ(read_file(data_dir() / "settings.json"),
            "{\n  \"libraryPaths\": [\n    \"/a\",\n    \"/b\",\n    \"/a\",\n    \"\"\n  ],\n"
            "  \"downloadPath\": null,\n  \"previewVolume\": 0.0\n}");

  load();  // a restart reads back what was written
  EXPECT_EQ(call("get_settings").json,
            R"({"libraryPaths":["/a","/b","/a",""],"downloadPath":null,"previewVolume":0.0})");
}

TEST_F(StateCommands, AFailedSaveAnswersTheSystemTextAndKeepsTheChange) {
  // As root a read-only file is still writable, so a folder in its place makes the write fail.
  if (::geteuid() == 0) {
    std::filesystem::create_directories(data_dir() / "settings.json");
  } else {
    write_file(data_dir() / "settings.json", "{}");
    std::filesystem::permissions(data_dir() / "settings.json", std::filesystem::perms::owner_read);
  }
  auto answer = call("set_library_paths", R"({"paths":["/kept"]})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote(::geteuid() == 0 ? "Is a directory (os error 21)"
                                                      : "Permission denied (os error 13)"));
  EXPECT_EQ(call("get_settings").json,
            R"({"libraryPaths":["/kept"],"downloadPath":null,"previewVolume":1.0})");

  std::filesystem::create_directories(data_dir() / "setlists.json");
  auto saved = call("save_setlists", R"({"setlists":[{"id":"a","name":"A"}]})");
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(call("get_setlists").json, R"([{"id":"a","name":"A","songIds":[]}])");
}

TEST_F(StateCommands, StoreNoticesAreToldOnce) {
  EXPECT_EQ(call("take_store_notices").json, "[]");  // a first start is no news
  write_file(data_dir() / "setlists.json", R"([{"id":"a","name":"A"},{"id":"a"}])");
  ::testing::internal::CaptureStderr();
  load();
  (void)::testing::internal::GetCapturedStderr();
  auto told = call("take_store_notices");
  ASSERT_TRUE(told.ok);
  EXPECT_TRUE(told.json.starts_with(R"(["Your setlists could not be read; the file was kept as )" +
                                    (data_dir() / "setlists.json.unreadable-").native()))
      << told.json;
  EXPECT_EQ(call("take_store_notices").json, "[]");
}

TEST_F(StateCommands, SaveSetlistsReplacesWholeOrNotAtAll) {
  auto first = call(
      "save_setlists",
      R"({"setlists":[{"id":"a","name":"A","songIds":["x","x"],"rules":{"z":1,"a":[{"d":1,"c":2}]}},)"
      R"({"id":"b","name":"B","rules":null}]})");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "null");
  const std::string stored =
      R"([{"id":"a","name":"A","songIds":["x","x"],"rules":{"a":[{"c":2,"d":1}],"z":1}},)"
      R"({"id":"b","name":"B","songIds":[]}])";
  EXPECT_EQ(call("get_setlists").json, stored);
  const std::string file = read_file(data_dir() / "setlists.json");

  auto bad = call("save_setlists", R"({"setlists":[{"id":"c","name":"C"},{"id":"d"}]})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(
      bad.json,
      json::quote("invalid args `setlists` for command `save_setlists`: missing field `name`"));
  EXPECT_EQ(call("get_setlists").json, stored);
  EXPECT_EQ(read_file(data_dir() / "setlists.json"), file);

  ASSERT_TRUE(call("save_setlists", R"({"setlists":[]})").ok);
  EXPECT_EQ(read_file(data_dir() / "setlists.json"), "[]");
}

TEST_F(StateCommands, CachedSongsComeBackInStoredOrder) {
  std::vector<Song> songs(3);
  songs[0].id = "/z";
  songs[1].id = "/a";
  songs[2].id = "/m";
  write_file(data_dir() / "library.json", pretty_song_list(songs));
  load();
  EXPECT_EQ(call("get_cached_songs").json, serialize_song_list(songs));
}

TEST_F(StateCommands, DownloadedMd5sDropRecordsWhosePathIsGone) {
  auto present = root_ / "present";
  std::filesystem::create_directories(present);
  std::vector<DownloadRecord> records = {
      {"m1", present.string(), "u", "chorus", "a.zip"},
      {"gone", (root_ / "deleted").string(), "u", "chorus", "b.zip"},
      {"m1", present.string(), "u", "chorus", "c.zip"},
      {"", present.string(), "u", "rhythmverse", "d.zip"},
      {"offline", "/media/not-connected/x", "u", "chorus", "e.zip"},
  };
  write_file(data_dir() / "downloads.json", pretty_download_list(records));
  load();
  EXPECT_EQ(call("get_downloaded_md5s").json, R"(["m1","m1",""])");
  records.erase(records.begin() + 4);
  records.erase(records.begin() + 1);
  EXPECT_EQ(read_file(data_dir() / "downloads.json"), pretty_download_list(records));

  // Nothing dropped: the file is left alone.
  write_file(data_dir() / "downloads.json", pretty_download_list(records) + "\n");
  EXPECT_EQ(call("get_downloaded_md5s").json, R"(["m1","m1",""])");
  EXPECT_EQ(read_file(data_dir() / "downloads.json"), pretty_download_list(records) + "\n");
}

TEST_F(StateCommands, MissingPathsNameWhatIsNotOnDisk) {
  std::filesystem::create_directories(root_ / "folder");
  write_file(root_ / "song.sng", "SNGPKG");
  auto quoted = [&](const char* name) { return json::quote((root_ / name).string()); };
  auto answer = call("missing_paths", "{\"paths\":[" + quoted("folder") + "," + quoted("gone") +
                                          "," + quoted("song.sng") + "," + quoted("gone") + "]}");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "[" + quoted("gone") + "," + quoted("gone") + "]");
  EXPECT_EQ(call("missing_paths", R"({"paths":[]})").json, "[]");
}

class SystemCommands : public testing::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // A stand-in for the desktop's opener that records the arguments it was given.
    bin_ = root_ / "bin";
    std::filesystem::create_directories(bin_);
    log_ = root_ / "opened.txt";
    write_file(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + log_.string() +
                                      ".tmp'\nmv '" + log_.string() + ".tmp' '" + log_.string() +
                                      "'\n");
    std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    CoreFixture::TearDown();
  }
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

  std::vector<Song> songs(4);
  songs[0].id = songs[0].path = folder;
  songs[1].id = pack + "|one";
  songs[1].path = pack;
  songs[2].id = pack + "|two";
  songs[2].path = pack;
  songs[3].id = songs[3].path = "/other";
  state().library_songs.replace(songs);
  state().saved_setlists.replace(
      {Setlist{"s", "S", {folder, pack + "|one", "/other", folder}, {}}});
  state().download_history.replace({DownloadRecord{"m", folder, "u", "chorus", "f"},
                                    DownloadRecord{"n", "/other", "u", "chorus", "g"}});

  auto deleted =
      call("delete_song", json::canonical(*json::parse("{\"path\":" + json::quote(folder) + "}")));
  ASSERT_TRUE(deleted.ok) << deleted.json;
  EXPECT_EQ(deleted.json, "null");
  EXPECT_FALSE(std::filesystem::exists(lib / "Song A"));
  EXPECT_TRUE(std::filesystem::exists(kXdgDataHome / "Trash" / "files" / "Song A"));
  EXPECT_EQ(state().library_songs.copy().size(), 3u);
  EXPECT_EQ(state().saved_setlists.copy()[0].song_ids,
            (std::vector<std::string>{pack + "|one", "/other"}));
  EXPECT_EQ(state().download_history.copy().size(), 1u);
  for (const char* file : {"library.json", "setlists.json", "downloads.json"}) {
    EXPECT_TRUE(std::filesystem::exists(data_dir() / file)) << file;
  }

  ASSERT_TRUE(call("delete_song", "{\"path\":" + json::quote(pack) + "}").ok);
  auto left = state().library_songs.copy();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "/other");
  EXPECT_EQ(state().saved_setlists.copy()[0].song_ids.size(), 2u);  // package entries stay

  const std::string before = read_file(data_dir() / "library.json");
  auto missing = call("delete_song", "{\"path\":" + json::quote(folder) + "}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json.rfind("\"Could not delete: ", 0), 0u) << missing.json;
  EXPECT_GT(missing.json.size(), std::string("\"Could not delete: \"").size());
  EXPECT_FALSE(call("delete_song", R"({"path":""})").ok);
  EXPECT_EQ(read_file(data_dir() / "library.json"), before);
  std::filesystem::remove_all(lib);
}

// Deletes sent together, as the page's bulk delete sends them: each answer comes only once
// all three stores on disk have lost its song.
TEST_F(SystemCommands, ConcurrentDeletesAnswerAfterTheirChangeIsOnDisk) {
  auto lib = kXdgDataHome / ("bulk-" + std::to_string(::getpid()));
  constexpr int kSongs = 40;
  std::vector<std::string> paths;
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
    ASSERT_TRUE(dispatcher_->dispatch_command(std::move(c)));
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        answered.wait_for(lock, std::chrono::minutes(1), [&] { return answers == kSongs; }));
  }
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
  EXPECT_EQ(answer.json, json::quote("Could not delete: Invalid argument (os error 22)"));
  EXPECT_TRUE(std::filesystem::exists(keep));
  EXPECT_EQ(state().library_songs.copy().size(), 1u);
  std::filesystem::remove_all(keep);
}

TEST_F(SystemCommands, DeleteSongStopsAtTheFirstFailedSave) {
  auto item = kXdgDataHome / ("item-" + std::to_string(::getpid()));
  write_file(item, "x");
  Song song;
  song.id = song.path = item.string();
  state().library_songs.replace({song});
  state().download_history.replace({DownloadRecord{"m", item.string(), "u", "s", "f"}});
  std::filesystem::create_directories(data_dir() / "setlists.json");
  auto answer = call("delete_song", "{\"path\":" + json::quote(item.string()) + "}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote("Is a directory (os error 21)"));
  EXPECT_TRUE(state().library_songs.copy().empty());
  EXPECT_EQ(state().download_history.copy().size(), 1u);  // the step after the failure did not run
}

TEST_F(SystemCommands, OpenersGetOneWholeArgument) {
  write_file(root_ / "song.sng", "SNGPKG");
  struct Case {
    const char* command;
    std::string args;
    std::string opened;  // empty: the command fails with `error`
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
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    if (c.opened.empty()) {
      EXPECT_FALSE(answer.ok) << c.args;
      EXPECT_EQ(answer.json, json::quote(c.error)) << c.args;
    } else {
      ASSERT_TRUE(answer.ok) << c.args << ": " << answer.json;
      EXPECT_EQ(answer.json, "null");
      EXPECT_EQ(opened(), c.opened) << c.args;
    }
  }
}

}  // namespace
}  // namespace tarravel::core
