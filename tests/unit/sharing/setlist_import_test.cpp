/*
 * Tests importing a .setlistx package. Fake song sources stand in for installing and downloading,
 * and their calls are recorded. The tests cover refusing bad, oversized or non-regular input and
 * unusable destinations before anything is installed. A full import is traced song by song through
 * bundles, links and failures into library, history, setlist, stores and progress events. Imported
 * setlist ids are also tested.
 */
#include "sharing/setlist_import.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/text.h"
#include "sharing/setlist_package.h"
#include "support/fifo_guard.h"
#include "support/recording_sink.h"
#include "support/test_support.h"

namespace tarravel::sharing {
namespace {

namespace fs = std::filesystem;
using testing::list_files;
using testing::make_zip;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A song whose data travels in the package under `bundle`, with no link.
ShareSong carried(std::string name, std::string bundle, std::string file_name,
                  std::string hash = "") {
  return {name, "Artist", "Album", "Charter", hash, "", "", file_name, bundle};
}
// A song fetched from `url`, with a source and no bundle.
ShareSong linked(std::string name, std::string url, std::string source, std::string file_name) {
  return {name, "Artist", "Album", "Charter", "", url, source, file_name, ""};
}

// Bundles come first, then setlist.json at the root of the zip.
std::string package_of(const ShareSetlist& manifest,
                       std::vector<std::pair<std::string, std::string>> bundles) {
  std::vector<testing::ZipItem> items;
  for (auto& [name, data] : bundles) items.push_back({name, data});
  items.push_back({"setlist.json", write_share_setlist(manifest)});
  return make_zip(items);
}

// Installs by the bytes' meaning, records every call, and names songs uniquely like the real
// routine would.
struct FakeSources {
  struct Call {
    std::string bytes;
    std::string name;
  };
  // One record per install call, with the bytes read and the name given.
  std::vector<Call> installs;
  std::vector<std::string> downloads;
  // Only URLs in this map can be downloaded. Any other download returns nullopt.
  std::map<std::string, std::string> served;  // url -> body
  // Shared by all installs, so song names are unique within one import.
  int counter = 0;

  // The budget each install was given, null for downloaded songs.
  std::vector<archive::UnpackBudget*> budgets;

  SongSources make() {
    SongSources s;
    s.install = [this](const fs::path& file, std::string_view name, const fs::path& dest,
                       archive::UnpackBudget* budget,
                       std::vector<fs::path>&) -> Result<acquisition::InstalledDownload> {
      // The install takes the file over, as the real one does.
      const std::string bytes = read_file(file);
      // Removing the file means any partial download still in dest afterwards was left by the
      // import itself.
      fs::remove(file);
      installs.push_back({bytes, std::string(name)});
      budgets.push_back(budget);
      // "fail" gives an error, "none" no songs, "multi" three songs and anything else one song.
      // Hashes are "hash0" up to "hash2" by position within a single install.
      if (bytes == "fail") return fail("Bad zip: broken");
      if (bytes == "none") return acquisition::InstalledDownload{};
      acquisition::InstalledDownload out;
      int n = bytes == "multi" ? 3 : 1;
      for (int i = 0; i < n; ++i) {
        core::Song song;
        song.path = (dest / (std::string(name) + "-" + std::to_string(++counter))).string();
        song.id = song.path;
        song.name = std::string(name);
        song.hash = "hash" + std::to_string(i);
        out.songs.push_back(song);
      }
      return out;
    };
    s.download = [this](const ShareSong& song, const fs::path& dest) -> std::optional<fs::path> {
      downloads.push_back(song.download_url);
      auto it = served.find(song.download_url);
      if (it == served.end()) return std::nullopt;
      // The body is written where the import expects its partial file, and that path is returned.
      const fs::path partial = partial_file_name(dest, song, 1);
      write_file(partial, it->second);
      return partial;
    };
    return s;
  }
};

struct ImportFixture : ::testing::Test {
  TempDir dir;
  core::AppState state;
  testing::RecordingSink events;
  FakeSources fake;
  fs::path dest;

