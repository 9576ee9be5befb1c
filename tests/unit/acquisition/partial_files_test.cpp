// Partial files and staging folders of downloads: no name claim ever reads as a song, two
// commands never share a partial file, and what a killed run left is removed at the next start.
// The kills are real: this executable runs itself as a child (a helper test that only acts when
// its environment says so) and the test ends it with SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "acquisition/archive/staging_folder.h"
#include "acquisition/chorus/chorus.h"
#include "acquisition/names.h"
#include "acquisition/packs/pack_download.h"
#include "acquisition/rhythmverse/rv_download.h"
#include "core/leftovers.h"
#include "core/unpack_temps.h"
#include "fakes/raw_server.h"
#include "library/scan.h"
#include "platform/platform.h"
#include "support/test_support.h"

extern char** environ;

namespace tarravel::acquisition {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class QuietSink final : public core::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

std::string chart(std::string name) {
  testing::SngSpec spec;
  spec.metadata = {{"name", std::move(name)}};
  spec.files = {{"notes.chart", "[Song]\n{\n}\n"}, {"song.ogg", std::string(20000, 'o')}};
  return testing::build_sng(spec);
}

using testing::names_in;

std::string http_head(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// --- The killed run -------------------------------------------------------------------------

constexpr const char* kModeVariable = "TARRAVEL_KILLED_RUN";
constexpr const char* kDirVariable = "TARRAVEL_KILLED_DIR";
constexpr const char* kPortVariable = "TARRAVEL_KILLED_PORT";

// Where the runs here keep their journal and leftovers.
core::LeftoverPlaces places_in(const fs::path& dir) { return {{dir / "lib"}, dir / "tmp"}; }

// A preview whose unpack takes a while: many small stored files and no song.
std::string slow_preview_zip() {
  std::vector<testing::ZipItem> items;
  for (int i = 0; i < 5000; ++i) items.push_back({"f/" + std::to_string(i) + ".txt", "x", true});
  return testing::make_zip(items);
}

// In the child: a chart download that stalls for ever, a preview, or an unpack into a
// subfolder destination caught half way (its partial download, reservation, staging folder and
// a preview folder all made by the real code), then a "ready" mark; the parent kills it.
TEST(KilledRun, ChildHelper) {
  const char* mode = std::getenv(kModeVariable);
  if (mode == nullptr) GTEST_SKIP() << "runs only as the child of the kill tests";
  const fs::path dir = std::getenv(kDirVariable);
  fs::create_directories(dir / "data");
  core::start_leftover_journal(dir / "data", places_in(dir));
  if (std::string_view(mode) == "preview") {
    const std::string zip = slow_preview_zip();
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    for (;;) (void)build_rhythmverse_preview(zip);
  } else if (std::string_view(mode) == "chart" || std::string_view(mode) == "broken-chart") {
    auto services = *core::loopback_service_config(R"({"stallSeconds":600})");
    services.chorus_files = "http://127.0.0.1:" + std::string(std::getenv(kPortVariable));
    core::AppState state;
    state.data_dir = dir / "data";
    QuietSink sink;
    auto got = download_chart(state, sink, services, {"stall", "X", (dir / "lib").string(), false});
    // A download that failed: the run goes on and ends of its own accord.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind("Download interrupted: ", 0), 0u) << got.error();
  } else {
    const fs::path sub = dir / "lib" / "sub";
    fs::create_directories(sub);
    auto partial = core::claim_partial_file(numbered_names(sub / "Pack.zip.part"));
    ASSERT_TRUE(partial);
    ASSERT_TRUE(core::write_all(partial->file.get(), std::string(100000, 'z')));
    auto reserved = reserve_numbered_folder(sub / "Pack");
    ASSERT_TRUE(reserved);
    auto staging = archive::StagingFolder::create(*reserved);
    ASSERT_TRUE(staging);
    testing::write_file(staging->path() / "song.ini", "[song]\nname = Half\n");
    fs::create_directories(dir / "tmp");
    auto preview = core::ScratchFolder::create(
        dir / "tmp", core::preview_folder_prefix(platform::process_id(), 0));
    ASSERT_TRUE(preview);
    testing::write_file(dir / "ready", "");
    for (;;) ::pause();
  }
}

// Runs the helper in a child process; its id.
pid_t start_child(const std::string& mode, const fs::path& dir, int port) {
  const std::string filter = "--gtest_filter=KilledRun.ChildHelper";
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kModeVariable) + "=" + mode);
  env_text.push_back(std::string(kDirVariable) + "=" + dir.string());
  env_text.push_back(std::string(kPortVariable) + "=" + std::to_string(port));
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> argv = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) return 0;
  return pid;
}

