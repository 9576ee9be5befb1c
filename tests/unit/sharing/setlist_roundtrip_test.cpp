// Export a setlist of real song folders as a package and import it into an empty library through
// the real install routine, with linked songs served by a loopback fake.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "acquisition/archive/unpack_limit.h"
#include "core/event_sink.h"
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
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const fs::path kSongFolders = fs::path(TARRAVEL_FIXTURES_DIR) / "song_folders";
core::NullEventSink events;

// Serves fixed bodies on 127.0.0.1 and remembers what each request carried.
class FakeFileHost {
 public:
  FakeFileHost() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req.path + " UA=" + req.get_header_value("User-Agent"));
      }
      if (auto hop = redirects_.find(req.path); hop != redirects_.end()) {
        res.set_redirect(hop->second);
        return;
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
  int port() const { return port_; }
  void serve(const std::string& path, std::string body) { files_[path] = std::move(body); }
  void redirect(const std::string& path, std::string to) { redirects_[path] = std::move(to); }
  // The connect-to entry that sends `host` on port 80 here.
  std::string connect_to(const std::string& host) const {
    return host + ":80:127.0.0.1:" + std::to_string(port_);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> redirects_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

core::ServiceConfig loopback_services() {
  core::ServiceConfig services;
  services.chorus_api = services.chorus_files = services.rhythmverse = services.drive_user_content =
      services.icon_repository = "http://127.0.0.1:9";
  return services;
}

ShareSong linked(std::string name, std::string url, std::string file_name) {
  return {std::move(name), "", "", "", "", std::move(url), "chorus", std::move(file_name), ""};
}

struct ImportInto {
  TempDir dir;
  core::AppState state;
  fs::path dest = dir / "lib";
  ImportInto() {
    state.data_dir = dir / "data";
    fs::create_directories(state.data_dir);
  }
  Result<ImportResult> run(const ShareSetlist& manifest, std::vector<testing::ZipItem> bundles) {
    bundles.push_back({"setlist.json", write_share_setlist(manifest)});
    write_file(dir / "in.setlistx", make_zip(bundles));
    return import_setlist(state, events, loopback_services(), (dir / "in.setlistx").string(),
                          dest.string());
  }
};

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
      {boxxle.hash, boxxle.path, "http://files.example.test/files/box.zip", "chorus", "Box.zip"},
      {"", scorpion.path, "/dl/scorpion.zip", "rhythmverse", "Scorpion.zip"},
      {"", dead.path, "http://files.example.test/files/gone.zip", "chorus", "Gone.zip"},
  });
  from.saved_setlists.replace(
      {{"s1",
        "Trip",
        {sparrow.id, "not-in-library", boxxle.id, oid.id, scorpion.id, dead.id},
        std::nullopt}});
  auto package = dir / "trip.setlistx";
  ASSERT_TRUE(export_setlist(from, "s1", package.string(), "setlistx"));

  // Links reach the fake under an outside name (the configuration's connect-to), relative
  // RhythmVerse links through the configured service address.
  core::ServiceConfig services = loopback_services();
  services.rhythmverse = host.base();
  services.connect_to = {host.connect_to("files.example.test")};
  core::AppState to;
  to.data_dir = dir / "to";
  fs::create_directories(to.data_dir);
  auto dest = dir / "library";
  auto imported = import_setlist(to, events, services, package.string(), dest.string());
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
  EXPECT_EQ(records[0].url, "http://files.example.test/files/box.zip");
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
  auto result = import_setlist(state, events, loopback_services(), (dir / "in.setlistx").string(),
                               dest.string());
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

