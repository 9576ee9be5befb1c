/*
 * Tests RhythmVerse chart downloads and previews against a local HTTP server, both directly and
 * through the dispatcher. FakeSite serves the bodies a test adds, either whole or chunked, answers
 * 404 for unknown paths, and has one route that breaks off mid-body. Harness bundles a temporary
 * folder, the site, a recording sink and an app state with a library folder, so a download needs
 * only a link and a file name. The tests check file names on disk, the song and history lists and
 * their stored JSON, the progress events, failure messages, what is left after files that hold no
 * song, and that previews leave the temporary folder empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/archive/archive.h"
#include "acquisition/rhythmverse/rv_download.h"
#include "acquisition/rhythmverse/rv_service_commands.h"
#include "core/dispatcher.h"
#include "core/json.h"
#include "core/text.h"
#include "core/unpack_temps.h"
#include "fakes/fake_server.h"
#include "platform/platform.h"
#include "support/builders.h"
#include "support/dispatch_call.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace tarravel::acquisition {
namespace {

namespace fs = std::filesystem;

// Events are stored as "name payload" strings under a mutex, so emits on other threads and reads
// by the test do not race.
class RecordingSink final : public core::EventSink {
 public:
  void emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(name) + " " + payload);
  }
  // Returns a copy taken under the lock, so the caller can inspect it while more events arrive.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// `padding` bytes of an extra entry make the container as large as a test needs.
std::string tiny_sng(const std::string& title, std::size_t padding = 0) {
  testing::SngSpec spec;
  // A preview_start_time of 1500 becomes the 1500 ms offset in the expected preview results, and
  // the song.ogg bytes become their audio data URL.
  spec.metadata = {{"name", title}, {"artist", "Nobody"}, {"preview_start_time", "1500"}};
  spec.files = {{"notes.chart", "[Song]\n{\n}\n"}, {"song.ogg", "OggS-audio-bytes"}};
  // Padding is added only when asked for, so tiny_sng(title) has no padding.bin entry.
  if (padding > 0) spec.files.push_back({"padding.bin", std::string(padding, 'p')});
  return testing::build_sng(spec);
}

// The RhythmVerse site with its chart files; a path without a body answers 404.
struct FakeSite {
  fakes::FakeServer server;
  std::mutex mutex;
  // The bool selects chunked sending; without it the body goes out with a Content-Length.
  std::map<std::string, std::pair<std::string, bool>> files;  // path -> body, chunked

  // The server is started only after both routes are registered.
  FakeSite() {
    // States 1000 bytes, sends 10 and drops the connection.
    server.server().Get("/dl/cut", [](const httplib::Request&, httplib::Response& response) {
      // Announces 1000 bytes, writes 10 at offset 0 and returns false, which aborts the response,
      // so the client gets a short body.
      response.set_content_provider(1000, "application/octet-stream",
                                    [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == 0) sink.write("0123456789", 10);
                                      return false;
                                    });
    });
    // Registered after /dl/cut, which httplib tries first, so that path never reaches this
    // catch-all. The mutex is held because add may run on the test thread while server threads
    // read files.
    server.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      auto it = files.find(request.path);
      if (it == files.end()) {
        response.status = 404;
        return;
      }
      // The body is copied into a shared_ptr that the chunk provider keeps alive after this
      // handler returns, so a later add of the same path does not touch a response already in
      // flight.
      auto body = std::make_shared<std::string>(it->second.first);
      if (!it->second.second) {
        response.set_content(*body, "application/octet-stream");
        return;
      }
      // Chunked responses carry no Content-Length, so the client learns the size only at the end.
      response.set_chunked_content_provider(
          "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
            // Past the end, done() closes the chunked stream; returning true keeps the connection
            // in a good state.
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            // Pieces are at most 1 << 20 = 1048576 bytes, so a body of about 3 MiB goes out in
            // four pieces.
            const std::size_t piece = std::min<std::size_t>(body->size() - offset, 1 << 20);
            return sink.write(body->data() + offset, piece);
          });
    });
    server.start();
  }
  void add(const std::string& path, std::string body, bool chunked = false) {
    std::lock_guard lock(mutex);
    files[path] = {std::move(body), chunked};
  }
  core::ServiceConfig services() const {
    core::ServiceConfig config;
    config.rhythmverse = server.base_url();
    // Only the rhythmverse base points at this site; drive_user_content and connect_to are fixed
    // to other values.
    config.drive_user_content = "http://127.0.0.1:9";
    config.connect_to = {"::127.0.0.1:9"};
    return config;
  }
};

struct Harness {
  testing::TempDir dir;
  FakeSite site;
  RecordingSink sink;
  core::AppState state;
  // The harness does not create this folder itself.
  fs::path library = dir / "library" / "new";

  Harness() {
    // The data folder must exist, because library.json and downloads.json are written there.
    state.data_dir = dir / "data";
    fs::create_directories(state.data_dir);
  }
  // Every download uses the file id "id7", which the progress events repeat.
  Result<std::vector<core::Song>> download(const std::string& link, const std::string& name) {
    return download_rhythmverse(state, sink, site.services(),
                                {"id7", link, name, core::path_to_utf8(library)});
  }
};

// Builds the expected progress payload for "id7", for comparison with recorded events.
std::string progress(std::uint64_t received, std::uint64_t total, bool done, bool extracting) {
  return rv_progress_json({"id7", received, total, done, extracting});
}

TEST(RhythmVerseDownload, InstallsRecordsAndReportsProgress) {
  Harness h;
  const std::string sng = tiny_sng("Tiny");
  h.site.add("/dl/tiny.sng", sng);
  h.site.add("/dl/stream.sng", sng, true);
  const std::string landing = core::path_to_utf8(h.library / "Tiny.sng");
  core::Song kept;
  kept.id = "kept";
  core::Song same;
  same.id = landing;
  same.name = "old copy";
  // The library already holds an entry whose id is the landing path, and the history holds a
  // record for that path, so the download must replace both.
  h.state.library_songs.replace({same, kept});
  h.state.download_history.replace(
      {{"m", landing, "old", "rhythmverse", "old.sng"}, {"m", "elsewhere", "u", "chorus", "x"}});

  // Served whole, so the response has a Content-Length and progress knows the total.
  auto songs = h.download("/dl/tiny.sng", "Tiny.sng");
  ASSERT_TRUE(songs) << songs.error();
  ASSERT_EQ(songs->size(), 1u);
  EXPECT_EQ(songs->front().path, landing);
  EXPECT_EQ(songs->front().name, "Tiny");
  EXPECT_EQ(songs->front().source, core::path_to_utf8(h.library));
  EXPECT_EQ(testing::read_file(h.library / "Tiny.sng"), sng);

  // The replaced entry moves to the end; the history record of that path is replaced.
  auto list = h.state.library_songs.copy();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "kept");
  // The replaced entry drops out and the new song is appended after "kept".
  EXPECT_EQ(list[1], songs->front());
  // The new record has an empty first field, the link, "rhythmverse" and the file name; the
  // unrelated record stays first.
  const std::vector<core::DownloadRecord> history{
      {"m", "elsewhere", "u", "chorus", "x"},
      {"", landing, "/dl/tiny.sng", "rhythmverse", "Tiny.sng"}};
  EXPECT_EQ(h.state.download_history.copy(), history);
  // The stored documents must match the in-memory lists, so both were saved.
  auto stored_songs =
      core::parse_song_list_document(testing::read_file(h.state.data_dir / "library.json"));
  ASSERT_TRUE(stored_songs);
  EXPECT_EQ(*stored_songs, list);
  auto stored_history =
      core::parse_download_list_document(testing::read_file(h.state.data_dir / "downloads.json"));
  ASSERT_TRUE(stored_history);
  EXPECT_EQ(*stored_history, history);

  auto events = h.sink.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().substr(0, 12), "rv-progress ");
  // With a known length, the last two events report the full size, first with done false and then
  // with done true.
  EXPECT_EQ(events.back(), "rv-progress " + progress(sng.size(), sng.size(), true, false));
  EXPECT_EQ(events[events.size() - 2],
            "rv-progress " + progress(sng.size(), sng.size(), false, false));

  // Same file again, streamed without a length: a second copy and a second record.
  h.sink.clear();
  // Chunked, so no length is known, and "Tiny.sng" is taken, so the copy lands at "Tiny (2).sng".
  auto again = h.download("/dl/stream.sng", "Tiny.sng");
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(again->front().path, core::path_to_utf8(h.library / "Tiny (2).sng"));
  // Three songs: kept, Tiny and Tiny (2). Three records: the unrelated one and one for each
  // download.
  EXPECT_EQ(h.state.library_songs.copy().size(), 3u);
  EXPECT_EQ(h.state.download_history.copy().size(), 3u);
  events = h.sink.events();
  ASSERT_GE(events.size(), 2u);
  // Every event but the last reports a total of 0 and not done, because the chunked body has no
  // length.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_NE(events[i].find("\"total\":0,\"done\":false"), std::string::npos) << events[i];
  }
  EXPECT_EQ(events.back(), "rv-progress " + progress(sng.size(), sng.size(), true, false));

  // The chart requests carried the browser User-Agent.
  for (const auto& request : h.site.server.requests()) {
    // Each request the site recorded, including the 404s, must carry this header.
    EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0") << request.path;
  }
}

TEST(RhythmVerseDownload, ZipIsAnnouncedAsExtracting) {
  Harness h;
  // A zip is unpacked after download, so a final event with extracting true follows the done
  // event.
  const std::string zip = testing::make_zip(
      {{"Tiny/song.ini", "[song]\nname = Zipped\n"}, {"Tiny/notes.chart", "[Song]\n{\n}\n"}});
  h.site.add("/dl/pack.zip", zip);
  auto songs = h.download("/dl/pack.zip", "Pack.zip");
  ASSERT_TRUE(songs) << songs.error();
  ASSERT_EQ(songs->size(), 1u);
  EXPECT_EQ(songs->front().name, "Zipped");
  auto events = h.sink.events();
  ASSERT_GE(events.size(), 3u);
  // The done event with extracting false comes second to last.
  EXPECT_EQ(events[events.size() - 2],
            "rv-progress " + progress(zip.size(), zip.size(), true, false));
  EXPECT_EQ(events.back(), "rv-progress " + progress(zip.size(), zip.size(), true, true));
}

TEST(RhythmVerseDownload, FailuresLeaveListsAlone) {
  Harness h;
  h.site.add("/dl/page", "<!DOCTYPE html><html>sign in</html>");
  h.site.add("/dl/nosong.zip", testing::make_zip({{"readme.txt", "hi"}}));
  testing::write_file(h.dir / "blocker", "a file where a folder should be");
  // events holds the expected non-emptiness of the recorded events, and true also requires a last
  // event with done true.
  struct Case {
    std::string link;
    std::string dest;  // empty: the harness library
    std::string error;
    std::optional<bool> events;  // nothing: not checked
  };
  // The foreign host and the 404 emit nothing, the HTML page is fetched (so it reports done) and
  // then refused, blocker puts a file where a folder must go, "library/new" is relative, and the
  // /dl/cut event count is not checked.
  const Case cases[] = {
      {"https://mega.example/file/x", "",
       "This chart is hosted on a site we can't download from directly - open it in your "
       "browser.",
       false},
      {"/dl/missing", "", "Download failed (HTTP 404 Not Found)", false},
      {"/dl/page", "",
       "Could not download this file directly (it may need sign-in or be a folder). Open it in "
       "your browser instead.",
       true},
      {"/dl/tiny.sng", core::path_to_utf8(h.dir / "blocker" / "sub"),
       "Cannot write to library folder: ", false},
      {"/dl/tiny.sng", "library/new", "The destination folder must be a full path: ", false},
      {"/dl/cut", "", "Download interrupted: ", std::nullopt},
  };
  for (const auto& c : cases) {
    h.sink.clear();
    // Each case overrides the destination only when its dest is set.
    const std::string dest = c.dest.empty() ? core::path_to_utf8(h.library) : c.dest;
    auto songs =
        download_rhythmverse(h.state, h.sink, h.site.services(), {"id7", c.link, "x.sng", dest});
    ASSERT_FALSE(songs) << c.link;
    EXPECT_TRUE(songs.error().starts_with(c.error)) << songs.error();
    if (c.events) {
      EXPECT_EQ(!h.sink.events().empty(), *c.events) << c.link;
    }
    if (c.events == true) {
      EXPECT_NE(h.sink.events().back().find("\"done\":true"), std::string::npos);
    }
  }
  // No case left any file in the library folder.
  EXPECT_TRUE(fs::is_empty(h.library));

  // A zip with no song is a success with an empty list; neither list changes and library.json is
  // never written.
  auto empty = h.download("/dl/nosong.zip", "nosong.zip");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(h.state.library_songs.copy().empty());
  EXPECT_TRUE(h.state.download_history.copy().empty());
  EXPECT_FALSE(fs::exists(h.state.data_dir / "library.json"));
}

TEST(RhythmVerseDownload, FilesThatYieldNoSongLeaveNothingBehind) {
  struct Case {
    std::string body;
    std::string file_name;
  };
  // Garbage named .zip, garbage named .sng, an empty body, a name with no extension, and a
  // container cut short; all are chunked and none may leave a file.
  const Case cases[] = {
      {std::string(5000, 'g'), "RV 12.zip"},
      {std::string(5000, 'g'), "x.sng"},
      {"", "RV 13.zip"},
      {"CON " + std::string(3000, '\0'), "Some Song"},
      {tiny_sng("Cut", 4000).substr(0, 3000), "cut.sng"},  // entries reach past the end
  };
  for (const auto& c : cases) {
    // A new harness per case keeps each case's leftovers separate.
    Harness h;
    h.site.add("/dl/file", c.body, /*chunked=*/true);
    auto songs = h.download("/dl/file", c.file_name);
    ASSERT_TRUE(songs) << c.file_name << ": " << songs.error();
    EXPECT_TRUE(songs->empty()) << c.file_name;
    std::vector<std::string> left;
    // Only files count; the library folder may be missing or may keep empty folders.
    if (fs::exists(h.library)) {
      for (const auto& entry : fs::recursive_directory_iterator(h.library)) {
        if (!entry.is_directory()) left.push_back(entry.path().filename().string());
      }
    }
    EXPECT_TRUE(left.empty()) << c.file_name << ": " << ::testing::PrintToString(left);
    EXPECT_TRUE(h.state.library_songs.copy().empty()) << c.file_name;
    EXPECT_TRUE(h.state.download_history.copy().empty()) << c.file_name;
  }
}

