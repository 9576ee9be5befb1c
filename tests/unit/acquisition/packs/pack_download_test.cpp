/*
 * Tests download_setlist_pack for each kind of link. Links it cannot fetch are handed back to open
 * in a browser. Direct, Drive and MediaFire links are fetched through FakeFileHosts and installed
 * into the library folder. Archives are unpacked next to names already taken, or kept with a note.
 * The tests also cover size and unpack limits, the names given to saved files and folders, two
 * downloads of one name at once, and Drive folder reading. The PackDownload fixture joins these:
 * AppState holds the data folder and library songs, RecordingSink collects progress events, and
 * put serves bytes at /files/NAME.
 */
#include "acquisition/packs/pack_download.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "acquisition/archive/archive.h"
#include "core/json.h"
#include "fakes/fake_server.h"
#include "fakes/file_hosts.h"
#include "support/test_support.h"

namespace tarravel::acquisition {
namespace {

namespace fs = std::filesystem;
using testing::list_files;
using testing::TempDir;
using testing::write_file;

// Records each event as "name payload". The mutex is there because PacksOfOneNameNeverShareAFile
// runs two downloads on threads that share this sink.
class RecordingSink final : public core::EventSink {
 public:
  void emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(name) + " " + payload);
    // The event is recorded before the throw, and the thrown value is an int rather than a
    // std::exception, so the sender must catch anything.
    if (refuse) throw 42;
  }
  // A page that is gone: every event is recorded, then thrown back at the sender.
  bool refuse = false;
  // Returns a copy taken under the lock, so callers can iterate while other threads keep emitting.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Builds an sng with the title as its name entry and a minimal notes.chart, for links whose
// download is a single song rather than an archive.
std::string tiny_sng(const std::string& title) {
  return testing::make_sng({{"name", title}}, {{"notes.chart", "[Song]\n{\n}\n"}});
}

class PackDownload : public ::testing::Test {
 protected:
  // Only the data folder is created, because library.json is written there. The library folder is
  // left for the download to create, so tests can check whether it was touched.
  void SetUp() override {
    state_.data_dir = dir_ / "data";
    fs::create_directories(state_.data_dir);
  }

  Result<PackDownloadResult> download(const std::string& name, const std::string& url,
                                      const PackDownloadOptions& options = {}) {
    auto services = hosts_.services();
    // The packs.example.org route goes ahead of the hosts' own connect_to entries, so direct()
    // links reach the server in hosts_.
    services.connect_to.insert(services.connect_to.begin(),
                               hosts_.server().connect_to("packs.example.org"));
    return download_setlist_pack(state_, sink_, services, name, url, core::path_to_utf8(library_),
                                 options);
  }
  // The site host answers /files/NAME for direct links.
  std::string direct(const std::string& name) {
    return fakes::FakeFileHosts::link("packs.example.org", "/files/" + name);
  }