  // Only the data folder exists. dest is left for the import to create.
  void SetUp() override {
    state.data_dir = dir / "data";
    fs::create_directories(state.data_dir);
    dest = dir / "library/imports";
  }
  Result<ImportResult> run(const std::string& package_bytes) {
    write_file(dir / "in.setlistx", package_bytes);
    // Writes the package to in.setlistx, so each run replaces the previous package.
    return run_file(dir / "in.setlistx");
  }
  Result<ImportResult> run_file(const fs::path& src) {
    // Every import gets the fake sources, so no real client is contacted.
    return import_setlist(state, events, src.string(), dest.string(),
                          [this]() -> Result<SongSources> { return fake.make(); });
  }
};

TEST_F(ImportFixture, RefusesBadPackagesBeforeInstallingAnything) {
  ShareSetlist good{1, "S", {carried("A", "songs/0.zip", "a")}};
  struct Case {
    std::string label;
    std::string bytes;
    std::string error;
  };
  // Each case is a label, the package bytes and the start of the expected error.
  const Case cases[] = {
      {"not a zip", "hello", "Not a valid .setlistx file"},
      {"no manifest", make_zip({{"songs/0.zip", "x"}}), "Not a valid .setlistx file"},
      {"manifest in a folder", make_zip({{"x/setlist.json", write_share_setlist(good)}}),
       "Not a valid .setlistx file"},
      {"bad json", make_zip({{"setlist.json", "{nope"}}), "Bad setlist.json: "},
      {"wrong type", make_zip({{"setlist.json", R"({"version":1,"name":5,"songs":[]})"}}),
       "Bad setlist.json: invalid type"},
  };
  for (const auto& c : cases) {
    auto result = run(c.bytes);
    ASSERT_FALSE(result) << c.label;
    // rfind at position 0 tests that the error starts with the expected text. This matters for
    // JSON errors whose detail varies.
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << c.label << ": " << result.error();
  }
  auto unreadable = run_file(dir / "missing.setlistx");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Cannot read file: No such file or directory (os error 2)");

  // A file at dir/library stops dest from being created.
  write_file(dir / "library", "a file where the folder should be");
  auto blocked = run(package_of(good, {{"songs/0.zip", "x"}}));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Cannot write to folder: Not a directory (os error 20)");

  // Every refusal left nothing installed, saved or written.
  EXPECT_TRUE(fake.installs.empty());
  EXPECT_TRUE(state.saved_setlists.copy().empty());
  EXPECT_FALSE(fs::exists(state.data_dir / "library.json"));
  EXPECT_FALSE(fs::exists(state.data_dir / "setlists.json"));
}

// What a package may carry is bounded, and a package past a bound installs nothing.
TEST_F(ImportFixture, RefusesOversizedManifestsNamesAndSongListsBeforeInstalling) {
  // Spaces after the JSON change its size without changing its meaning, so the size can be set to
  // the byte.
  auto with_padding = [](std::size_t spaces) {
    return R"({"version":1,"name":"S","songs":[{"name":"A","artist":"","album":"","charter":"",)"
           R"("hash":"","bundle":"songs/0.zip","fileName":"a"}]})" +
           std::string(spaces, ' ');
  };
  const std::string base = with_padding(0);
  ShareSetlist long_name{1, std::string(1001, 'n'), {carried("A", "songs/0.zip", "a")}};
  ShareSetlist many{1, "Many", {}};
  for (int i = 0; i < 10001; ++i) many.songs.push_back(carried("A", "songs/0.zip", "a"));
  struct Case {
    std::string label;
    std::string manifest;
    std::string error;
  };
  // Each case breaks one bound by one: 16 MiB + 1 bytes, 1001 characters, 10001 songs.
  const Case cases[] = {
      {"manifest above 16 MiB", with_padding((16u << 20) + 1 - base.size()),
       "Bad setlist.json: it is larger than 16 MiB"},
      {"name of 1001 characters", write_share_setlist(long_name),
       "Bad setlist.json: the setlist name is longer than 1000 characters"},
      {"10001 songs", write_share_setlist(many),
       "Bad setlist.json: it lists more than 10000 songs"},
  };
  for (const auto& c : cases) {
    auto result = run(make_zip({{"songs/0.zip", "x"}, {"setlist.json", c.manifest}}));
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error(), c.error) << c.label;
  }
  EXPECT_TRUE(fake.installs.empty());
  EXPECT_TRUE(state.saved_setlists.copy().empty());
  EXPECT_FALSE(fs::exists(dest));