void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(PartialFiles, AStalledOrKilledChartDownloadIsNeverASong) {
  testing::TempDir dir;
  const std::string body = chart("Stalled");
  // Half of the chart, then nothing until the client leaves.
  fakes::RawServer host([&](int fd, fakes::RawServer& raw) {
    raw.read_request_head(fd);
    raw.send_all(fd, http_head(body.size()) + body.substr(0, body.size() / 2));
    raw.wait_for_close(fd);
  });
  const fs::path lib = dir / "lib";
  const fs::path partial = lib / "X.sng.part";
  auto has_bytes = [&] {
    std::error_code error;
    return fs::file_size(partial, error) > 0 && !error;
  };

  // In this process: while it streams, a scan finds nothing and only the partial file exists.
  {
    auto services = *core::loopback_service_config(R"({"stallSeconds":2})");
    services.chorus_files = host.base_url();
    core::AppState state;
    state.data_dir = dir / "data";
    QuietSink sink;
    std::thread download([&] {
      auto got = download_chart(state, sink, services, {"stall", "X", lib.string(), false});
      EXPECT_FALSE(got);
    });
    ASSERT_TRUE(wait_until(has_bytes));
    EXPECT_EQ(names_in(lib), std::vector<std::string>{"X.sng.part"});
    EXPECT_TRUE(library::scan_folder(lib.string()).empty());
    download.join();
    EXPECT_EQ(names_in(lib), std::vector<std::string>{"X.sng.part"});
    EXPECT_TRUE(library::scan_folder(lib.string()).empty());
    fs::remove(partial);
  }

  // Killed while it streams: still no song, and the next start removes the partial file.
  const pid_t child = start_child("chart", dir.path(), host.port());
  ASSERT_GT(child, 0);
  const bool streaming = wait_until(has_bytes);
  kill_child(child);
  ASSERT_TRUE(streaming);
  EXPECT_EQ(names_in(lib), std::vector<std::string>{"X.sng.part"});
  EXPECT_TRUE(library::scan_folder(lib.string()).empty());
  EXPECT_EQ(names_in(dir / "data" / "journal"), std::vector<std::string>{std::to_string(child)});

  core::start_leftover_journal(dir / "data", places_in(dir.path()));
  core::stop_leftover_journal();
  EXPECT_TRUE(names_in(lib).empty());
  // What is left is this run's own journal: the download that failed in it keeps its note
  // until the next start.
  EXPECT_EQ(names_in(dir / "data" / "journal"),
            std::vector<std::string>{std::to_string(::getpid())});
}

// A download that breaks off keeps its partial file for the run (a later download of the name
// takes it over); once that run has ended, the next start removes it.
TEST(PartialFiles, ABrokenOffChartDownloadLeavesNothingAfterTheNextStart) {
  testing::TempDir dir;
  const std::string body = chart("Broken");
  fakes::RawServer host([&](int fd, fakes::RawServer& raw) {
    raw.read_request_head(fd);
    raw.send_all(fd, http_head(body.size()) + body.substr(0, body.size() / 2));
  });
  const pid_t child = start_child("broken-chart", dir.path(), host.port());
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const fs::path lib = dir / "lib";
  EXPECT_EQ(names_in(lib), std::vector<std::string>{"X.sng.part"});
  EXPECT_EQ(names_in(dir / "data" / "journal"), std::vector<std::string>{std::to_string(child)});

  core::start_leftover_journal(dir / "data", places_in(dir.path()));
  core::stop_leftover_journal();
  EXPECT_TRUE(names_in(lib).empty());
  EXPECT_TRUE(names_in(dir / "data" / "journal").empty());
}

// A library folder on a drive that is not connected: no download makes it again on another
// disk, though the host would answer each with a chart.
TEST(PartialFiles, NoDownloadMakesALibraryFolderThatIsGoneAgain) {
  testing::TempDir dir;
  const std::string body = chart("Lost");
  fakes::RawServer host([&](int fd, fakes::RawServer& raw) {
    raw.read_request_head(fd);
    raw.send_all(fd, http_head(body.size()) + body);
  });
  auto services = *core::loopback_service_config("{}");
  services.chorus_files = host.base_url();
  services.rhythmverse = host.base_url();
  core::AppState state;
  state.data_dir = dir / "data";
  fs::create_directories(state.data_dir);
  const std::string lib = (dir / "drive" / "lib").string();
  state.app_settings.replace({{lib}, std::nullopt, 1.0f});
  QuietSink sink;
  const std::string gone = "The folder " + lib + " is not there; is its drive connected?";

  auto chorus = download_chart(state, sink, services, {"md5", "Lost", lib, false});
  ASSERT_FALSE(chorus);
  EXPECT_EQ(chorus.error(), gone);
  auto rv = download_rhythmverse(state, sink, services, {"id", "/dl/Lost.sng", "Lost.sng", lib});
  ASSERT_FALSE(rv);
  EXPECT_EQ(rv.error(), gone);
  auto pack = download_setlist_pack(state, sink, services, "Pack", host.base_url() + "/p/x.sng",
                                    lib + "/Packs");
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error(), gone);
  EXPECT_FALSE(fs::exists(dir / "drive"));
  EXPECT_TRUE(state.library_songs.copy().empty());
}