  TempDir dir_;
  fs::path library_ = dir_ / "library";
  core::AppState state_;
  RecordingSink sink_;
  // files_ keeps the served bytes so tests can compare sizes and contents with what was saved.
  void put(const std::string& name, const std::string& bytes) {
    files_[name] = bytes;
    hosts_.add_site_file("/files/" + name, bytes);
  }
  std::map<std::string, std::string> files_;
  fakes::FakeFileHosts hosts_;
};

TEST_F(PackDownload, LinksItCannotFetchGoBackToThePage) {
  // Two MEGA forms, a plain web page and a Drive path that is neither a file nor a folder link are
  // all handed back unfetched.
  const std::string cases[] = {
      "https://MEGA.nz/folder/abc#key",
      "https://mega.co.nz/#!abc",
      "http://example.org/some/page",
      fakes::FakeFileHosts::link("drive.google.com", "/drive/my-drive"),
  };
  for (const auto& url : cases) {
    auto got = download("Pack", url);
    ASSERT_TRUE(got) << url << ": " << got.error();
    EXPECT_EQ(pack_download_result_json(*got),
              "{\"songsAdded\":0,\"openInBrowser\":" + core::json::quote(url) + ",\"note\":null}");
    if (url.find("ega") != std::string::npos) {
      EXPECT_FALSE(fs::exists(library_)) << url;
    }
  }
  // Not one request was made for any of these links.
  EXPECT_TRUE(hosts_.requests().empty());
}

// The song is saved as Pack.sng after the pack name, ignoring the query string, and its id equals
// the existing song's path. The existing song is therefore replaced rather than added.
TEST_F(PackDownload, DirectLinksDownloadInstallAndReplaceSongsById) {
  put("Pack.sng", tiny_sng("From Pack"));
  put("page.zip", "<!DOCTYPE html><html>sign in</html>");
  const std::string existing = core::path_to_utf8(library_ / "Pack.sng");
  core::Song old;
  old.id = existing;
  old.name = "Old";
  core::Song other;
  other.id = "/elsewhere/x.sng";
  state_.library_songs.replace({old, other});

  auto got = download("Pack", direct("Pack.sng") + "?dl=1");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(pack_download_result_json(*got),
            R"({"songsAdded":1,"openInBrowser":null,"note":null})");
  auto songs = state_.library_songs.copy();
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0].id, other.id);
  // The replaced song moves to the end instead of keeping its old place.
  EXPECT_EQ(songs[1].id, existing);
  EXPECT_EQ(songs[1].name, "From Pack");
  EXPECT_NE(testing::read_file(state_.data_dir / "library.json").find("From Pack"),
            std::string::npos);
  const auto size = std::to_string(files_["Pack.sng"].size());
  auto events = sink_.events();
  ASSERT_FALSE(events.empty());
  // A single .sng is not unpacked, so the last event reports received equal to total in bytes with
  // extracting false.
  EXPECT_EQ(events.back(), "catalog-progress {\"key\":\"Pack\",\"received\":" + size +
                               ",\"total\":" + size + ",\"done\":true,\"extracting\":false}");
  for (const auto& e : events) EXPECT_EQ(e.find("\"extracting\":true"), std::string::npos);
  // Requests carry a fixed User-Agent header.
  EXPECT_EQ(hosts_.requests().back().header("User-Agent"), "Mozilla/5.0");

  // An HTML page behind an archive link is skipped; a missing file fails.
  auto page = download("Page", direct("page.zip"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(pack_download_result_json(*page),
            R"({"songsAdded":0,"openInBrowser":null,"note":null})");
  // An uppercase suffix and a query string do not change the outcome: a 404 becomes an error with
  // the status in its text.
  auto missing = download("Gone", direct("gone.ZIP?x=1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Download failed (HTTP 404 Not Found)");
  // A failed connection gives an error starting with "Download failed: " followed by the
  // transport's own message.
  auto refused = download("Refused", "http://127.0.0.1:9/a.rar");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Download failed: ", 0), 0u) << refused.error();
  // Failed downloads leave the song list as it was.
  EXPECT_EQ(state_.library_songs.copy().size(), 2u);
}

TEST_F(PackDownload, ASinkThatThrowsStopsNoDownload) {
  put("Pack.sng", tiny_sng("From Pack"));
  sink_.refuse = true;
  // Even with every emit throwing, the download completes and installs its song.
  auto got = download("Pack", direct("Pack.sng"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(pack_download_result_json(*got),
            R"({"songsAdded":1,"openInBrowser":null,"note":null})");
  EXPECT_FALSE(sink_.events().empty());
}

TEST_F(PackDownload, BodyLimitIsInclusive) {
  put("big.zip", std::string(1000, 'x'));
  // The first option field is the body limit in bytes. 1000 bytes pass at a limit of 1000 and fail
  // at 999.
  PackDownloadOptions exact{1000};
  auto ok = download("Big", direct("big.zip"), exact);
  ASSERT_TRUE(ok) << ok.error();
  PackDownloadOptions under{999};
  auto too_big = download("Big", direct("big.zip"), under);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "This pack is too large to download.");
}

TEST_F(PackDownload, ArchivesUnpackBesideTakenNamesOrStayWithANote) {
  put("best.7z", testing::make_7z({{"Song/song.ini", "[song]\nname = Seven\n"},
                                   {"Song/notes.chart", "[Song]\n{\n}\n"}}));
  put("bad.rar", "Rar!\x1A\x07\x01" + std::string(40, '\x7F'));
  fs::create_directories(library_ / "Best_ Of");
  write_file(library_ / "Best_ Of.7z", "old archive");

  // The stem is "Best_ Of", but both that folder and that archive name are taken. The pack
  // therefore unpacks into "Best_ Of (2)", and the archive is not kept once unpacking succeeds.
  auto seven = download("Best: Of.", direct("best.7z"));
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(seven->songs_added, 1u);
  EXPECT_FALSE(seven->note);
  // A file already at the archive's name is someone else's: left alone, not replaced.
  EXPECT_EQ(testing::read_file(library_ / "Best_ Of.7z"), "old archive");
  EXPECT_FALSE(fs::exists(library_ / "Best_ Of (2).7z"));
  EXPECT_TRUE(fs::exists(library_ / "Best_ Of (2)" / "Song" / "song.ini"));
  // The installed song's source is the folder the pack unpacked into.
  EXPECT_EQ(state_.library_songs.copy().at(0).source,
            core::path_to_utf8(library_ / "Best_ Of (2)"));
  auto events = sink_.events();
  EXPECT_EQ(
      events.back(),
      R"(catalog-progress {"key":"Best: Of.","received":1,"total":1,"done":true,"extracting":true})");

  {
    // No outside extractor on PATH: only the in-process reader is tried.
    testing::ScopedPath no_programs(core::path_to_utf8(dir_ / "no-programs"));
    // With nothing on PATH the in-process reader fails. The download still succeeds, with a note
    // that starts with the reader's error and ends with ")."
    auto rar = download("Bad", direct("bad.rar"));
    ASSERT_TRUE(rar) << rar.error();
    EXPECT_EQ(rar->songs_added, 0u);
    ASSERT_TRUE(rar->note);
    EXPECT_EQ(rar->note->rfind("Saved rar archive (could not extract it: rar", 0), 0u)
        << *rar->note;
    EXPECT_EQ(rar->note->substr(rar->note->size() - 2), ").");
    // The archive is kept under the pack's own stem.
    EXPECT_TRUE(fs::exists(library_ / "Bad.rar"));
  }
  {
    // An extractor that exits 0 but writes nothing has not unpacked the pack either.
    testing::ScopedPath fake_programs(core::path_to_utf8(dir_ / "fake-bin"));
    // The program exits 0 without writing files, and that still counts as a failed unpack. The log
    // file shows it was run.
    testing::write_fake_program(dir_ / "fake-bin", "unar", dir_ / "log.txt", 0, /*writes=*/false);
    // Removing the first Bad.rar lets this save land at the same name instead of "Bad (2).rar".
    fs::remove(library_ / "Bad.rar");
    auto rar = download("Bad", direct("bad.rar"));
    ASSERT_TRUE(rar) << rar.error();
    ASSERT_TRUE(rar->note);
    EXPECT_EQ(rar->note->rfind("Saved rar archive (could not extract it: rar", 0), 0u)
        << *rar->note;
    EXPECT_TRUE(fs::exists(library_ / "Bad.rar"));
    EXPECT_TRUE(fs::exists(dir_ / "log.txt"));  // it did run
  }

  {
    // A RAR 5 signature and then garbage reads no header: the archive stays, with no folder.
    testing::ScopedPath no_programs(core::path_to_utf8(dir_ / "no-programs"));
    put("garbage.rar", std::string("Rar!\x1A\x07\x01\x00", 8) + testing::noise(3000, 9));
    auto rar = download("Garbage", direct("garbage.rar"));
    ASSERT_TRUE(rar) << rar.error();
    EXPECT_EQ(rar->songs_added, 0u);
    EXPECT_EQ(rar->note,
              "Saved rar archive (could not extract it: rar header: File header damaged).");
    EXPECT_TRUE(fs::exists(library_ / "Garbage.rar"));
    // A failed unpack leaves no folder behind, only the archive.
    EXPECT_FALSE(fs::exists(library_ / "Garbage"));
  }

  put("empty.7z", testing::make_7z({{"readme.txt", "no songs"}}));
  auto empty = download("Empty", direct("empty.7z"));
  ASSERT_TRUE(empty) << empty.error();
  // Unpacking that finds no songs succeeds with a note that names the archive type.
  EXPECT_EQ(empty->note, "Unpacked the 7z pack but found no songs in it.");
}

// A pack that unpacks past its limit keeps its archive with the reason, and nothing unpacked:
// the 7z pack is unpacked here, a zip pack by the install routine.
TEST_F(PackDownload, PacksPastTheUnpackLimitLeaveNothingUnpacked) {
  // The limit is restored before any ASSERT, so a failing assertion cannot leave the lowered limit
  // in place for later tests.
  const archive::UnpackLimit old = archive::unpack_limit();
  archive::set_unpack_limit({0, 10000});
  // 64 KiB of zeros compresses to little but unpacks far past the 10000-byte cap.
  const std::string zeros(64 * 1024, '\0');
  put("bomb.7z",
      testing::make_7z({{"Song/song.ini", "[song]\n"}, {"Song/notes.chart", zeros}}, "lzma2"));
  put("bomb.zip", testing::make_zip({{"Song/song.ini", "[song]\n"}, {"Song/notes.chart", zeros}}));
  auto seven = download("Seven", direct("bomb.7z"));
  auto zip = download("Zip", direct("bomb.zip"));
  archive::set_unpack_limit(old);
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(seven->songs_added, 0u);
  EXPECT_EQ(seven->note,
            "Saved 7z archive (could not extract it: Archive refused: it unpacks to more than "
            "10000 bytes).");
  // The zip goes through the install routine, whose refusal fails the whole command, while the 7z
  // pack succeeds with a note.
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error(), "Archive refused: it unpacks to more than 10000 bytes");
  EXPECT_EQ(list_files(library_), (std::vector<std::string>{"Seven.7z"}));
  // Counting top-level entries also catches an empty folder that list_files might not show.
  EXPECT_EQ(std::distance(fs::directory_iterator(library_), fs::directory_iterator()), 1);
}

// Every pack here holds one song, and each is named after the full pack name.
TEST_F(PackDownload, FoldersAndArchivesAreNamedAfterTheWholePackName) {
  const std::string song_ini = "[song]\nname = S\n";
  put("vol1.zip",
      testing::make_zip({{"Song/song.ini", song_ini}, {"Song/notes.chart", "[Song]\n{\n}\n"}}));
  put("vol2.7z",
      testing::make_7z({{"Song/song.ini", song_ini}, {"Song/notes.chart", "[Song]\n{\n}\n"}}));
  put("named.zip",
      testing::make_zip({{"Song/song.ini", song_ini}, {"Song/notes.chart", "[Song]\n{\n}\n"}}));
  put("one.sng", tiny_sng("One"));
  const std::pair<std::string, std::string> cases[] = {
      {"A-Z Pack Vol. 1", "vol1.zip"},
      {"A-Z Pack Vol. 2", "vol2.7z"},
      {"Named.ZIP", "named.zip"},
      {"Singles 2.0", "one.sng"},
  };
  for (const auto& [name, file] : cases) {
    auto got = download(name, direct(file));
    ASSERT_TRUE(got) << name << ": " << got.error();
    EXPECT_EQ(got->songs_added, 1u) << name;
  }
  // Dots inside a title stay. "Named.ZIP" loses only its archive suffix, and an sng keeps ".sng"
  // after the whole name.
  EXPECT_EQ(list_files(library_),
            (std::vector<std::string>{
                "A-Z Pack Vol. 1/Song/notes.chart", "A-Z Pack Vol. 1/Song/song.ini",
                "A-Z Pack Vol. 2/Song/notes.chart", "A-Z Pack Vol. 2/Song/song.ini",
                "Named/Song/notes.chart", "Named/Song/song.ini", "Singles 2.0.sng"}));
}

TEST_F(PackDownload, PacksOfOneNameNeverShareAFile) {
  // Two damaged archives of one pack name at once: each is kept under a name of its own.
  const std::string first = "Rar!\x1A\x07\x01" + std::string(300000, '\x7F');
  const std::string second = "Rar!\x1A\x07\x01" + std::string(300000, '\x3E');
  put("first.rar", first);
  put("second.rar", second);
  fs::create_directories(library_);
  write_file(dir_ / "outside", "keep");
  fs::create_symlink(dir_ / "outside", library_ / "Twin (3).rar");
  testing::ScopedPath no_programs(core::path_to_utf8(dir_ / "no-programs"));
  // Result has no empty state, so each slot starts as a failure and is overwritten by its thread.
  Result<PackDownloadResult> results[2] = {fail(std::string("not run")),
                                           fail(std::string("not run"))};
  std::thread one([&] { results[0] = download("Twin", direct("first.rar")); });
  std::thread two([&] { results[1] = download("Twin", direct("second.rar")); });
  one.join();
  two.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->note);
    EXPECT_EQ(r->note->rfind("Saved rar archive (could not extract it: ", 0), 0u) << *r->note;
  }
  // Which thread gets which name is not fixed, so the two kept files are compared as a multiset.
  std::multiset<std::string> kept = {testing::read_file(library_ / "Twin.rar"),
                                     testing::read_file(library_ / "Twin (2).rar")};
  EXPECT_EQ(kept, (std::multiset<std::string>{first, second}));

  // A link at the name is taken too, and what it points to is never written.
  auto third = download("Twin", direct("first.rar"));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(testing::read_file(library_ / "Twin (4).rar"), first);
  EXPECT_EQ(testing::read_file(dir_ / "outside"), "keep");
}