TEST(SetlistImportNetwork, LinkedSongsThatStallCountAsMissingAndLeaveNothing) {
  // Headers and a few bytes, then nothing; "/huge" claims 3 GiB, which now streams to disk like
  // any body and so ends at the stall like the other.
  fakes::RawServer host([](int fd, fakes::RawServer& raw) {
    auto head = raw.read_request_head(fd);
    const bool huge = head.starts_with("GET /huge ");
    raw.send_all(fd, std::string("HTTP/1.1 200 OK\r\nContent-Length: ") +
                         (huge ? "3221225472" : "5000") + "\r\n\r\nPK\x03\x04");
    raw.wait_for_close(fd);
  });
  TempDir dir;
  for (const char* path : {"/stall", "/huge"}) {
    auto services = loopback_services();
    services.stall_seconds = 1;
    services.connect_to = {"files.example.test:80:127.0.0.1:" + std::to_string(host.port())};
    auto sources = network_song_sources(services);
    ASSERT_TRUE(sources) << sources.error();
    ShareSong song;
    song.download_url = std::string("http://files.example.test") + path;
    song.source = "chorus";
    song.file_name = "song.zip";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(sources->download(song, dir.path())) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << path;
    EXPECT_TRUE(fs::is_empty(dir.path())) << path;  // the partial file is gone
  }
}

// A package must not make the import fetch from the player's machine or network: such a link,
// or one that redirects there, counts as missing and nothing of it lands in the library.
TEST(SetlistImportNetwork, LinksIntoThePlayersOwnNetworkCountAsMissing) {
  FakeFileHost host;
  host.serve("/admin/config", "SECRET local admin page");
  host.redirect("/hop", host.base() + "/admin/config");
  auto song_zip = make_zip(
      {{"Song/song.ini", "[song]\nname = Fine\n"}, {"Song/notes.chart", "[Song]\n{\n}\n"}});
  host.serve("/song.zip", song_zip);
  const std::string port = std::to_string(host.port());
  ShareSetlist manifest{1,
                        "Inward",
                        {linked("Loopback", host.base() + "/admin/config", "config.txt"),
                         linked("IPv6 loopback", "http://[::1]:" + port + "/admin/config", "a"),
                         linked("Private", "http://10.0.0.1/admin/config", "b"),
                         linked("Link-local", "http://169.254.0.1/latest/meta-data", "c"),
                         linked("Redirect", "http://files.example.test/hop", "d"),
                         linked("Fine", "http://files.example.test/song.zip", "song.zip")}};
  TempDir dir;
  write_file(dir / "in.setlistx", make_zip({{"setlist.json", write_share_setlist(manifest)}}));
  core::AppState state;
  state.data_dir = dir / "data";
  fs::create_directories(state.data_dir);
  auto services = loopback_services();
  services.connect_to = {host.connect_to("files.example.test")};
  auto dest = dir / "lib";
  auto result =
      import_setlist(state, events, services, (dir / "in.setlistx").string(), dest.string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->missing, 5u);
  EXPECT_EQ(result->setlist.song_ids.size(), 1u);
  EXPECT_EQ(testing::list_files(dest),
            (std::vector<std::string>{"song/Song/notes.chart", "song/Song/song.ini"}));
  EXPECT_EQ(host.requests(),
            (std::vector<std::string>{"/hop UA=Mozilla/5.0", "/song.zip UA=Mozilla/5.0"}));
}

// One import, one budget: a bundle named many times is installed once, and what all bundles
// unpack together stays within the unpack limit of the package's own size.
TEST(SetlistImportBudget, BundlesInstallOnceWithinOneBudget) {
  struct ScopedLimit {
    archive::UnpackLimit old = archive::unpack_limit();
    ScopedLimit() { archive::set_unpack_limit({1, 64 * 1024}); }
    ~ScopedLimit() { archive::set_unpack_limit(old); }
  } limit;
  auto bundle = [](const std::string& name) {
    return make_zip({{name + "/song.ini", "[song]\nname = " + name + "\n"},
                     {name + "/notes.chart", "[Song]\n{\n}\n"},
                     {name + "/pad.bin", std::string(40 * 1024, '\0')}});
  };
  auto carried = [](const std::string& name, const std::string& entry) {
    return ShareSong{name, "", "", "", "", "", "", name, entry};
  };
  ShareSetlist manifest{1, "Twenty", {}};
  for (int i = 0; i < 20; ++i) manifest.songs.push_back(carried("A", "songs/0.zip"));
  manifest.songs.push_back(carried("B", "songs/1.zip"));
  ImportInto first;
  auto result = first.run(manifest, {{"songs/0.zip", bundle("A")}, {"songs/1.zip", bundle("B")}});
  ASSERT_TRUE(result) << result.error();
  // B fits its own limit but not what the import has left after A.
  EXPECT_EQ(result->missing, 1u);
  EXPECT_EQ(result->setlist.song_ids.size(), 1u);
  EXPECT_EQ(testing::list_files(first.dest),
            (std::vector<std::string>{"A/A/notes.chart", "A/A/pad.bin", "A/A/song.ini"}));

  ImportInto alone;
  auto only_b = alone.run({1, "B", {carried("B", "songs/1.zip")}}, {{"songs/1.zip", bundle("B")}});
  ASSERT_TRUE(only_b) << only_b.error();
  EXPECT_EQ(only_b->missing, 0u);
}

