#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include "acquisition/archive/archive.h"
#include "acquisition/archive/seven_zip_layout.h"
#include "acquisition/install.h"
#include "core/text.h"
#include "library/scan.h"
#include "support/test_support.h"

namespace tarravel::archive {
namespace {

namespace fs = std::filesystem;
using acquisition::install_downloaded_file;
using acquisition::install_downloaded_path;
using testing::read_file;
using testing::ScopedPath;
using testing::TempDir;
using testing::write_file;

class ScopedUnpackLimit {
 public:
  explicit ScopedUnpackLimit(UnpackLimit limit) : old_(unpack_limit()) { set_unpack_limit(limit); }
  ~ScopedUnpackLimit() { set_unpack_limit(old_); }
  ScopedUnpackLimit(const ScopedUnpackLimit&) = delete;
  ScopedUnpackLimit& operator=(const ScopedUnpackLimit&) = delete;

 private:
  UnpackLimit old_;
};

// Every name under `root`, links included and not followed, '/' separated and
// sorted.
std::vector<std::string> everything_under(const fs::path& root) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    names.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool any_link_under(const fs::path& root) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_symlink()) return true;
  }
  return false;
}

bool has_staging_folder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".unpacking-")) return true;
  }
  return false;
}

class Unpack : public ::testing::Test {
 protected:
  // Archives must unpack in-process unless a test puts a program into bin_.
  Unpack() : path_((dir_ / "bin").string()) {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(library_);
  }

  TempDir dir_;
  ScopedPath path_;
  fs::path library_ = dir_ / "library";
};

TEST(UnpackLimitRule, OnlyPastBothTwentyTimesTheSizeAndTheFloor) {
  const UnpackLimit limit;
  EXPECT_EQ(limit.bytes_for(1000), 1ull << 30);  // a small archive: the floor
  EXPECT_EQ(limit.bytes_for(100ull << 20),
            2000ull << 20);                                // a large one: 20 times its size
  EXPECT_EQ(limit.bytes_for(UINT64_MAX / 2), UINT64_MAX);  // no wrap-around
  EXPECT_EQ(UnpackBudget(1ull << 30).text(), "Archive refused: it unpacks to more than 1 GiB");
  EXPECT_EQ(UnpackBudget((2000ull << 20) + 5).text(),
            "Archive refused: it unpacks to more than 2000 MiB");
}

// Several unpacks can share one budget besides their own: every byte counts against both, bytes
// known only afterwards too, and the first refusal of the shared one refuses each.
TEST(UnpackBudgetRule, ASharedBudgetBoundsEveryUnpackOfIt) {
  UnpackBudget shared(100);
  UnpackBudget first(80, &shared);
  EXPECT_TRUE(first.take(60));
  EXPECT_TRUE(first.settle(70));  // ten more than taken
  EXPECT_TRUE(first.settle(50));  // less than taken counts nothing
  EXPECT_FALSE(first.take(20));   // past its own limit
  EXPECT_TRUE(first.refused());
  UnpackBudget second(80, &shared);
  EXPECT_TRUE(second.fits(10));
  EXPECT_FALSE(second.fits(11));  // all that the shared one has left after 90
  EXPECT_FALSE(second.settle(20));
  EXPECT_TRUE(second.refused());
  EXPECT_TRUE(shared.refused());
  EXPECT_EQ(second.text(), "Archive refused: it unpacks to more than 100 bytes");
  UnpackBudget third(80, &shared);
  EXPECT_TRUE(third.refused());
}

// Each kind declares sizes past the limit: it is refused before a byte of it is
// written.
TEST_F(Unpack, ArchivesThatDeclareTooMuchAreRefusedAndLeaveNoFolder) {
  ScopedUnpackLimit small({0, 10000});
  const std::string zeros(64 * 1024, '\0');
  const std::vector<testing::ArchiveItem> items = {{"Song/song.ini", "[song]\nname = Big\n"},
                                                   {"Song/notes.chart", zeros}};
  struct Case {
    std::string kind;
    std::string bytes;
    std::vector<std::string> left;  // what stays in the library
  };
  const Case cases[] = {
      {"zip", testing::make_zip({{"Song/song.ini", "[song]\n"}, {"Song/notes.chart", zeros}}), {}},
      {"7z", testing::make_7z(items, "lzma2"), {"Bomb.7z"}},
      {"rar", testing::make_rar5(items), {"Bomb.rar"}},
  };
  for (const auto& c : cases) {
    auto songs = install_downloaded_file(c.bytes, "Bomb." + c.kind, library_, "S");
    ASSERT_FALSE(songs) << c.kind;
    EXPECT_EQ(songs.error(), "Archive refused: it unpacks to more than 10000 bytes") << c.kind;
    EXPECT_EQ(everything_under(library_), c.left) << c.kind;
    fs::remove_all(library_);
    fs::create_directories(library_);
  }
}

