// Export a setlist of real song folders as a package and import it into an empty library through
// the real install routine, with linked songs served by a loopback fake.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/service_config.h"
#include "fakes/raw_server.h"
#include "library/scan.h"
#include "sharing/setlist_export.h"
#include "sharing/setlist_import.h"
#include "sharing/setlist_package.h"
#include "support/test_support.h"

namespace tarravel::sharing {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::TempDir;
using testing::write_file;

const fs::path kSongFolders = fs::path(TARRAVEL_FIXTURES_DIR) / "song_folders";

// Serves fixed bodies on 127.0.0.1 and remembers what each request carried.
class FakeFileHost {
 public:
  FakeFileHost() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req.path + " UA=" + req.get_header_value("User-Agent"));
      }
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("<html>gone</html>", "text/html");
        return;
      }
      res.set_content(it->second, "application/zip");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeFileHost() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void serve(const std::string& path, std::string body) { files_[path] = std::move(body); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::map<std::string, std::string> files_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

core::ServiceConfig loopback_services() {
  core::ServiceConfig services;
  services.chorus_api = services.chorus_files = services.rhythmverse = services.drive_user_content =
      services.icon_repository = "http://127.0.0.1:9";
  return services;
}

const core::Song& find_song(const std::vector<core::Song>& songs, const std::string& folder) {
  for (const auto& song : songs) {
    if (fs::path(song.path).filename() == folder) return song;
  }
  ADD_FAILURE() << "no scanned song in " << folder;
  static core::Song none;
  return none;
}

TEST(SetlistRoundTrip, CarriedAndLinkedSongsComeBackWithTheirHashes) {
  auto scanned = library::scan_folder(kSongFolders.string());
  ASSERT_GE(scanned.size(), 4u);
  const auto& sparrow = find_song(scanned, "uluxite-The Rare Occasions - Sparrow");
  const auto& oid = find_song(scanned, "dk15-Anode - Oid STD");
  const auto& boxxle = find_song(scanned, "dk15-Aphex Twin - boxenergy4remix");
  const auto& scorpion = find_song(scanned, "maclaudio-PUP - Scorpion Hill");
  const auto& dead = find_song(scanned, "dk15-Jinxtengu - 1009");
  ASSERT_FALSE(sparrow.hash.empty());

  FakeFileHost host;
  auto zipped = zip_song_folder(boxxle.path);
  ASSERT_TRUE(zipped);
  host.serve("/files/box.zip", *zipped);
  auto rv_zipped = zip_song_folder(scorpion.path);
  ASSERT_TRUE(rv_zipped);
  host.serve("/dl/scorpion.zip", *rv_zipped);

  TempDir dir;
  core::AppState from;
  from.data_dir = dir / "from";
  from.library_songs.replace(scanned);
  from.download_history.replace({
      {boxxle.hash, boxxle.path, host.base() + "/files/box.zip", "chorus", "Box.zip"},
      {"", scorpion.path, "/dl/scorpion.zip", "rhythmverse", "Scorpion.zip"},
      {"", dead.path, host.base() + "/files/gone.zip", "chorus", "Gone.zip"},
  });
  from.saved_setlists.replace(
      {{"s1",
        "Trip",
        {sparrow.id, "not-in-library", boxxle.id, oid.id, scorpion.id, dead.id},
        std::nullopt}});
  auto package = dir / "trip.setlistx";
  ASSERT_TRUE(export_setlist(from, "s1", package.string(), "setlistx"));

  core::ServiceConfig services = loopback_services();
  services.rhythmverse = host.base();
  core::AppState to;
  to.data_dir = dir / "to";
  fs::create_directories(to.data_dir);
  auto dest = dir / "library";
  auto imported = import_setlist(to, services, package.string(), dest.string());
  ASSERT_TRUE(imported) << imported.error();

  EXPECT_EQ(imported->missing, 1u);  // the dead link; the id outside the library never travels
  auto library = to.library_songs.copy();
  std::vector<std::string> hashes;
  for (const auto& id : imported->setlist.song_ids) {
    for (const auto& song : library) {
      if (song.id == id) {
        hashes.push_back(song.hash);
        EXPECT_EQ(fs::path(song.path).parent_path(), dest) << song.path;
      }
    }
  }
  EXPECT_EQ(hashes, (std::vector<std::string>{sparrow.hash, boxxle.hash, oid.hash, scorpion.hash}));
  auto records = to.download_history.copy();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].url, host.base() + "/files/box.zip");
  EXPECT_EQ(records[0].source, "chorus");
  EXPECT_EQ(records[0].file_name, "Box.zip");
  EXPECT_EQ(records[0].md5, "");
  EXPECT_EQ(records[1].url, "/dl/scorpion.zip");
  EXPECT_EQ(records[1].source, "rhythmverse");
  EXPECT_EQ(records[0].path, imported->setlist.song_ids[1]);
  EXPECT_EQ(records[1].path, imported->setlist.song_ids[3]);
  EXPECT_EQ(host.requests(), (std::vector<std::string>{"/files/box.zip UA=Mozilla/5.0",
                                                       "/dl/scorpion.zip UA=Mozilla/5.0",
                                                       "/files/gone.zip UA=Mozilla/5.0"}));
}