// A damaged archive is a failure that keeps the download, never an empty success.
TEST(RhythmVerseDownload, ADamagedArchiveFailsAndKeepsTheDownload) {
  testing::ScopedPath no_programs("/nonexistent-programs");
  Harness h;
  // Eight bytes of the RAR signature followed by 3000 noise bytes, so the archive is recognised
  // but cannot be read.
  const std::string body = std::string("Rar!\x1A\x07\x01\x00", 8) + testing::noise(3000, 9);
  h.site.add("/dl/file", body, /*chunked=*/true);
  auto songs = h.download("/dl/file", "Broken.rar");
  ASSERT_FALSE(songs);
  EXPECT_EQ(songs.error(), "rar header: File header damaged");
  // The downloaded body stays intact under its name and is the only entry in the folder.
  EXPECT_EQ(testing::read_file(h.library / "Broken.rar"), body);
  EXPECT_EQ(std::distance(fs::directory_iterator(h.library), fs::directory_iterator()), 1);
  EXPECT_TRUE(h.state.library_songs.copy().empty());
}

TEST(RhythmVerseDownload, LargeBodiesStreamToTheLibraryFolder) {
  Harness h;
  // 3 << 20 = 3145728 bytes of padding, sent chunked in 1 MiB pieces, so the body spans several
  // writes.
  const std::string sng = tiny_sng("Big", 3 << 20);
  h.site.add("/dl/big.sng", sng, /*chunked=*/true);
  auto songs = h.download("/dl/big.sng", "big.sng");
  ASSERT_TRUE(songs) << songs.error();
  ASSERT_EQ(songs->size(), 1u);
  EXPECT_EQ(testing::read_file(h.library / "big.sng"), sng);
  // Only the finished file remains; its partial file was not left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(h.library), fs::directory_iterator()), 1);
  // A second copy takes the next name, and its partial file never meets the first one.
  auto again = h.download("/dl/big.sng", "big.sng");
  // The second download takes the next numbered name instead of overwriting big.sng.
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(testing::read_file(h.library / "big (2).sng"), sng);
}