// A zip of stored entries with the given local headers at their offsets: the
// central directory lists `entries` as (name, offset of its local header, data)
// with the sizes of that data.
std::string hand_zip(
    const std::vector<std::pair<std::string, std::string>>& locals,
    const std::vector<std::tuple<std::string, std::size_t, std::string>>& entries) {
  auto u16 = [](std::size_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  auto u32 = [&](std::size_t v) { return u16(v & 0xFFFF) + u16(v >> 16 & 0xFFFF); };
  auto crc = [](const std::string& d) {
    return crc32(0, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size()));
  };
  auto fields = [&](const std::string& name, const std::string& data) {
    // version, flags, method (stored), time, date, CRC, packed, unpacked, name
    // length, extra
    return u16(10) + u16(0) + u16(0) + u16(0) + u16(0x21) + u32(crc(data)) + u32(data.size()) +
           u32(data.size()) + u16(name.size()) + u16(0);
  };
  std::string out;
  for (const auto& [name, data] : locals) out += "PK\x03\x04" + fields(name, data) + name + data;
  const std::size_t directory = out.size();
  for (const auto& [name, offset, data] : entries) {
    out += "PK\x01\x02" + u16(20) + fields(name, data) + u16(0) + u16(0) + u16(0) + u32(0) +
           u32(offset) + name;
  }
  out += "PK\x05\x06" + u16(0) + u16(0) + u16(entries.size()) + u16(entries.size()) +
         u32(out.size() - directory) + u32(directory) + u16(0);
  return out;
}

TEST_F(Unpack, ZipEntriesThatShareTheirDataAreRefused) {
  // The outer entry's data holds the inner entry's whole local header and data:
  // every header agrees with the directory, yet the inner bytes are unpacked
  // twice. A chain of such entries makes kilobytes into gigabytes.
  const std::string inner_data(4000, 'x');
  const std::string inner_name = "inner.bin";
  const std::string inner_local = hand_zip({{inner_name, inner_data}}, {}).substr(0, 30 + 9 + 4000);
  const std::string outer_name = "outer.bin";
  const std::string overlapping =
      hand_zip({{outer_name, inner_local}},
               {{outer_name, 0, inner_local}, {inner_name, 30 + outer_name.size(), inner_data}});
  // The same two entries one after the other are a good archive.
  const std::string apart =
      hand_zip({{outer_name, inner_local}, {inner_name, inner_data}},
               {{outer_name, 0, inner_local},
                {inner_name, 30 + outer_name.size() + inner_local.size(), inner_data}});
  auto good = install_downloaded_file(apart, "Apart.zip", library_, "S");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(read_file(library_ / "Apart" / "inner.bin"), inner_data);

  auto refused = install_downloaded_file(overlapping, "Overlap.zip", library_, "S");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Bad zip: ")) << refused.error();
  EXPECT_EQ(everything_under(library_),
            (std::vector<std::string>{"Apart", "Apart/inner.bin", "Apart/outer.bin"}));
}

// Writes a fake 7z program that fills its destination with `bytes` zero bytes,
// then waits.
void write_filling_program(const fs::path& bin, std::size_t bytes) {
  write_file(bin / "7z",
             "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in -o?*) "
             "d=\"${a#-o}\";; esac; done\n"
             "/bin/mkdir -p \"$d/Song\"\n/usr/bin/head -c " +
                 std::to_string(bytes) + " /dev/zero > \"$d/Song/notes.chart\"\n/bin/sleep 30\n");
  fs::permissions(bin / "7z", fs::perms::owner_all);
}

