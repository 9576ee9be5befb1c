// The state commands end to end through the dispatcher on a temporary data folder.
#include <gtest/gtest.h>

#include "core/json.h"
#include "unit/core/core_fixture.h"

namespace tarravel::core {
namespace {

using testing::read_file;
using testing::write_file;

class StateCommands : public testing::CoreFixture {};

// Nothing is written until a setter runs, so a first get_settings answers the defaults and leaves
// no settings file behind.
TEST_F(StateCommands, SettersAnswerTheSettingsAndRewriteTheFile) {
  EXPECT_EQ(call("get_settings").json,
            R"({"libraryPaths":[],"downloadPath":null,"previewVolume":1.0})");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.json"));

  // The list is stored as given, with its order and duplicates kept.
  auto paths = call("set_library_paths", R"({"paths":["/a","/b","/a"]})");
  ASSERT_TRUE(paths.ok) << paths.json;
  EXPECT_EQ(paths.json,
            R"({"libraryPaths":["/a","/b","/a"],"downloadPath":null,"previewVolume":1.0})");

  // Volumes are kept between 0 and 1: 1.7 becomes 1.0, -0.2 becomes 0.0, and 1e39, beyond float
  // range, is stored as 1.0.
  struct Volume {
    const char* arg;
    const char* stored;
  } volumes[] = {{"1.7", "1.0"}, {"-0.2", "0.0"}, {"0.25", "0.25"}, {"1e39", "1.0"}, {"0", "0.0"}};
  for (const auto& v : volumes) {
    auto answer = call("set_preview_volume", std::string(R"({"volume":)") + v.arg + "}");
    ASSERT_TRUE(answer.ok) << answer.json;
    // Only the volume's tail is checked, since each answer also carries the earlier settings.
    EXPECT_NE(answer.json.find(std::string("\"previewVolume\":") + v.stored + "}"),
              std::string::npos)
        << v.arg << " -> " << answer.json;
  }

  // A folder named by blanks is stored as it is.
  EXPECT_EQ(call("set_download_path", R"({"path":"/  "})").json,
            R"({"libraryPaths":["/a","/b","/a"],"downloadPath":"/  ","previewVolume":0.0})");
  // An empty path clears the download folder back to null.
  EXPECT_EQ(call("set_download_path", R"({"path":""})").json,
            R"({"libraryPaths":["/a","/b","/a"],"downloadPath":null,"previewVolume":0.0})");
  // The file holds the settings pretty-printed with two-space indents and no trailing newline.
  EXPECT_EQ(read_file(data_dir() / "settings.json"),
            "{\n  \"libraryPaths\": [\n    \"/a\",\n    \"/b\",\n    \"/a\"\n  ],\n"
            "  \"downloadPath\": null,\n  \"previewVolume\": 0.0\n}");

  // load rebuilds the dispatcher from the files on disk.
  load();  // a restart reads back what was written
  EXPECT_EQ(call("get_settings").json,
            R"({"libraryPaths":["/a","/b","/a"],"downloadPath":null,"previewVolume":0.0})");
}

// A setter whose save fails answers the error but keeps the new value in memory, so later reads
// still see it.
TEST_F(StateCommands, AFailedSaveAnswersTheSystemTextAndKeepsTheChange) {
  // As root a read-only file is still writable, so a folder in its place makes the write fail.
  if (::geteuid() == 0) {
    std::filesystem::create_directories(data_dir() / "settings.json");
  } else {
    write_file(data_dir() / "settings.json", "{}");
    // With only owner-read set, the rewrite is refused with the system's permission text.
    std::filesystem::permissions(data_dir() / "settings.json", std::filesystem::perms::owner_read);
  }
  auto answer = call("set_library_paths", R"({"paths":["/kept"]})");
  EXPECT_FALSE(answer.ok);
  const std::string in_the_way =
      (data_dir() / "settings.json").string() + " is a folder; move it away and restart";
  // The answer is the quoted text: the folder-in-the-way message as root, the OS permission
  // message otherwise.
  EXPECT_EQ(answer.json,
            json::quote(::geteuid() == 0 ? in_the_way : "Permission denied (os error 13)"));
  EXPECT_EQ(call("get_settings").json,
            R"({"libraryPaths":["/kept"],"downloadPath":null,"previewVolume":1.0})");

  std::filesystem::create_directories(data_dir() / "setlists.json");
  auto saved = call("save_setlists", R"({"setlists":[{"id":"a","name":"A"}]})");
  EXPECT_FALSE(saved.ok);
  // The unsaved setlist is still served, with its missing songIds filled in as an empty list.
  EXPECT_EQ(call("get_setlists").json, R"([{"id":"a","name":"A","songIds":[]}])");
}

TEST_F(StateCommands, StoreNoticesAreToldOnce) {
  EXPECT_EQ(call("take_store_notices").json, "[]");  // a first start is no news
  // The repeated id a and the second entry's missing name make the file unreadable; whatever load
  // prints to stderr is captured and dropped so the test output stays quiet.
  write_file(data_dir() / "setlists.json", R"([{"id":"a","name":"A"},{"id":"a"}])");
  ::testing::internal::CaptureStderr();
  load();
  (void)::testing::internal::GetCapturedStderr();
  auto told = call("take_store_notices");
  ASSERT_TRUE(told.ok);
  // The notice ends with the name the old file was set aside under, so only its fixed prefix is
  // compared.
  EXPECT_TRUE(told.json.starts_with(
      R"(["Your setlists could not be read and start empty; the old ones are in the file kept )"
      R"(as:\n)" +
      (data_dir() / "setlists.json.unreadable-").native()))
      << told.json;
  // Taking the notices empties them, so a second take answers an empty list.
  EXPECT_EQ(call("take_store_notices").json, "[]");
}

TEST_F(StateCommands, SaveSetlistsReplacesWholeOrNotAtAll) {
  // Setlists are stored normalised: keys inside rules are sorted at every depth, a null rules is
  // dropped, a missing songIds becomes an empty list, and duplicate song ids stay.
  auto first = call(
      "save_setlists",
      R"({"setlists":[{"id":"a","name":"A","songIds":["x","x"],"rules":{"z":1,"a":[{"d":1,"c":2}]}},)"
      R"({"id":"b","name":"B","rules":null}]})");
  ASSERT_TRUE(first.ok) << first.json;
  // A successful save answers null, not the stored list.
  EXPECT_EQ(first.json, "null");
  const std::string stored =
      R"([{"id":"a","name":"A","songIds":["x","x"],"rules":{"a":[{"c":2,"d":1}],"z":1}},)"
      R"({"id":"b","name":"B","songIds":[]}])";
  EXPECT_EQ(call("get_setlists").json, stored);
  const std::string file = read_file(data_dir() / "setlists.json");

  // One bad entry rejects the whole call: neither the setlists in memory nor the file on disk
  // change, byte for byte.
  auto bad = call("save_setlists", R"({"setlists":[{"id":"c","name":"C"},{"id":"d"}]})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(
      bad.json,
      json::quote("invalid args `setlists` for command `save_setlists`: missing field `name`"));
  EXPECT_EQ(call("get_setlists").json, stored);
  EXPECT_EQ(read_file(data_dir() / "setlists.json"), file);

  ASSERT_TRUE(call("save_setlists", R"({"setlists":[]})").ok);
  // An empty list is written as [].
  EXPECT_EQ(read_file(data_dir() / "setlists.json"), "[]");
}

// Songs come back in the order they were stored, /z, /a, /m, not sorted by path or id.
TEST_F(StateCommands, CachedSongsComeBackInStoredOrder) {
  std::vector<Song> songs(3);
  songs[0].id = songs[0].path = "/z";
  songs[1].id = songs[1].path = "/a";
  songs[2].id = songs[2].path = "/m";
  write_file(data_dir() / "library.json", pretty_song_list(songs));
  load();
  EXPECT_EQ(call("get_cached_songs").json, serialize_song_list(songs));
}

TEST_F(StateCommands, DownloadedMd5sDropRecordsWhosePathIsGone) {
  auto present = root_ / "present";
  std::filesystem::create_directories(present);
  // Only records at a missing path are dropped: the deleted folder and the unmounted media path.
  // Repeated md5s and the empty md5 stay.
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
  // Erasing index 4 before index 1 keeps the second index pointing at the intended record.
  records.erase(records.begin() + 4);
  records.erase(records.begin() + 1);
  // Dropped records are also removed from the file on disk.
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
  // Missing paths come back in request order with repeats kept; a folder and a file both count as
  // present.
  EXPECT_EQ(answer.json, "[" + quoted("gone") + "," + quoted("gone") + "]");
  EXPECT_EQ(call("missing_paths", R"({"paths":[]})").json, "[]");
}

}  // namespace
}  // namespace tarravel::core
