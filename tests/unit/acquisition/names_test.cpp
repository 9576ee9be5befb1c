#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "acquisition/install.h"
#include "acquisition/names.h"
#include "support/test_support.h"

namespace tarravel::acquisition {
namespace {

using testing::TempDir;

TEST(SafeName, ReplacesTrimsDefaultsAndCuts) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string long_name(400, 'a');
  const std::string accented = "\xC3\xA9";  // é: two bytes, one character
  std::string accented_long;
  for (int i = 0; i < 200; ++i) accented_long += accented;
  // Names stay within 255 bytes with room for " (n)" and ".sng.part": 238 bytes at most, cut
  // only between characters.
  auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string accented_fit = repeat(accented, 119);
  const Case cases[] = {
      {"AC/DC: Live?", "AC_DC_ Live_"},
      {"a\"b*c<d>e|f\\g", "a_b_c_d_e_f_g"},
      {std::string("tab\there\x01", 10), "tab_here__"},  // NUL included
      {" . . ", "chart"},
      {"", "chart"},
      {"...", "chart"},
      {"  .hidden. ", "hidden"},
      {" . x . ", "x"},                      // blanks, dots, blanks again
      {"\xE3\x80\x80name\xC2\xA0", "name"},  // ideographic and no-break spaces are white space
      {"del\x7F"
       "caf\xC3\xA9",
       "del_caf\xC3\xA9"},  // U+007F goes, non-ASCII stays
      // Bidirectional controls would make a name show as another ("evil<RLO>gnp.sng" as ".png").
      {"evil\xE2\x80\xAEgnp.sng", "evil_gnp.sng"},
      {"a\xE2\x80\xAA"
       "b\xE2\x80\xAB"
       "c\xE2\x80\xAC"
       "d\xE2\x80\xAD",
       "a_b_c_d_"},  // U+202A to U+202D
      {"\xE2\x81\xA6"
       "x\xE2\x81\xA7"
       "y\xE2\x81\xA8"
       "z\xE2\x81\xA9",
       "_x_y_z_"},  // U+2066 to U+2069
      // Neighbours stay: U+2029, U+202F, U+2065, U+206A and the dash U+2014.
      {"a\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x94z",
       "a\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x94z"},
      {"cut\xE2\x80", "cut\xE2\x80"},  // a sequence cut short is left to the cut below
      {long_name, std::string(150, 'a')},
      {accented_long, accented_fit},
      {repeat(accented, 124), accented_fit},
      {repeat("\xE2\x82\xAC", 100), repeat("\xE2\x82\xAC", 79)},  // three-byte euro signs
      {"a" + repeat("\xF0\x9F\x8E\xB8", 70), "a" + repeat("\xF0\x9F\x8E\xB8", 59)},  // guitars
      {repeat("b", 10) + repeat(accented, 114), repeat("b", 10) + repeat(accented, 114)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.input), c.expected) << c.input;
}

TEST(DownloadFolder, OnlyFullPathsAreTaken) {
  EXPECT_EQ(download_folder("/music/songs").value(), std::filesystem::path("/music/songs"));
  for (const std::string relative : {"songs", "./songs", "../songs", ""}) {
    auto refused = download_folder(relative);
    ASSERT_FALSE(refused) << relative;
    EXPECT_EQ(refused.error(), "The destination folder must be a full path: \"" + relative + "\"");
  }
}

// A library folder or the download folder that is gone is never made again, nor is a folder
// below it; other folders, and folders below one that is there, are made as before.
TEST(CreateDownloadFolder, NeverMakesALibraryFolderThatIsGone) {
  testing::TempDir dir;
  const auto there = dir / "there";
  std::filesystem::create_directories(there);
  const auto gone = (dir / "usb" / "lib").string();
  const auto downloads = (dir / "downloads").string();
  core::Settings settings;
  settings.library_paths = {there.string(), gone + "/"};
  settings.download_path = downloads;
  struct Case {
    std::string dest;
    std::optional<std::string> missing;  // the folder the refusal names
  };
  const Case cases[] = {
      {gone, gone + "/"},
      {gone + "/", gone + "/"},
      {gone + "/sub/deeper", gone + "/"},
      {downloads, downloads},
      {downloads + "/Pack", downloads},
      {(there / "sub").string(), std::nullopt},
      {(dir / "usb" / "library").string(), std::nullopt},  // a sibling whose name starts alike
      {(dir / "elsewhere").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto made = create_download_folder(settings, c.dest, FolderWording::LibraryFolder);
    if (c.missing) {
      ASSERT_FALSE(made) << c.dest;
      EXPECT_EQ(made.error(),
                "The folder " + *c.missing + " is not there; is its drive connected?");
      EXPECT_FALSE(std::filesystem::exists(c.dest)) << c.dest;
    } else {
      ASSERT_TRUE(made) << c.dest << ": " << made.error();
      EXPECT_TRUE(std::filesystem::is_directory(c.dest)) << c.dest;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_FALSE(std::filesystem::exists(downloads));
}

TEST(SafeName, StemFollowsPathRules) {
  struct Case {
    std::string name;
    std::string stem;
  };
  const Case cases[] = {
      {"Pack.zip", "Pack"},      {"a.b.zip", "a.b"},
      {".hidden", ".hidden"},    {"noext", "noext"},
      {"dir/file.7z", "file"},   {"dir\\file.rar", "file"},
      {"trailing/", "trailing"}, {"..", ".."},
      {"name.", "name"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_stem(c.name), c.stem) << c.name;
}

TEST(UniquePath, NumbersBeforeTheLastDot) {
  TempDir dir;
  const std::pair<const char*, const char*> names[] = {{"X", "X (2)"},
                                                       {"Song ft. X", "Song ft (2). X"},
                                                       {"a.sng", "a (2).sng"},
                                                       {".cfg", ".cfg (2)"}};
  for (const auto& [name, second] : names) {
    EXPECT_EQ(numbered_sibling(dir / name, 2), dir / second) << name;
  }
  EXPECT_EQ(numbered_sibling(dir / "X", 3), dir / "X (3)");

  // Reservations walk the same names past every taken one.
  auto reserved = [&](const char* name) {
    auto got = reserve_numbered_file(dir / name);
    return got ? *got : std::filesystem::path(got.error());
  };
  EXPECT_EQ(reserved("X"), dir / "X");
  EXPECT_EQ(reserved("X"), dir / "X (2)");
  EXPECT_EQ(reserved("X"), dir / "X (3)");
  std::filesystem::create_directory(dir / "Song ft. X");
  EXPECT_EQ(reserved("Song ft. X"), dir / "Song ft (2). X");
  // A dangling link is something that exists, and nothing is made where it points.
  std::filesystem::create_symlink(dir / "nowhere", dir / "link");
  EXPECT_EQ(reserved("link"), dir / "link (2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(UniquePath, ReservationsNeverCollide) {
  TempDir dir;
  constexpr int kThreads = 8;
  std::vector<std::filesystem::path> files(kThreads);
  std::vector<std::filesystem::path> folders(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto file = reserve_numbered_file(dir / "Song.sng");
      auto folder = reserve_numbered_folder(dir / "Pack");
      if (!file || !folder) {
        ++failures;
        return;
      }
      files[i] = *file;
      folders[i] = *folder;
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(failures, 0);
  EXPECT_EQ(std::set(files.begin(), files.end()).size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(std::set(folders.begin(), folders.end()).size(), static_cast<std::size_t>(kThreads));
  EXPECT_TRUE(std::filesystem::exists(dir / "Song (8).sng"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Pack (8)"));

  auto missing = reserve_numbered_file(dir / "no-such-folder" / "x.sng");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tarravel::acquisition