TEST_F(Unpack, AnExternalProgramIsStoppedOnceItWritesPastTheLimit) {
  ScopedUnpackLimit small({0, 10000});
  write_filling_program(dir_ / "bin", 50000);
  // Unreadable in-process, so the program gets it.
  const std::string bytes = "7z\xBC\xAF\x27\x1C" + std::string(64, '\x01');
  const auto start = std::chrono::steady_clock::now();
  auto songs = install_downloaded_file(bytes, "Pack.7z", library_, "S");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(songs);
  EXPECT_EQ(songs.error(), "Archive refused: it unpacks to more than 10000 bytes");
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(everything_under(library_), (std::vector<std::string>{"Pack.7z"}));
}

// What a program writes within the limit is kept: the limit is not a ceiling on
// every archive.
TEST_F(Unpack, AnExternalProgramWithinTheLimitFinishes) {
  ScopedUnpackLimit small({0, 100000});
  write_file(dir_ / "bin" / "7z",
             "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in -o?*) "
             "d=\"${a#-o}\";; esac; done\n"
             "/bin/mkdir -p \"$d/Song\"\n/usr/bin/head -c 50000 /dev/zero > "
             "\"$d/Song/notes.chart\"\n");
  fs::permissions(dir_ / "bin" / "7z", fs::perms::owner_all);
  auto songs = install_downloaded_file("7z\xBC\xAF\x27\x1C" + std::string(64, '\x01'), "Pack.7z",
                                       library_, "S");
  ASSERT_TRUE(songs) << songs.error();
  EXPECT_EQ(fs::file_size(library_ / "Pack" / "Song" / "notes.chart"), 50000u);
}

TEST(UnpackLimitRule, EntriesPastBothTheFloorAndOnePerKiB) {
  const UnpackLimit limit;
  EXPECT_EQ(limit.entries_for(25 * 1024), 100000u);
  EXPECT_EQ(limit.entries_for(200ull << 20), 204800u);
  UnpackBudget budget(1ull << 30, 3);
  EXPECT_TRUE(budget.admits_entries(3));
  EXPECT_FALSE(budget.admits_entries(4));
  EXPECT_EQ(budget.text(), "Archive refused: it holds more than 3 entries");
}

// A shared budget counts the entries every archive writes; another archive's declared count is
// held against what is left, and the shared refusal's text is the one given.
TEST(UnpackLimitRule, ASharedBudgetBoundsTheEntriesOfAllItsArchives) {
  UnpackBudget shared(1ull << 30, 5);
  UnpackBudget first(1ull << 30, 4, &shared);
  EXPECT_TRUE(first.admits_entries(3));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(first.take_entry());
  UnpackBudget second(1ull << 30, 4, &shared);
  EXPECT_TRUE(second.admits_entries(2));
  EXPECT_FALSE(second.admits_entries(3));
  EXPECT_TRUE(second.refused_for_entries());
  EXPECT_EQ(second.text(), "Archive refused: it holds more than 5 entries");
  UnpackBudget bytes_only(10);
  EXPECT_FALSE(bytes_only.take(11));
  EXPECT_FALSE(bytes_only.refused_for_entries());
}

// Each kind's headers count more entries than the limit: refused before one is
// written, and no folder is left.
TEST_F(Unpack, ArchivesOfTooManyEntriesAreRefusedAndLeaveNoFolder) {
  ScopedUnpackLimit few({20, 1ull << 30, 5, 1ull << 30});
  std::vector<testing::ArchiveItem> items;
  std::vector<testing::ZipItem> zip_items;
  for (int i = 0; i < 6; ++i) {
    items.push_back({"Song/" + std::to_string(i) + ".txt", "x"});
    zip_items.push_back({"Song/" + std::to_string(i) + ".txt", "x"});
  }
  struct Case {
    std::string kind;
    std::string bytes;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"zip", testing::make_zip(zip_items), {}},
      {"7z", testing::make_7z(items, "lzma2"), {"Many.7z"}},
      {"rar", testing::make_rar5(items), {"Many.rar"}},
  };
  for (const auto& c : cases) {
    auto songs = install_downloaded_file(c.bytes, "Many." + c.kind, library_, "S");
    ASSERT_FALSE(songs) << c.kind;
    EXPECT_EQ(songs.error(), "Archive refused: it holds more than 5 entries") << c.kind;
    EXPECT_EQ(everything_under(library_), c.left) << c.kind;
    fs::remove_all(library_);
    fs::create_directories(library_);
  }
}

