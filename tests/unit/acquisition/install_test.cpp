/*
 * Tests install_downloaded_file and install_downloaded_path, which place a downloaded file in a
 * library folder. Zip, 7z and rar archives are unpacked into a folder named after the download,
 * while song containers and other files are written as single files, and a taken name gets a
 * numbered suffix. The fixture gives each test a temporary directory holding a library folder and
 * a bin folder, and its install helper tags every install with the source SOURCE. The cases cover
 * hostile or broken zip entries, error texts, what stays on disk after a failure, and how archive
 * kinds are told apart by their leading bytes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "acquisition/install.h"
#include "acquisition/names.h"
#include "core/text.h"
#include "support/test_support.h"

namespace tarravel::acquisition {
namespace {

namespace fs = std::filesystem;
using testing::list_files;
using testing::read_file;
using testing::ScopedPath;
using testing::TempDir;
using testing::ZipItem;

// A real song folder from the fixtures, which the tests zip or pack and then install.
const fs::path kSongFolder =
    fs::path(TARRAVEL_FIXTURES_DIR) / "song_folders" / "maclaudio-PUP - Scorpion Hill";

class Install : public ::testing::Test {
 protected:
  // Archives must unpack in-process: no external extractor is reachable.
  Install() : path_((dir_ / "bin").string()) {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(library_);
  }

  // Single-file installs report SOURCE as their source, while unpacked archives report their
  // unpack folder instead, as the tests below show.
  Result<std::vector<core::Song>> install(std::string_view bytes, std::string_view name) {
    return install_downloaded_file(bytes, name, library_, "SOURCE");
  }

  // Declaration order matters: path_ and library_ are initialised from dir_, so dir_ must stay the
  // first field.
  TempDir dir_;
  ScopedPath path_;
  fs::path library_ = dir_ / "library";
};

// Sorted so that results compare equal whatever order the directory is read in.
std::vector<std::string> top_level(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(core::path_to_utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Install, ZipOfARealSongFolderTwiceGetsNumberedFolders) {
  // Every entry is placed under Scorpion Hill/, so the unpack folder gains one more level.
  const std::string zip = testing::zip_folder(kSongFolder, "Scorpion Hill/");
  auto first = install(zip, "PUP - Scorpion Hill.zip");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  const core::Song& song = first->front();
  // The unpack folder takes the download name without its extension. The song is the inner folder,
  // and its source is the unpack folder.
  EXPECT_EQ(song.path, core::path_to_utf8(library_ / "PUP - Scorpion Hill" / "Scorpion Hill"));
  EXPECT_EQ(song.source, core::path_to_utf8(library_ / "PUP - Scorpion Hill"));
  EXPECT_FALSE(song.name.empty());
  EXPECT_EQ(read_file(library_ / "PUP - Scorpion Hill" / "Scorpion Hill" / "notes.mid"),
            read_file(kSongFolder / "notes.mid"));

  // Each repeat takes the next free number, (2) and then (3).
  ASSERT_TRUE(install(zip, "PUP - Scorpion Hill.zip"));
  ASSERT_TRUE(install(zip, "PUP - Scorpion Hill.sng"));  // the name's extension is not trusted
  EXPECT_EQ(top_level(library_),
            (std::vector<std::string>{"PUP - Scorpion Hill", "PUP - Scorpion Hill (2)",
                                      "PUP - Scorpion Hill (3)"}));
}

TEST_F(Install, ZipEntriesThatWouldLeaveTheFolderAreSkipped) {
  // Entries that climb out with .., start at a root, name a drive or a network share, or resolve
  // above the folder are skipped. ok/./inner/../kept.txt resolves to ok/kept.txt, which stays
  // inside and is kept, and backslashes act as separators.
  const std::string zip = testing::make_zip({
      {"../evil.txt", "e"},
      {"/abs.txt", "a"},
      {"C:\\x.txt", "c"},
      {"\\\\server\\share.txt", "s"},
      {"a/../../up.txt", "u"},
      {"ok/./inner/../kept.txt", "k"},
      {"win\\style\\path.txt", "w"},
      {"empty/", ""},
      {"good.txt", "g"},
  });
  auto songs = install(zip, "Hostile");
  ASSERT_TRUE(songs) << songs.error();
  EXPECT_EQ(list_files(library_),
            (std::vector<std::string>{"Hostile/good.txt", "Hostile/ok/kept.txt",
                                      "Hostile/win/style/path.txt"}));
  // A directory entry creates its folder even when no file lands in it.
  EXPECT_TRUE(fs::is_directory(library_ / "Hostile" / "empty"));
  EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "up.txt"));
}

TEST_F(Install, ZipEntryWithANulInItsNameIsSkipped) {
  std::string zip = testing::make_zip({{"evil.txt~.sh", "nul"}, {"good.txt", "g"}});
  // "evil.txt" is 8 characters, so at + 8 turns the ~ into a NUL, and the loop changes every copy
  // of the name.
  for (std::size_t at = zip.find("evil.txt~"); at != std::string::npos;
       at = zip.find("evil.txt~", at + 1)) {
    zip[at + 8] = '\0';  // local and central names
  }
  auto songs = install(zip, "Nul");
  ASSERT_TRUE(songs) << songs.error();
  EXPECT_EQ(list_files(library_), (std::vector<std::string>{"Nul/good.txt"}));
}

TEST_F(Install, ZipWithANameGivenTwiceIsRefusedByName) {
  std::string zip = testing::make_zip({{"twin-a.txt", "one"}, {"twin-b.txt", "two"}});
  // Each pass turns the b at offset 5 into a, so searching again from the start finds the next
  // remaining copy, and the loop ends when none is left.
  for (std::size_t at = zip.find("twin-b"); at != std::string::npos; at = zip.find("twin-b")) {
    zip[at + 5] = 'a';  // local and central names
  }
  auto refused = install(zip, "Twins");
  ASSERT_FALSE(refused);
  // The duplicate is found before anything is written, so no Twins folder appears.
  EXPECT_EQ(refused.error(), "Bad zip: two entries with the name twin-a.txt");
  EXPECT_FALSE(fs::exists(library_ / "Twins"));
}

TEST_F(Install, ZipFaultsStopWithTheirTextsAndKeepWhatWasWritten) {
  const std::string data(2000, 'd');
  std::string crc = testing::make_zip({{"first.txt", "one"}, {"second.txt", data, true}});
  // find(data) locates the second entry's bytes inside the archive, so changing one of them breaks
  // only that entry's checksum.
  crc[crc.find(data) + 10] = 'X';
  std::string deflated = testing::make_zip({{"first.txt", "one"}, {"second.txt", data}});
  // find returns the first copy of the name, the local header's; 10 is the name's length, so the
  // flip lands 5 bytes past it.
  deflated[deflated.find("second.txt") + 10 + 5] ^= 0x7F;  // inside the compressed stream

  auto bad_crc = install(crc, "crc");
  ASSERT_FALSE(bad_crc);
  EXPECT_EQ(bad_crc.error(), "Invalid checksum");
  // A fault in an entry's content stops the install but keeps the entries already written, here
  // first.txt.
  EXPECT_EQ(read_file(library_ / "crc" / "first.txt"), "one");

  auto encrypted =
      install(testing::make_zip({{"first.txt", "one"}, {"secret.txt", "s", false, true}}), "enc");
  ASSERT_FALSE(encrypted);
  EXPECT_FALSE(encrypted.error().empty());
  EXPECT_FALSE(encrypted.error().starts_with("Bad zip"));
  EXPECT_TRUE(fs::exists(library_ / "enc" / "first.txt"));

  // A bare local-header signature followed by zeros cannot be read as a zip, and the install fails
  // before the broken folder is created.
  auto broken = install(std::string("PK\x03\x04", 4) + std::string(100, '\0'), "broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Bad zip: ")) << broken.error();
  EXPECT_FALSE(fs::exists(library_ / "broken"));

  auto damaged = install(deflated, "damaged");
  EXPECT_FALSE(damaged);

  // An entry with an empty name is the target folder itself: not a file that can be created.
  auto unnamed = install(testing::make_zip({{"first.txt", "one"}, {"", "x"}}), "unnamed");
  ASSERT_FALSE(unnamed);
  EXPECT_NE(unnamed.error().find("(os error 21)"), std::string::npos) << unnamed.error();
  EXPECT_EQ(read_file(library_ / "unnamed" / "first.txt"), "one");
}

TEST_F(Install, EmptyZipLeavesNothing) {
  // A local-header signature followed by a directory with no entries.
  std::string empty("PK\x03\x04", 4);
  empty += std::string(26, '\0');
  // The end record holds zero disk numbers and entry counts, a zero directory size, a directory
  // offset of 30 (the 4 signature bytes plus 26 zeros before it) and a zero comment length.
  const std::string end_record = std::string("PK\x05\x06", 4) + std::string(8, '\0') +
                                 std::string(4, '\0') + std::string("\x1E\0\0\0", 4) +
                                 std::string(2, '\0');
  auto songs = install(empty + end_record, "Empty.zip");
  ASSERT_TRUE(songs) << songs.error();
  // With no entries, the install reports no songs and leaves no folder behind.
  EXPECT_TRUE(songs->empty());
  EXPECT_TRUE(top_level(library_).empty());
}

TEST_F(Install, SingleFilesByKindUnderNumberedNames) {
  const std::string sng = testing::make_sng({{"name", "Tiny Song"}, {"artist", "Nobody"}},
                                            {{"notes.chart", "[Song]\n{\n}\n"}});
  std::string stfs = "CON " + std::string(2000, '\0');
  std::string big = "LIVE";  // larger than one write, and not a multiple of it
  for (std::size_t i = 0; i < 600 * 1024 + 5; ++i) big += static_cast<char>(i * 131 % 251);
  struct Case {
    std::string bytes;
    std::string name;
    std::string written;  // top-level name in the library; empty when nothing stays
    std::size_t songs;
  };
  // One library serves every case, so names taken by earlier cases push later ones to numbered
  // names. Content decides the stored name: the sng bytes named song.zip are kept as song.sng, the
  // CON bytes drop .rb3con, and : and ? become _.
  const Case cases[] = {
      {sng, "song.zip", "song.sng", 1},
      {sng, "song.zip", "song (2).sng", 1},
      {stfs, "Some Song", "Some Song", 0},
      {stfs, "Some Song.rb3con", "Some Song (2)", 0},
      {big, "Big Package", "Big Package", 0},
      // A plain file is no song, whatever its name says: an error page saved as a chart.
      {"abc", "tiny.SNG", "tiny.SNG", 0},
      {"<!DOCTYPE html><html>Not found</html>", "x.sng", "x.sng", 0},
      {"abc", "notes: v2?.txt", "notes_ v2_.txt", 0},
      {"PK\x05\x06", "empty.zip", "empty.zip", 0},
      // A container cut short is no song and is not kept under a chart's name.
      {sng.substr(0, sng.size() - 3), "cut.sng", "", 0},
  };
  for (const auto& c : cases) {
    auto songs = install(c.bytes, c.name);
    ASSERT_TRUE(songs) << c.name << ": " << songs.error();
    EXPECT_EQ(songs->size(), c.songs) << c.name;
    if (c.written.empty()) {
      // A cut-short container must leave nothing under its stem with .sng, and only that name is
      // checked.
      EXPECT_FALSE(fs::exists(library_ / (name_stem(c.name) + ".sng"))) << c.name;
      continue;
    }
    EXPECT_EQ(read_file(library_ / c.written), c.bytes) << c.name;
    if (c.songs == 1) {
      EXPECT_EQ(songs->front().source, "SOURCE");
      EXPECT_EQ(songs->front().path, core::path_to_utf8(library_ / c.written));
    }
  }
  // The song name comes from the container's metadata, not from the download name.
  auto first = install(sng, "x");
  EXPECT_EQ(first->front().name, "Tiny Song");

  // A library folder that does not exist fails with the system's text for a missing path.
  auto nowhere = install_downloaded_file(sng, "x", dir_ / "missing", "S");
  ASSERT_FALSE(nowhere);
  EXPECT_NE(nowhere.error().find("(os error 2)"), std::string::npos) << nowhere.error();
}

// The bytes in memory and the same bytes as a partial file take one route to one outcome.
TEST_F(Install, MemoryAndDiskDecideAlike) {
  const std::string sng = testing::make_sng({{"name", "Tiny"}}, {{"notes.chart", "[Song]"}});
  const std::string zip = testing::make_zip({{"Song/notes.chart", "[Song]\n{\n}\n"}});
  struct Case {
    std::string bytes;
    std::string name;
  };
  const Case cases[] = {
      {sng, "a.sng"}, {sng.substr(0, sng.size() - 1), "cut.sng"}, {"<html>error</html>", "x.sng"},
      {zip, "z.zip"}, {"CON " + std::string(100, '\0'), "c"},
  };
  for (const auto& c : cases) {
    const fs::path memory = dir_ / "memory";
    const fs::path disk = dir_ / "disk";
    // Each case starts from two empty folders, so earlier cases cannot affect the comparison.
    fs::remove_all(memory);
    fs::remove_all(disk);
    fs::create_directories(memory);
    fs::create_directories(disk);
    auto from_memory = install_downloaded_file(c.bytes, c.name, memory, "S");
    testing::write_file(disk / "download.part", c.bytes);
    auto from_disk = install_downloaded_path({disk / "download.part", c.name, {}}, disk, "S");
    ASSERT_TRUE(from_memory) << c.name << ": " << from_memory.error();
    ASSERT_TRUE(from_disk) << c.name << ": " << from_disk.error();
    EXPECT_EQ(from_memory->size(), from_disk->songs.size()) << c.name;
    // The listings must match, so download.part does not remain in the disk folder under that
    // name.
    EXPECT_EQ(list_files(memory), list_files(disk)) << c.name;
  }
}

TEST_F(Install, SevenZipAndRarUnpackThenDropTheArchive) {
  std::vector<testing::ArchiveItem> items;
  for (const auto& name : list_files(kSongFolder)) {
    items.push_back({"Scorpion Hill/" + name, read_file(kSongFolder / name)});
  }
  struct Case {
    std::string kind;
    std::string bytes;
  };
  const Case cases[] = {
      {"7z", testing::make_7z(items, "lzma2")},
      {"rar", testing::make_rar5(items)},
  };
  for (const auto& c : cases) {
    // The : in the name becomes _, and the folder drops .7z or .rar.
    auto songs = install(c.bytes, "Setlist: Pack." + c.kind);
    ASSERT_TRUE(songs) << c.kind << ": " << songs.error();
    ASSERT_EQ(songs->size(), 1u) << c.kind;
    EXPECT_EQ(songs->front().source, core::path_to_utf8(library_ / "Setlist_ Pack"));
    // After a successful unpack, the archive file is not kept.
    EXPECT_FALSE(fs::exists(library_ / ("Setlist_ Pack." + c.kind)));
    // Moving the folder away lets the next case reuse the unnumbered name.
    fs::rename(library_ / "Setlist_ Pack", dir_ / ("done-" + c.kind));
  }
}

TEST_F(Install, FailedSevenZipKeepsArchiveAndPartialFolder) {
  std::string data(60000, '\0');
  // Varied bytes, so a slice of them can locate the second entry's data within the archive.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
  auto bytes = testing::make_7z({{"X/first.txt", "first"}, {"X/second.bin", data}}, "copy");
  // Flips one bit 1000 bytes into that data, after first.txt, so the first entry unpacks before
  // the fault.
  bytes[bytes.find(data.substr(100, 64)) + 1000] ^= 1;
  testing::write_file(library_ / "X.7z", "an older archive");  // taken: the new one is numbered
  auto songs = install(bytes, "X.7z");
  ASSERT_FALSE(songs);
  EXPECT_TRUE(songs.error().starts_with("7z: ")) << songs.error();
  // The failed archive is kept whole under the numbered name, and the partial unpack stays in X.
  EXPECT_EQ(read_file(library_ / "X (2).7z"), bytes);
  EXPECT_EQ(read_file(library_ / "X" / "X" / "first.txt"), "first");
}

// The archive is unpacked while it is written; when the write fails, the result is as if the
// write had come first: its error, the partial archive, and no unpack folder.
TEST_F(Install, SevenZipThatCannotBeWrittenFailsWithTheSystemsText) {
  auto bytes = testing::make_7z(
      {{"X/a.bin", testing::noise(200000, 1)}, {"X/b.bin", testing::noise(200000, 2)}}, "copy");
  // Past RLIMIT_FSIZE the system raises SIGXFSZ, which ends the process by default. Ignoring the
  // signal makes the write fail with EFBIG instead.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // 100000 bytes is below either 200000-byte entry, so writing the archive must fail.
  small.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &small);
  auto songs = install(bytes, "Pack.7z");
  // The limit and the handler are restored before any assertion, so a failing check cannot leave
  // later tests running under them.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_FALSE(songs);
  // The error text is the one writing the archive alone would give, not one from the unpacking.
  EXPECT_EQ(songs.error(), "File too large (os error 27)");
  EXPECT_TRUE(fs::exists(library_ / "Pack.7z"));
  EXPECT_FALSE(fs::exists(library_ / "Pack"));
}

// An extractor that exits 0 but writes nothing must not cost the user the download.
TEST_F(Install, ArchiveStaysUnlessAnExtractorWroteSomething) {
  const std::string bytes = "7z\xBC\xAF\x27\x1C" + std::string(64, '\x01');  // unreadable
  // The fake unar exits 0 without writing anything, so the install fails and the archive is kept
  // whole.
  testing::write_fake_program(dir_ / "bin", "unar", dir_ / "log.txt", 0, /*writes=*/false);
  auto songs = install(bytes, "Pack.7z");
  ASSERT_FALSE(songs);
  EXPECT_TRUE(songs.error().starts_with("7z: ")) << songs.error();
  EXPECT_EQ(read_file(library_ / "Pack.7z"), bytes);

  // Now the fake writes unar.out, so the unpack counts as done: it yields no songs and the archive
  // is removed.
  testing::write_fake_program(dir_ / "bin", "unar", dir_ / "log.txt", 0);
  auto unpacked = install(bytes, "Other.7z");
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_TRUE(unpacked->empty());
  EXPECT_FALSE(fs::exists(library_ / "Other.7z"));
  EXPECT_TRUE(fs::exists(library_ / "Other" / "unar.out"));
}

TEST(ArchiveKind, BySixSignatureBytes) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> kind;
  };
  // The first six bytes decide. Five bytes of a signature are not enough, and what follows the
  // sixth does not matter. A zip signature gets no kind here, and empty input gets none.
  const Case cases[] = {
      {std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8), "7z"},
      {std::string("Rar!\x1A\x07\x00", 7), "rar"},
      {std::string("Rar!\x1A\x07\x01\x00", 8), "rar"},
      {std::string("Rar!\x1A\x07", 6), "rar"},
      {std::string("Rar!\x1A", 5), std::nullopt},
      {std::string("7z\xBC\xAF\x27", 5), std::nullopt},
      {"PK\x03\x04zzzz", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(archive_kind(core::file_kind(c.bytes)), c.kind);
}

}  // namespace
}  // namespace tarravel::acquisition