TEST(RhythmVersePreview, AnswersAudioOrTheEmptyPreview) {
  testing::TempDir dir;
  FakeSite site;
  const std::string sng = tiny_sng("Tiny");
  site.add("/dl/tiny.sng", sng);
  site.add("/dl/page", "<html><body>no</body></html>");
  site.add("/dl/nosong.zip", testing::make_zip({{"readme.txt", "hi"}}));
  // A playable container just past the limit, and one just within it.
  const std::size_t overhead = tiny_sng("Big", 1).size() - 1;
  // overhead is the container's size without its padding bytes, so this padding makes the
  // container exactly one byte past the limit (the assertion checks this), and the /dl/limit
  // padding below makes it exactly the limit.
  const std::string big = tiny_sng("Big", kRhythmVersePreviewLimit - overhead + 1);
  ASSERT_EQ(big.size(), kRhythmVersePreviewLimit + 1);
  site.add("/dl/big", big, true);
  site.add("/dl/limit", tiny_sng("Big", kRhythmVersePreviewLimit - overhead), true);
  const fs::path temp = dir / "tmp";
  fs::create_directories(temp);
  // Previews build in platform::temp_dir(), and TMPDIR points that at temp (asserted), so the
  // emptiness checks see the preview folders.
  testing::ScopedEnv scoped("TMPDIR", temp.c_str());
  ASSERT_EQ(platform::temp_dir(), temp);
  core::Runtime runtime;

  // The expected playable result: the song.ogg bytes as an ogg data URL with a 1500 ms offset.
  const library::PreviewResult audio{{library::audio_data_url("OggS-audio-bytes", "ogg")}, 1500};
  struct Case {
    std::string link;
    library::PreviewResult expected;
  };
  // Only tiny.sng and the container at exactly the limit give audio; a page, a 404, a zip with no
  // song, an over-limit body, an unknown host and an empty link give the empty result.
  const Case cases[] = {
      {"/dl/tiny.sng", audio},
      {"/dl/page", {}},
      {"/dl/missing", {}},
      {"/dl/nosong.zip", {}},
      {"/dl/big", {}},
      {"/dl/limit", audio},
      {"https://unknown.example/x.zip", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview_rhythmverse(site.services(), runtime, c.link), c.expected) << c.link;
    // Every case, failed or not, removes its temporary folder.
    EXPECT_TRUE(fs::is_empty(temp)) << c.link;
  }

  // Previews at the same time each get their own folder, and every one is gone afterwards.
  std::vector<std::future<library::PreviewResult>> running;
  // Four previews run on separate threads at once.
  for (int i = 0; i < 4; ++i) {
    running.push_back(std::async(std::launch::async, [&] {
      return preview_rhythmverse(site.services(), runtime, "/dl/tiny.sng");
    }));
  }
  for (auto& one : running) EXPECT_EQ(one.get(), audio);
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST(RhythmVersePreview, FolderNameCarriesProcessIdAndCounter) {
  testing::TempDir dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  testing::ScopedEnv scoped("TMPDIR", tmp.c_str());
  // Someone sharing the temporary folder plants, at every name the next previews could take
  // without a random part, a link to a folder of theirs, a dangling link, a folder with their
  // files and a plain file. The previews go ahead in folders of their own and touch none of it.
  const fs::path target = dir / "target";
  fs::create_directories(target);
  // prefix gives the names with no random part; preview_folder_prefix gives the start of the names
  // that have one.
  const std::string prefix = "setlist-preview-" + std::to_string(platform::process_id()) + "-";
  std::vector<std::string> planted;
  for (int n = 0; n < 50; ++n) {
    const std::string name = prefix + std::to_string(n);
    const std::string random_start = core::preview_folder_prefix(platform::process_id(), n);
    fs::create_directory_symlink(target, tmp / name);
    fs::create_symlink(dir / "missing", tmp / (random_start + "a"));
    testing::write_file(tmp / random_start / "theirs.txt", "theirs");
    testing::write_file(tmp / (random_start + "x0"), "x");
    planted.insert(planted.end(), {name, random_start, random_start + "a", random_start + "x0"});
  }
  std::sort(planted.begin(), planted.end());
  const library::PreviewResult audio{{library::audio_data_url("OggS-audio-bytes", "ogg")}, 1500};
  // Three previews still return audio despite every planted entry.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(build_rhythmverse_preview(tiny_sng("Tiny")), audio);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  // The folder holds exactly the planted names: each preview removed its own folder and removed or
  // replaced nothing planted.
  EXPECT_EQ(left, planted);
  // Nothing was written through the folder link, and nothing was created through the dangling one.
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_FALSE(fs::exists(dir / "missing"));
  for (int n = 0; n < 50; ++n) {
    const std::string random_start = core::preview_folder_prefix(platform::process_id(), n);
    EXPECT_EQ(testing::list_files(tmp / random_start), std::vector<std::string>{"theirs.txt"});
    EXPECT_EQ(testing::read_file(tmp / (random_start + "x0")), "x");
  }
}

// The preview unpacks into a temporary folder under the same limit as an install.
TEST(RhythmVersePreview, AnArchivePastTheUnpackLimitIsNotUnpacked) {
  testing::TempDir dir;
  testing::ScopedEnv scoped("TMPDIR", dir.path().c_str());
  // The same song inside a zip and inside a 7z with two extra empty files; both unpack under the
  // default limit.
  const std::string zip = testing::make_zip({{"Song/tiny.sng", tiny_sng("Zipped")}});
  const library::PreviewResult audio{{library::audio_data_url("OggS-audio-bytes", "ogg")}, 1500};
  EXPECT_EQ(build_rhythmverse_preview(zip), audio);
  const std::string seven =
      testing::make_7z({{"Song/tiny.sng", tiny_sng("Seven")}, {"a/1.txt", ""}, {"a/2.txt", ""}});
  EXPECT_EQ(build_rhythmverse_preview(seven), audio);

  const archive::UnpackLimit old = archive::unpack_limit();
  // The limit is global, so the old value is put back before any expectation runs, and a failure
  // here cannot leave the limit changed for later tests.
  archive::set_unpack_limit({0, 100});
  const auto refused = build_rhythmverse_preview(zip);
  // And under its entry limit: the 7z's header names more entries than allowed.
  archive::set_unpack_limit({20, 1ull << 30, 2, 1ull << 30});
  const auto too_many = build_rhythmverse_preview(seven);
  archive::set_unpack_limit(old);
  // Both refusals give no result, and the empty folder shows that neither left a temporary folder.
  EXPECT_EQ(refused, std::nullopt);
  EXPECT_EQ(too_many, std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(RhythmVerseCommands, DownloadAndPreviewThroughTheDispatcher) {
  testing::TempDir dir;
  FakeSite site;
  site.add("/dl/tiny.sng", tiny_sng("Tiny"));
  core::Runtime runtime;
  RecordingSink sink;
  core::Dispatcher dispatcher(runtime, sink, site.services());
  auto owned = std::make_unique<core::AppState>();
  owned->data_dir = dir / "data";
  fs::create_directories(owned->data_dir);
  // A raw pointer is kept before ownership moves to the dispatcher, so the test can still read the
  // library.
  core::AppState* state = owned.get();
  dispatcher.set_state(std::move(owned));
  register_rhythmverse_commands(dispatcher);

  auto call = [&](std::string name, std::string args) {
    return tarravel::testing::dispatch_and_wait(dispatcher, std::move(name), std::move(args));
  };
  const std::string dest = core::json::quote(core::path_to_utf8(dir / "lib"));
  auto [ok, json] = call("download_rhythmverse", R"({"fileId":"9","downloadUrl":"/dl/tiny.sng",)"
                                                 R"("fileName":"t.sng","destDir":)" +
                                                     dest + "}");
  ASSERT_TRUE(ok) << json;
  // A successful download replies with the whole library list, serialized.
  EXPECT_EQ(json, core::serialize_song_list(state->library_songs.copy()));
  // The progress events carry the file id passed in the arguments.
  EXPECT_NE(sink.events().back().find("{\"fileId\":\"9\""), std::string::npos);

  auto [refused, message] = call("download_rhythmverse", R"({"fileId":"9","downloadUrl":"/dl/no",)"
                                                         R"("fileName":"t.sng","destDir":)" +
                                                             dest + "}");
  EXPECT_FALSE(refused);
  // The error reply is the message quoted as a JSON string.
  EXPECT_EQ(message, "\"Download failed (HTTP 404 Not Found)\"");

  auto [previewed, preview] = call("preview_rhythmverse", R"({"downloadUrl":"/dl/no"})");
  // A preview that finds nothing still succeeds, with no URLs and a 0 offset.
  EXPECT_TRUE(previewed);
  EXPECT_EQ(preview, "{\"urls\":[],\"offsetMs\":0}");
}

}  // namespace
}  // namespace tarravel::acquisition