TEST_F(PackDownload, DriveFilesMediafireAndZipPacksGoThroughTheInstallRoutine) {
  const std::string zip = testing::make_zip(
      {{"Song/song.ini", "[song]\nname = Zipped\n"}, {"Song/notes.chart", "[Song]\n{\n}\n"}});
  // The Drive file serves a zip, so it is unpacked into a folder named after the pack.
  hosts_.add_drive_file("driveFileId123", zip, true);
  hosts_.add_mediafire_file("/file/abc/pack.zip/file", tiny_sng("Fire"));
  struct Case {
    std::string name;
    std::string url;
    std::string written;  // a new top-level entry of the library
    bool extracting;
  };
  const Case cases[] = {
      {"Drive Pack", fakes::FakeFileHosts::link("drive.google.com", "/file/d/driveFileId123/view"),
       "Drive Pack", true},
      {"Fire Pack", fakes::FakeFileHosts::link("www.mediafire.com", "/file/abc/pack.zip/file"),
       "Fire Pack.sng", false},
  };
  for (const auto& c : cases) {
    // before marks where this download's events begin, so only they are searched for an extracting
    // event.
    auto before = sink_.events().size();
    // The MediaFire link resolves to an sng, which is saved as a file with no extracting event.
    auto got = download(c.name, c.url);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->songs_added, 1u) << c.name;
    EXPECT_TRUE(fs::exists(library_ / c.written)) << c.name;
    auto events = sink_.events();
    bool extracting = false;
    for (auto i = before; i < events.size(); ++i) {
      extracting |= events[i].find("\"extracting\":true") != std::string::npos;
    }
    EXPECT_EQ(extracting, c.extracting) << c.name;
  }

  // Resolver and folder failures fail the command with their own texts.
  auto missing =
      download("Missing", fakes::FakeFileHosts::link("www.mediafire.com", "/file/none/file"));
  EXPECT_FALSE(missing);
  write_file(dir_ / "a-file", "x");
  // p.zip is never served, yet the error is the folder error, so the folder is checked before any
  // fetch result matters.
  auto blocked = download_setlist_pack(state_, sink_, hosts_.services(), "P", direct("p.zip"),
                                       core::path_to_utf8(dir_ / "a-file" / "sub"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("Cannot write to folder: ", 0), 0u) << blocked.error();
}