TEST(PartialFiles, AChartWhoseFolderWasDeletedSaysSo) {
  testing::TempDir dir;
  const fs::path lib = dir / "lib";
  const std::string body = chart("Gone");
  fakes::RawServer host([&](int fd, fakes::RawServer& raw) {
    raw.read_request_head(fd);
    raw.send_all(fd, http_head(body.size()) + body.substr(0, body.size() / 2));
    wait_until([&] { return !fs::exists(lib); });
    raw.send_all(fd, body.substr(body.size() / 2));
    raw.wait_for_close(fd);
  });
  auto services = *core::loopback_service_config("{}");
  services.chorus_files = host.base_url();
  core::AppState state;
  state.data_dir = dir / "data";
  QuietSink sink;
  Result<core::Song> got = fail(std::string("not run"));
  std::thread download([&] {
    got = download_chart(state, sink, services, {"gone", "X", lib.string(), false});
  });
  ASSERT_TRUE(wait_until([&] { return fs::exists(lib / "X.sng.part"); }));
  fs::remove_all(lib);
  download.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The library folder was deleted during the download: " + lib.string());
  EXPECT_TRUE(state.library_songs.copy().empty());
}

TEST(PartialFiles, APackWhoseFolderWasDeletedSavedNothing) {
  testing::TempDir dir;
  const fs::path lib = dir / "lib";
  const std::string body =
      testing::make_7z({{"Song/song.ini", "[song]\nname = Gone\n"}, {"Song/notes.chart", "x"}});
  fakes::RawServer host([&](int fd, fakes::RawServer& raw) {
    raw.read_request_head(fd);
    raw.send_all(fd, http_head(body.size()) + body.substr(0, body.size() / 2));
    wait_until([&] { return !fs::exists(lib); });
    raw.send_all(fd, body.substr(body.size() / 2));
    raw.wait_for_close(fd);
  });
  auto services = *core::loopback_service_config("{}");
  core::AppState state;
  state.data_dir = dir / "data";
  QuietSink sink;
  Result<PackDownloadResult> got = fail(std::string("not run"));
  std::thread download([&] {
    got = download_setlist_pack(state, sink, services, "Pack", host.base_url() + "/p/pack.7z",
                                lib.string());
  });
  ASSERT_TRUE(wait_until([&] { return fs::exists(lib / "Pack.7z"); }));
  fs::remove_all(lib);
  download.join();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->songs_added, 0u);
  EXPECT_EQ(got->note, "Nothing was saved: the folder was deleted during the download.");
}

TEST(PartialFiles, TheNextStartRemovesWhatARunKilledMidUnpackLeft) {
  testing::TempDir dir;
  const pid_t child = start_child("unpack", dir.path(), 0);
  ASSERT_GT(child, 0);
  const bool ready = wait_until([&] { return fs::exists(dir / "ready"); });
  kill_child(child);
  ASSERT_TRUE(ready);
  const fs::path sub = dir / "lib" / "sub";
  const auto left = names_in(sub);
  ASSERT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0].rfind(".unpacking-", 0), 0u);
  EXPECT_EQ(left[1], "Pack");
  EXPECT_EQ(left[2], "Pack.zip.part");
  EXPECT_FALSE(names_in(dir / "tmp").empty());

  // What is not the killed run's stays: a song beside it, and its stale partial file once a
  // live run has taken that over.
  testing::write_file(sub / "Keep.sng", "mine");
  auto live = core::claim_partial_file(numbered_names(sub / "Pack.zip.part"));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->path, sub / "Pack.zip.part");

  core::start_leftover_journal(dir / "data", places_in(dir.path()));
  EXPECT_EQ(names_in(sub), (std::vector<std::string>{"Keep.sng", "Pack.zip.part"}));
  EXPECT_TRUE(names_in(dir / "tmp").empty());
  // This run's own note is journaled until its claim ends.
  const auto self = std::to_string(::getpid());
  EXPECT_EQ(names_in(dir / "data" / "journal"), std::vector<std::string>{self});
  live = tl::unexpected(0);
  EXPECT_TRUE(names_in(dir / "data" / "journal").empty());
  core::stop_leftover_journal();
}