// Some 75 KB of 7z header naming 200,000 empty files, under the program's own
// limit: refused from the header, quickly, with nothing unpacked.
TEST_F(Unpack, SevenZipOfTwoHundredThousandEmptyFilesIsRefusedFromItsHeader) {
  std::vector<testing::ArchiveItem> items;
  items.reserve(200000);
  for (int i = 0; i < 200000; ++i) items.push_back({"d/" + std::to_string(i), ""});
  const std::string bytes = testing::pack_7z_header(testing::make_7z(items));
  EXPECT_LT(bytes.size(), 128u * 1024);
  const auto start = std::chrono::steady_clock::now();
  auto songs = install_downloaded_file(bytes, "Bomb.7z", library_, "S");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(songs);
  EXPECT_EQ(songs.error(), "Archive refused: it holds more than 100000 entries");
  EXPECT_EQ(everything_under(library_), (std::vector<std::string>{"Bomb.7z"}));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(Unpack, AnExternalProgramIsStoppedOnceItWritesTooManyEntries) {
  ScopedUnpackLimit few({20, 1ull << 30, 10, 1ull << 30});
  write_file(dir_ / "bin" / "7z",
             "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in -o?*) "
             "d=\"${a#-o}\";; esac; done\n"
             "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do : > \"$d/$i.txt\"; done\n");
  fs::permissions(dir_ / "bin" / "7z", fs::perms::owner_all);
  auto songs = install_downloaded_file("7z\xBC\xAF\x27\x1C" + std::string(64, '\x01'), "Pack.7z",
                                       library_, "S");
  ASSERT_FALSE(songs);
  EXPECT_EQ(songs.error(), "Archive refused: it holds more than 10 entries");
  EXPECT_EQ(everything_under(library_), (std::vector<std::string>{"Pack.7z"}));
}

// A RAR 5 signature followed by garbage gives the reader no header: that is a
// failure, not an empty archive. The download stays, and no folder is made.
TEST_F(Unpack, AnArchiveThatReadsNoHeaderFailsAndStays) {
  const std::string bytes = std::string("Rar!\x1A\x07\x01\x00", 8) + testing::noise(3000, 9);
  const fs::path partial = library_ / "download.part";
  write_file(partial, bytes);
  auto installed = install_downloaded_path({partial, "Broken.rar", std::nullopt}, library_, "S");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "rar header: File header damaged");
  EXPECT_EQ(everything_under(library_), (std::vector<std::string>{"Broken.rar"}));
  EXPECT_EQ(read_file(library_ / "Broken.rar"), bytes);
}

// A zip read from a file that shrinks under the reader (a drive pulled out) is
// a failed install, not the end of the process.
TEST_F(Unpack, AZipThatCannotBeReadToTheEndIsAnError) {
  constexpr std::size_t kBig = 64u << 20;
  auto u16 = [](std::size_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  auto u32 = [&](std::size_t v) { return u16(v & 0xFFFF) + u16(v >> 16 & 0xFFFF); };
  const std::string zeros(1u << 20, '\0');
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t i = 0; i < kBig / zeros.size(); ++i) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  }
  const std::string name = "big.bin";
  const std::string fields = u16(10) + u16(0) + u16(0) + u16(0) + u16(0x21) + u32(crc) + u32(kBig) +
                             u32(kBig) + u16(name.size()) + u16(0);
  const std::string local = "PK\x03\x04" + fields + name;
  const std::string directory =
      "PK\x01\x02" + u16(20) + fields + u16(0) + u16(0) + u16(0) + u32(0) + u32(0) + name;
  const std::size_t directory_at = local.size() + kBig;
  const std::string end = "PK\x05\x06" + u16(0) + u16(0) + u16(1) + u16(1) + u32(directory.size()) +
                          u32(directory_at) + u16(0);
  // The data is a hole: quick to make, read as zeros.
  const fs::path zip = library_ / "download.part";
  write_file(zip, local);
  fs::resize_file(zip, directory_at);
  {
    std::ofstream out(zip, std::ios::binary | std::ios::app);
    out << directory << end;
  }
  auto installing = std::async(std::launch::async, [&] {
    return install_downloaded_path({zip, "Big.zip", std::nullopt}, library_, "S");
  });
  // Once the entry is being written, the archive loses all but its first bytes.
  bool cut = false;
  while (!cut && installing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(library_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->path().filename() == name && it->file_size(ignored) > 0) {
        fs::resize_file(zip, 4096);
        cut = true;
        break;
      }
    }
  }
  ASSERT_TRUE(cut) << "the install ended before the archive could be cut";
  auto installed = installing.get();
  ASSERT_FALSE(installed);
  EXPECT_FALSE(installed.error().empty());
}