// One import, one entry bound: each bundle alone stays within its own, but the eight together
// pass the bound of the package's size. The import is refused before the second bundle writes
// an entry, and the first bundle's files go too.
TEST(SetlistImportBudget, BundlesOfTooManyEntriesInAllAreRefusedAndLeaveNoFiles) {
  const std::string bundle = testing::make_zip_of_empty_files("d/", 100000);
  ShareSetlist manifest{1, "Many", {}};
  std::vector<testing::ZipItem> bundles;
  for (int i = 0; i < 8; ++i) {
    const std::string entry = "songs/" + std::to_string(i) + ".zip";
    manifest.songs.push_back({"S" + std::to_string(i), "", "", "", "", "", "", "s.zip", entry});
    bundles.push_back({entry, bundle});
  }
  ImportInto into;
  auto result = into.run(manifest, bundles);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Archive refused: it holds more than 100000 entries");
  EXPECT_TRUE(fs::is_empty(into.dest));
  EXPECT_TRUE(into.state.library_songs.copy().empty());
  EXPECT_TRUE(into.state.saved_setlists.copy().empty());
}

// A 7z bundle whose header names more entries than the bound refuses the import, and the import
// takes back all it wrote: the songs before it, and the archive a failed bundle kept.
TEST(SetlistImportBudget, ARefusedImportLeavesTheDestinationAsItWas) {
  std::vector<testing::ArchiveItem> items;
  items.reserve(200000);
  for (int i = 0; i < 200000; ++i) items.push_back({"d/" + std::to_string(i), ""});
  const std::string bomb = testing::pack_7z_header(testing::make_7z(items));
  const std::string good = make_zip(
      {{"Good/song.ini", "[song]\nname = Good\n"}, {"Good/notes.chart", "[Song]\n{\n}\n"}});
  const std::string broken = "7z\xBC\xAF\x27\x1C" + std::string(64, '\x01');
  auto carried = [](const std::string& file, const std::string& entry) {
    return ShareSong{file, "", "", "", "", "", "", file, entry};
  };
  ImportInto into;
  write_file(into.dest / "Mine" / "song.ini", "[song]\nname = Mine\n");
  auto result = into.run({1,
                          "Bomb",
                          {carried("Good.zip", "songs/0.zip"), carried("Broken.7z", "songs/1.7z"),
                           carried("Bomb.7z", "songs/2.7z")}},
                         {{"songs/0.zip", good}, {"songs/1.7z", broken}, {"songs/2.7z", bomb}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Archive refused: it holds more than 100000 entries");
  EXPECT_EQ(testing::list_files(into.dest), std::vector<std::string>{"Mine/song.ini"});
  EXPECT_EQ(testing::names_in(into.dest), std::vector<std::string>{"Mine"});
  EXPECT_TRUE(into.state.library_songs.copy().empty());
  EXPECT_TRUE(into.state.saved_setlists.copy().empty());
}

// An error page saved under a chart's name is no song, from a package as from a download.
TEST(SetlistImportHostile, AnHtmlPageNamedLikeAChartAddsNoSong) {
  ImportInto into;
  auto result = into.run({1, "Page", {{"X", "", "", "", "", "", "", "x.sng", "songs/0.sng"}}},
                         {{"songs/0.sng", "<!DOCTYPE html><html><body>Not found</body></html>"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->missing, 1u);
  EXPECT_TRUE(into.state.library_songs.copy().empty());
  EXPECT_TRUE(testing::list_files(into.dest).empty());
}

}  // namespace
}  // namespace tarravel::sharing