TEST_F(PackDownload, ArchiveStemsAreSafeNames) {
  // Spaces and dots, Unicode spaces included, are trimmed from both ends. Characters such as < > |
  // ? : become '_', and a result that is empty becomes "pack". In "  \t", the tab becomes '_'
  // first, so the trim stops at it.
  const std::pair<std::string, std::string> cases[] = {
      {"Best: Of.", "Best_ Of"},
      {" . a<b>|c? . ", "a_b__c_"},
      {"...", "pack"},
      {"\u3000Wide Pack\u00a0", "Wide Pack"},
      {"\u00a0.\u2003", "pack"},
      {"  \t", "_"},  // control characters become '_' before the trim
      {std::string(130, 'a'), std::string(120, 'a')},
      {std::string(119, 'a') + "\xC3\xA9\xC3\xA9", std::string(119, 'a') + "\xC3\xA9"},
      // A title keeps its dots; only an archive suffix comes off.
      {"A-Z Pack Vol. 1", "A-Z Pack Vol. 1"},
      {"Best Of 2.0 (Deluxe)", "Best Of 2.0 (Deluxe)"},
      {"Pack.ZIP", "Pack"},
      {"Pack.7z ", "Pack"},
      {"Pack.tar.rar", "Pack.tar"},
      {"Pack.sng", "Pack.sng"},
      {".zip", "zip"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pack_archive_stem(in), out) << in;
}

TEST_F(PackDownload, DriveFolderTriesDistinctIdsAndNamesFilesByPosition) {
  const std::string folder = "FOLDERid_0123456789abcdefXYZ";
  const std::string first = "fileAAAAAAAAAAAAAAAAAAAAAAAA1";
  const std::string broken = "fileBBBBBBBBBBBBBBBBBBBBBBBB2";
  const std::string third = "fileCCCCCCCCCCCCCCCCCCCCCCCC3";
  const std::string page = "<a href=\"/drive/folders/" + folder + "\">" + first + " " + broken +
                           " " + third + " " + first + " " + broken + " " + third + " " + folder +
                           " " + std::string(60, 'z') + " short_id_123";
  // Candidates are distinct ids in first-seen order. The folder's own id, the overlong run of z
  // and the short id are left out.
  EXPECT_EQ(drive_folder_candidates(page, folder),
            (std::vector<std::string>{first, broken, third}));
  std::string many;
  for (int i = 0; i < 200; ++i)
    many += "id" + std::string(20, 'q') + std::to_string(1000 + i) + ",";

  hosts_.add_drive_file(first, tiny_sng("One"));
  hosts_.add_drive_file(third, tiny_sng("Three"), true);
  hosts_.add_site_file("/drive/folders/" + folder, page, "text/html");
  hosts_.add_site_file("/drive/folders/many", many, "text/html");
  auto got = download("Folder",
                      fakes::FakeFileHosts::link("drive.google.com", "/drive/folders/" + folder));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->songs_added, 2u);
  // Files are numbered by their place among the candidates. The broken one installs nothing but
  // keeps number 2, so the names are 1 and 3.
  EXPECT_EQ(list_files(library_), (std::vector<std::string>{"Folder 1.sng", "Folder 3.sng"}));

  // Requests are cleared so the count below covers only the next download.
  hosts_.server().clear_requests();
  const auto many_link = fakes::FakeFileHosts::link("docs.google.com", "/drive/folders/many");
  auto none = download("None", many_link);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(pack_download_result_json(*none),
            "{\"songsAdded\":0,\"openInBrowser\":" + core::json::quote(many_link) +
                ",\"note\":\"Could not read this Google Drive folder automatically.\"}");
  std::size_t tried = 0;
  for (const auto& r : hosts_.requests()) tried += r.path.find("/download") != std::string::npos;
  // At most 120 candidates are tried, even though the page lists 200.
  EXPECT_EQ(tried, 120u);
}

}  // namespace
}  // namespace tarravel::acquisition