// The programs installed here, as absolute paths, looked up before a test
// narrows PATH.
std::vector<std::pair<std::string, fs::path>> installed_extractors() {
  std::vector<std::pair<std::string, fs::path>> found;
  for (const char* name : {"7z", "bsdtar", "tar", "unar"}) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
      const fs::path program = fs::path(folder) / name;
      if (::access(program.c_str(), X_OK) == 0) {
        found.emplace_back(name, program);
        break;
      }
    }
  }
  return found;
}

TEST_F(Unpack, NoLinkOutOfTheLibrarySurvivesAnExternalProgram) {
  const auto programs = installed_extractors();
  const auto tar = std::find_if(programs.begin(), programs.end(),
                                [](const auto& p) { return p.first == "tar"; });
  if (tar == programs.end()) GTEST_SKIP() << "no tar program to make the archive";
  const fs::path outside = dir_ / "outside";
  write_file(outside / "secret.txt", "outside the library");
  const fs::path input = dir_ / "input";
  write_file(input / "Song" / "song.ini", "[song]\nname = Linked\n");
  fs::create_symlink(outside, input / "abslink");
  fs::create_symlink("../../outside", input / "Song" / "up");
  fs::create_symlink(outside / "secret.txt", input / "Song" / "notes.chart");
  ASSERT_EQ(testing::run({tar->second.string(), "-cf", (dir_ / "links.tar").string(), "-C",
                          input.string(), "."}),
            0);
  for (const auto& [name, program] : programs) {
    fs::remove_all(dir_ / "bin");
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(program, dir_ / "bin" / name);
    const fs::path folder = library_ / name;
    // A kind the in-process readers do not know: straight to the program.
    // Some programs refuse a link and end with an error; the file they wrote
    // stays all the same.
    auto status = unpack_archive(dir_ / "links.tar", folder, core::FileKind::Other);
    EXPECT_TRUE(status || name == "7z") << name << ": " << status.error();
    EXPECT_FALSE(any_link_under(library_)) << name;
    // Some put a folder of the archive's name around what they unpack.
    const auto files = testing::list_files(folder);
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) {
      return f.ends_with("Song/song.ini");
    })) << name;
    EXPECT_EQ(everything_under(outside), (std::vector<std::string>{"secret.txt"})) << name;
    EXPECT_EQ(read_file(outside / "secret.txt"), "outside the library") << name;
  }
}

// A kill mid-unpack leaves only what the library scan passes over: the songs of
// an archive show once it is whole. The 7z install is read while its file is
// written, so the test holds the writer back at will.
TEST_F(Unpack, AnUnfinishedUnpackShowsNoSongUntilItEnds) {
  const std::string chart = "[Song]\n{\n  Name = \"Staged\"\n}\n";
  const std::string tail_data = testing::noise(300000, 3);
  const std::string bytes = testing::make_7z({{"Song/notes.chart", chart},
                                              {"Song/song.ini", "[song]\nname = Staged\n"},
                                              {"Song/song.ogg", tail_data}},
                                             "copy");
  // Well past the reader's first pieces, which hold the small files.
  const std::size_t audio_at = bytes.find(tail_data.substr(0, 64));
  ASSERT_NE(audio_at, std::string::npos);
  const std::size_t held_at = audio_at + 200000;
  ArchiveFileProgress progress(bytes.size(), seven_zip_tail_start(bytes));
  ASSERT_LT(progress.tail_start(), bytes.size());
  const fs::path file = library_ / "Pack.7z";
  write_file(file, std::string(bytes.size(), '\0'));
  std::FILE* out = std::fopen(file.c_str(), "r+b");
  ASSERT_NE(out, nullptr);
  auto put = [&](std::size_t from, std::size_t to) {
    std::fseek(out, static_cast<long>(from), SEEK_SET);
    std::fwrite(bytes.data() + from, 1, to - from, out);
    std::fflush(out);
  };
  put(0, 32);
  put(progress.tail_start(), bytes.size());
  progress.wrote_tail();
  put(32, held_at);
  progress.wrote_front(held_at);

  const fs::path folder = library_ / "Pack";
  auto unpacked = std::async(std::launch::async, [&] {
    return unpack_archive(file, folder, core::FileKind::SevenZip, &progress);
  });
  // Wait for the reader to have written the song's files, then look as a scan
  // would.
  bool written = false;
  for (int i = 0; i < 1000 && !written; ++i) {
    for (const auto& entry : fs::recursive_directory_iterator(library_)) {
      if (entry.path().filename() == "song.ini") written = true;
    }
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(written);
  EXPECT_TRUE(has_staging_folder(library_));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(library::scan_folder(core::path_to_utf8(library_)).empty());

  put(held_at, progress.tail_start());
  progress.wrote_front(bytes.size());
  std::fclose(out);
  auto status = unpacked.get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(has_staging_folder(library_));
  EXPECT_EQ(read_file(folder / "Song" / "song.ogg"), tail_data);
  auto songs = library::scan_folder(core::path_to_utf8(library_));
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs.front().path, core::path_to_utf8(folder / "Song"));
}