// The preview's note is on disk before its folder exists: a kill at any moment after the folder
// is made leaves nothing once the next start has run.
TEST(PartialFiles, TheNextStartRemovesThePreviewFolderOfAKilledRun) {
  testing::TempDir dir;
  fs::create_directories(dir / "tmp");
  const pid_t child = start_child("preview", dir.path(), 0);
  ASSERT_GT(child, 0);
  const bool made = wait_until([&] { return !names_in(dir / "tmp").empty(); }, 20s);
  kill_child(child);
  ASSERT_TRUE(made);
  const auto left = names_in(dir / "tmp");
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  EXPECT_EQ(core::preview_folder_owner(left[0]), static_cast<std::uint32_t>(child)) << left[0];

  core::start_leftover_journal(dir / "data", places_in(dir.path()));
  core::stop_leftover_journal();
  EXPECT_TRUE(names_in(dir / "tmp").empty());
  EXPECT_TRUE(names_in(dir / "data" / "journal").empty());
}

TEST(PartialFiles, AStalePartialIsTakenOverAndALiveOneIsPassedOver) {
  testing::TempDir dir;
  testing::write_file(dir / "a.part", "stale bytes of a run that ended");
  auto first = core::claim_partial_file(numbered_names(dir / "a.part"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, dir / "a.part");
  EXPECT_EQ(testing::read_file(dir / "a.part"), "");
  // Held: the next claim of the name gets the next number, also once the writer closed it.
  ASSERT_EQ(first->file.close(), 0);
  auto second = core::claim_partial_file(numbered_names(dir / "a.part"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, dir / "a (2).part");
  // Only partial files are taken over; anything else at a name is passed over untouched.
  testing::write_file(dir / "b.7z", "someone's archive");
  auto archive = core::claim_partial_file(numbered_names(dir / "b.7z"));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->path, dir / "b (2).7z");
  EXPECT_EQ(testing::read_file(dir / "b.7z"), "someone's archive");
}

TEST(PartialFiles, OverlappingRhythmVerseAndChartDownloadsKeepTheirOwnBodies) {
  const std::string rv_body = chart("From RhythmVerse");
  const std::string chart_body = chart("From Chorus");
  testing::TempDir dir;
  auto partials = [&] {
    const auto names = names_in(dir / "lib");
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& name) { return name.ends_with(".part"); });
  };
  // Each answer sends its first half and waits until both partial files are open (or a while),
  // then sends the rest.
  fakes::RawServer host([&](int fd, fakes::RawServer& raw) {
    const std::string head = raw.read_request_head(fd);
    const std::string& body = head.find("/dl/") != std::string::npos ? rv_body : chart_body;
    raw.send_all(fd, http_head(body.size()) + body.substr(0, body.size() / 2));
    wait_until([&] { return partials() >= 2; }, 3s);
    raw.send_all(fd, body.substr(body.size() / 2));
    raw.wait_for_close(fd);
  });
  auto services = *core::loopback_service_config("{}");
  services.rhythmverse = host.base_url();
  services.chorus_files = host.base_url();
  const std::string lib = (dir / "lib").string();
  core::AppState state;
  state.data_dir = dir / "data";
  fs::create_directories(state.data_dir);
  QuietSink sink;

  Result<std::vector<core::Song>> rv = fail(std::string("not run"));
  Result<core::Song> chorus = fail(std::string("not run"));
  std::thread first([&] {
    rv = download_rhythmverse(state, sink, services, {"id", "/dl/Clash.sng", "Clash.sng", lib});
  });
  std::thread second([&] {
    chorus = download_chart(state, sink, services, {"md5", "Clash", lib, false});
  });
  first.join();
  second.join();
  ASSERT_TRUE(rv) << rv.error();
  ASSERT_TRUE(chorus) << chorus.error();
  ASSERT_EQ(rv->size(), 1u);
  EXPECT_NE(rv->front().path, chorus->path);
  EXPECT_EQ(testing::read_file(rv->front().path), rv_body);
  EXPECT_EQ(testing::read_file(chorus->path), chart_body);
  EXPECT_EQ(names_in(dir / "lib"), (std::vector<std::string>{"Clash (2).sng", "Clash.sng"}));
}

}  // namespace
}  // namespace tarravel::acquisition