TEST(SetlistImportHostile, NothingLandsOutsideTheDestination) {
  TempDir dir;
  auto dest = dir / "lib/imports";
  // A bundle archive whose entries try to climb out, a bundle that is no archive, a manifest
  // whose file names and bundle names climb too.
  std::string climbing = make_zip({{"../../escape.txt", "x"},
                                   {"/abs.txt", "x"},
                                   {"ok/song.ini", "[song]\nname = Fine\n"},
                                   {"ok/notes.chart", "[Song]\n{\n}\n"}});
  ShareSetlist manifest{1,
                        "Hostile",
                        {
                            {"A", "", "", "", "", "", "", "../../../climb", "songs/0.zip"},
                            {"B", "", "", "", "", "", "", "../garbage.zip", "songs/1.zip"},
                            {"C", "", "", "", "", "", "", "x", "../../songs/0.zip"},
                        }};
  write_file(dir / "in.setlistx", make_zip({{"songs/0.zip", climbing},
                                            {"songs/1.zip", "not an archive at all"},
                                            {"setlist.json", write_share_setlist(manifest)}}));
  core::AppState state;
  state.data_dir = dir / "data";
  fs::create_directories(state.data_dir);
  auto result =
      import_setlist(state, loopback_services(), (dir / "in.setlistx").string(), dest.string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->missing, 2u);  // the non-archive bundle and the absent one
  EXPECT_EQ(result->setlist.song_ids.size(), 1u);
  EXPECT_TRUE(fs::exists(dest / "climb/ok/song.ini"));
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    auto rel = fs::relative(entry.path(), dir.path()).string();
    bool inside = rel.rfind("lib", 0) == 0 || rel.rfind("data", 0) == 0 || rel == "in.setlistx";
    EXPECT_TRUE(inside) << rel;
  }
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  EXPECT_FALSE(fs::exists(dir / "lib/escape.txt"));
}

TEST(SetlistImportNetwork, LinkedSongsThatStallOrClaimTooMuchCountAsMissingAtOnce) {
  // "/stall" sends its headers and a few bytes and then nothing; "/huge" claims 3 GiB.
  fakes::RawServer host([](int fd, fakes::RawServer& raw) {
    auto head = raw.read_request_head(fd);
    const bool huge = head.starts_with("GET /huge ");
    raw.send_all(fd, std::string("HTTP/1.1 200 OK\r\nContent-Length: ") +
                         (huge ? "3221225472" : "5000") + "\r\n\r\nPK\x03\x04");
    raw.wait_for_close(fd);
  });
  struct Case {
    const char* path;
    int stall_seconds;
  };
  for (const Case c : {Case{"/stall", 1}, Case{"/huge", 30}}) {
    auto services = loopback_services();
    services.stall_seconds = c.stall_seconds;
    auto sources = network_song_sources(services);
    ASSERT_TRUE(sources) << sources.error();
    ShareSong song;
    song.download_url = host.base_url() + c.path;
    song.source = "chorus";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(sources->download(song)) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.path;
  }
}

}  // namespace
}  // namespace tarravel::sharing