// A failed unpack still keeps what it wrote under the final name, as before,
// and leaves no staging folder; an unpack into a folder that already holds
// files joins them.
TEST_F(Unpack, FailedOrJoiningUnpacksEndUnderTheFinalName) {
  std::string data = testing::noise(60000, 1);
  auto broken = testing::make_7z({{"first.txt", "first"}, {"second.bin", data}}, "copy");
  broken[broken.find(data.substr(100, 64)) + 1000] ^= 1;
  write_file(dir_ / "broken.7z", broken);
  auto failed = unpack_archive(dir_ / "broken.7z", library_ / "Broken", core::FileKind::SevenZip);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("7z: ")) << failed.error();
  EXPECT_EQ(read_file(library_ / "Broken" / "first.txt"), "first");

  write_file(library_ / "Joined" / "kept.txt", "kept");
  write_file(library_ / "Joined" / "Song" / "old.txt", "old");
  write_file(library_ / "Joined" / "Song" / "song.ini", "old ini");
  write_file(dir_ / "good.7z",
             testing::make_7z({{"Song/song.ini", "new ini"}, {"new.txt", "new"}}));
  ASSERT_TRUE(unpack_archive(dir_ / "good.7z", library_ / "Joined", core::FileKind::SevenZip));
  EXPECT_EQ(
      everything_under(library_ / "Joined"),
      (std::vector<std::string>{"Song", "Song/old.txt", "Song/song.ini", "kept.txt", "new.txt"}));
  EXPECT_EQ(read_file(library_ / "Joined" / "Song" / "song.ini"), "new ini");
  EXPECT_FALSE(has_staging_folder(library_));
}

// An archiver stopped before it wrote the header leaves a start header of
// zeros, which the reader takes for an empty archive; a header offset past the
// end gives the reader no text.
TEST_F(Unpack, DamagedSevenZipStartHeadersAreDamageNotEmptiness) {
  const std::string good = testing::make_7z({{"Song/song.ini", "[song]\nname = Header\n"}});
  std::string blank = good;
  std::fill(blank.begin() + 8, blank.begin() + 32, '\0');
  std::string far = good;
  far[15] = '\x01';  // next-header offset
  for (const auto& [name, bytes] : {std::pair{"blank", blank}, std::pair{"far", far}}) {
    write_file(dir_ / (std::string(name) + ".7z"), bytes);
    auto status =
        extract_archive(dir_ / (std::string(name) + ".7z"), dir_ / name, core::FileKind::SevenZip);
    ASSERT_FALSE(status) << name;
    EXPECT_EQ(status.error(), "7z: damaged archive") << name;
  }

  // Installed, the download stays for another program to try, instead of an
  // empty success.
  auto songs = install_downloaded_file(blank, "Blank.7z", library_, "S");
  ASSERT_FALSE(songs);
  EXPECT_EQ(songs.error(), "7z: damaged archive");
  EXPECT_EQ(read_file(library_ / "Blank.7z"), blank);

  // And the programs get their turn.
  testing::write_fake_program(dir_ / "bin", "7z", dir_ / "log.txt", 0);
  auto recovered = install_downloaded_file(blank, "Again.7z", library_, "S");
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_TRUE(fs::exists(library_ / "Again" / "7z.out"));
}

}  // namespace
}  // namespace tarravel::archive