  // At the bounds: exactly 16 MiB, 1000 characters of two bytes each.
  ShareSetlist wide{1, "", {carried("A", "songs/0.zip", "a")}};
  // 1000 two-byte characters are 2000 bytes, yet the name is accepted, so the bound counts
  // characters, not bytes.
  for (int i = 0; i < 1000; ++i) wide.name += "\xC3\xA9";
  for (const std::string& manifest :
       {with_padding((16u << 20) - base.size()), write_share_setlist(wide)}) {
    auto result = run(make_zip({{"songs/0.zip", "x"}, {"setlist.json", manifest}}));
    ASSERT_TRUE(result) << result.error();
  }
  // The last accepted import kept the full 1000-character name.
  EXPECT_EQ(state.saved_setlists.copy().back().name, wide.name);
}

TEST_F(ImportFixture, RefusesWhatIsNotARegularFileAtOnce) {
  // A named pipe or a device would hold the command for ever (/dev/zero also fills memory).
  tarravel::testing::make_fifo(dir / "pipe.setlistx");
  fs::create_directories(dir / "folder.setlistx");
  struct Case {
    fs::path src;
    std::string error;
  };
  // A pipe, a device and a folder are each refused with the errno named in the message.
  const Case cases[] = {
      {dir / "pipe.setlistx", "Cannot read file: Invalid argument (os error 22)"},
      {"/dev/zero", "Cannot read file: Invalid argument (os error 22)"},
      {dir / "folder.setlistx", "Cannot read file: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto result = tarravel::testing::without_waiting_on(c.src, [&] { return run_file(c.src); });
    ASSERT_FALSE(result) << c.src;
    EXPECT_EQ(result.error(), c.error) << c.src;
  }
  EXPECT_TRUE(fake.installs.empty());
  EXPECT_TRUE(state.saved_setlists.copy().empty());
}

TEST_F(ImportFixture, RefusesARelativeDestinationBeforeReadingThePackage) {
  ShareSetlist manifest{1, "S", {carried("A", "songs/0.zip", "a")}};
  write_file(dir / "in.setlistx", package_of(manifest, {{"songs/0.zip", "x"}}));
  // "songs" is relative, so it is refused before the package is read.
  auto result = import_setlist(state, events, (dir / "in.setlistx").string(), "songs",
                               []() -> Result<SongSources> { return fail("no client"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The destination folder must be a full path: \"songs\"");
  // No folder named "songs" appears in the working directory.
  EXPECT_FALSE(fs::exists("songs"));
  EXPECT_TRUE(fake.installs.empty());
}

TEST_F(ImportFixture, NeverMakesALibraryFolderThatIsGoneAgain) {
  // `dest` lies in a library folder on a drive that is not connected.
  state.app_settings.replace({{(dir / "library").string()}, std::nullopt, 1.0f});
  ShareSetlist manifest{1, "S", {carried("A", "songs/0.zip", "a")}};
  auto result = run(package_of(manifest, {{"songs/0.zip", "x"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The folder " + (dir / "library").string() + " is not there; is its drive connected?");
  // The missing library folder is not created by the import.
  EXPECT_FALSE(fs::exists(dir / "library"));
  EXPECT_TRUE(fake.installs.empty());
  EXPECT_TRUE(state.saved_setlists.copy().empty());
}

TEST_F(ImportFixture, ClientFailureEndsBeforeAnySong) {
  ShareSetlist manifest{1, "S", {carried("A", "songs/0.zip", "a")}};
  write_file(dir / "in.setlistx", package_of(manifest, {{"songs/0.zip", "x"}}));
  auto result = import_setlist(state, events, (dir / "in.setlistx").string(), dest.string(),
                               []() -> Result<SongSources> { return fail("no client"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no client");
  EXPECT_TRUE(fs::is_directory(dest));  // the folder step comes first
  EXPECT_TRUE(state.library_songs.copy().empty());
}

TEST_F(ImportFixture, InstallsEachSongAndStoresInOrder) {
  // Nine songs with version 7. The expected outcome of each line is traced in the assertions
  // below.
  ShareSetlist manifest{
      7,
      "Road Trip",
      {
          carried("Multi", "songs/0.zip", "Multi", "hash2"),      // picks the matching song
          carried("NoMatch", "songs/1.zip", "NoMatch", "other"),  // falls back to the first
          carried("Again", "songs/0.zip", "Again", "hash0"),      // same bundle: reused
          {"Gone", "A", "B", "C", "", "http://h/gone.zip", "", "gone.zip", "songs/9.zip"},
          linked("Linked", "http://h/linked.zip", "rhythmverse", "linked.zip"),
          linked("Dead link", "http://h/404", "chorus", "dead.zip"),
          carried("Broken", "songs/5.sng", "Broken.sng"),
          carried("Empty", "songs/6.bin", "empty"),
          {"Nothing", "A", "B", "C", "", "", "", "", ""},
      }};
  // Only the linked song is served. The dead link's URL is not in the map.
  fake.served["http://h/linked.zip"] = "single";
  std::string package = package_of(manifest, {{"songs/0.zip", "multi"},
                                              {"songs/1.zip", "multi"},
                                              {"songs/5.sng", "fail"},
                                              {"songs/6.bin", "none"}});
  core::Song old;
  // This old entry has the id the linked install will produce.
  old.id = old.path = (dest / "linked.zip-7").string();  // replaced by the fresh copy
  old.name = "old copy";
  state.library_songs.replace({old});
  // "abc" points at the old copy's path and is dropped. "def" points elsewhere and is kept.
  state.download_history.replace(
      {{"abc", old.path, "u", "s", "f"}, {"def", "/elsewhere", "", "", ""}});

  auto result = run(package);
  ASSERT_TRUE(result) << result.error();

  // Five songs are missing: Gone (bundle absent), Dead link (not served), Broken (install failed),
  // Empty (no songs) and Nothing (no bundle or link).
  EXPECT_EQ(result->missing, 5u);
  // Bundle bytes went to the install routine under the manifest's file names, each bundle once;
  // a bundle that is absent never falls back to its link.
  ASSERT_EQ(fake.installs.size(), 5u);
  EXPECT_EQ(fake.installs[0].name, "Multi");
  EXPECT_EQ(fake.installs[0].bytes, "multi");
  EXPECT_EQ(fake.installs[2].name, "linked.zip");
  EXPECT_EQ(fake.installs[2].bytes, "single");
  // Gone's URL was never tried, because an absent bundle does not fall back to its link.
  EXPECT_EQ(fake.downloads, (std::vector<std::string>{"http://h/linked.zip", "http://h/404"}));
  // Bundles unpack within the import's one budget; a linked song only within its own.
  EXPECT_NE(fake.budgets[0], nullptr);
  EXPECT_EQ(fake.budgets[0], fake.budgets[1]);
  EXPECT_EQ(fake.budgets[2], nullptr);
  EXPECT_TRUE(list_files(dest).empty());  // no partial file stays

  auto id = [&](const std::string& leaf) { return (dest / leaf).string(); };
  // Multi's install yields Multi-1 to Multi-3, and hash2 picks Multi-3. NoMatch's yields NoMatch-4
  // to NoMatch-6, and no hash matches, so NoMatch-4 is used. Again takes Multi-1 by hash0. The
  // link's install is counter 7.
  std::vector<std::string> ids = {id("Multi-3"), id("NoMatch-4"), id("Multi-1"),
                                  id("linked.zip-7")};
  EXPECT_EQ(result->setlist.song_ids, ids);
  EXPECT_EQ(result->setlist.name, "Road Trip");
  EXPECT_FALSE(result->setlist.rules);
  EXPECT_TRUE(std::regex_match(result->setlist.id, std::regex("[0-9a-f]{32}")));

  auto library = state.library_songs.copy();
  // Only the four chosen songs are in the library. The unused songs from each three-song bundle
  // were not added, and the old copy was replaced.
  ASSERT_EQ(library.size(), 4u);
  EXPECT_EQ(library[0].id, id("Multi-3"));
  EXPECT_EQ(library[0].hash, "hash2");
  EXPECT_EQ(library[1].hash, "hash0");
  EXPECT_EQ(library[3].id, id("linked.zip-7"));
  EXPECT_EQ(library[3].name, "linked.zip");

  auto history = state.download_history.copy();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].md5, "def");
  // The new history record has an empty MD5 and the link's URL, source and file name.
  EXPECT_EQ(history[1], (core::DownloadRecord{"", id("linked.zip-7"), "http://h/linked.zip",
                                              "rhythmverse", "linked.zip"}));
  auto setlists = state.saved_setlists.copy();
  ASSERT_EQ(setlists.size(), 1u);
  EXPECT_EQ(setlists[0], result->setlist);
  // All three stores were written to the data folder.
  for (const char* store : {"library.json", "downloads.json", "setlists.json"}) {
    EXPECT_TRUE(fs::exists(state.data_dir / store)) << store;
  }
  std::string answer = serialize_import_result(*result);
  // A setlist without rules leaves "rules" out of the answer entirely.
  EXPECT_EQ(answer.find("rules"), std::string::npos);
  // The answer carries the songs the library gained, in their stored form, so the page need
  // not load the library again.
  EXPECT_EQ(result->songs, library);
  EXPECT_NE(answer.find("\"missing\":5,\"songs\":" + core::serialize_song_list(library) + "}"),
            std::string::npos)
      << answer;

  // One event before the first song and one after each.
  std::vector<std::string> progress;
  for (const auto& [name, payload] : events.events) {
    EXPECT_EQ(name, "import-progress");
    progress.push_back(payload);
  }
  // Ten events: one before the first of nine songs and one after each.
  ASSERT_EQ(progress.size(), 10u);
  EXPECT_EQ(progress.front(), R"({"done":0,"total":9})");
  EXPECT_EQ(progress[4], R"({"done":4,"total":9})");
  EXPECT_EQ(progress.back(), R"({"done":9,"total":9})");
}

TEST_F(ImportFixture, EverySongFailingStillSavesLibraryAndSetlist) {
  ShareSetlist manifest{1,
                        "Broken",
                        {carried("A", "songs/0.zip", "a"), carried("B", "", ""),
                         linked("C", "http://h/none", "", "c.zip")}};
  // All three songs fail in different ways: the install yields no songs, there is neither bundle
  // nor link, and the link is not served.
  auto result = run(package_of(manifest, {{"songs/0.zip", "none"}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->missing, 3u);
  EXPECT_TRUE(result->setlist.song_ids.empty());
  EXPECT_TRUE(fs::exists(state.data_dir / "library.json"));
  EXPECT_TRUE(fs::exists(state.data_dir / "setlists.json"));
  // With no download recorded, downloads.json is not written.
  EXPECT_FALSE(fs::exists(state.data_dir / "downloads.json"));

  auto twice = run(package_of(manifest, {{"songs/0.zip", "none"}}));
  ASSERT_TRUE(twice);
  // Importing the same package again gives a new id and a second setlist.
  EXPECT_NE(twice->setlist.id, result->setlist.id);
  EXPECT_EQ(state.saved_setlists.copy().size(), 2u);
}

TEST(ImportedSetlistId, HashesNameAndNanoseconds) {
  using namespace std::chrono;
  system_clock::time_point at(duration_cast<system_clock::duration>(nanoseconds(1500)));
  // The id is the MD5 of the name, a dash and the nanoseconds since the epoch, here "Mix-1500".
  EXPECT_EQ(imported_setlist_id("Mix", at), core::md5_hex("Mix-1500"));
  system_clock::time_point before(duration_cast<system_clock::duration>(seconds(-10)));
  // A time before the epoch counts as 0 nanoseconds.
  EXPECT_EQ(imported_setlist_id("Mix", before), core::md5_hex("Mix-0"));
}

}  // namespace
}  // namespace tarravel::sharing
