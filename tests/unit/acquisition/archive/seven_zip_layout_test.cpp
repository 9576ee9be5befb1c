/*
 * Checks read_7z_layout against an installed 7-Zip program, and skips both tests when none is
 * found. The first test packs one input tree under several switch sets and checks three things for
 * each archive. The entry-to-block list must match what the program prints. The result must be
 * unchanged when everything between byte 32 and seven_zip_tail_start is zeroed. The folder sizes
 * must add up to a large total. The second test feeds damaged, truncated, encrypted-header and
 * non-7z bytes, and expects no layout for any of them.
 */
#include "acquisition/archive/seven_zip_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/test_support.h"

namespace tarravel::archive {
namespace {

namespace fs = std::filesystem;
using testing::noise;
using testing::TempDir;
using testing::write_file;

// The block of every entry as the 7-Zip program lists it, in archive order (-1: no data).
std::vector<std::int64_t> listed_blocks(const fs::path& program, const fs::path& archive,
                                        const fs::path& scratch) {
  std::istringstream in(testing::seven_zip_listing(program, archive, scratch));
  std::vector<std::int64_t> blocks;
  // Lines before the first dashed separator describe the archive itself, so a "Path = " line there
  // would add a false entry.
  bool entries = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("----------")) entries = true;
    if (!entries) continue;
    // Every entry starts out as -1. Folders and empty files print no Block line, so they keep that
    // value.
    if (line.starts_with("Path = ")) blocks.push_back(-1);
    // The size check skips an empty value, and the empty check ignores a Block line seen before
    // any Path line.
    if (line.starts_with("Block = ") && line.size() > 8 && !blocks.empty()) {
      blocks.back() = std::stoll(line.substr(8));
    }
  }
  return blocks;
}

TEST(SevenZipLayout, AgreesWithTheSevenZipProgramOnEveryEntrysBlock) {
  auto program = testing::seven_zip_program();
  if (!program) GTEST_SKIP() << "no 7-Zip program installed";
  TempDir dir;
  const fs::path input = dir / "input";
  // Each song mixes entries that have data with an empty file, and the empty folder adds a
  // directory, so the listing holds both -1 and real blocks.
  for (int i = 0; i < 6; ++i) {
    const fs::path song = input / ("song " + std::to_string(i));
    write_file(song / "notes.chart", "[Song]\n" + std::string(20000 + i, 'n'));
    write_file(song / "song.ogg", noise(150000 + i * 1000, i));
    write_file(song / "empty.txt", "");
  }
  fs::create_directories(input / "empty folder");
  struct Case {
    std::string name;
    std::vector<std::string> switches;
  };
  const Case cases[] = {
      {"solid", {}},
      {"one-per-file", {"-ms=off"}},
      {"three-per-block", {"-ms=3f"}},
      {"plain-header", {"-ms=off", "-mhc=off"}},
      {"bcj-lzma", {"-ms=2f", "-m0=BCJ", "-m1=LZMA"}},
      {"bcj2", {"-ms=4f", "-mf=BCJ2"}},
      {"bzip2", {"-ms=off", "-m0=BZip2"}},
  };
  for (const auto& c : cases) {
    const fs::path made = dir / (c.name + ".7z");
    ASSERT_EQ(testing::seven_zip_add(*program, made, input, c.switches), 0) << c.name;
    const auto layout = read_7z_layout(made);
    ASSERT_TRUE(layout) << c.name;
    // Everything the header needs lies in the first 32 bytes and from the tail start on.
    std::string header_only = testing::read_file(made);
    const std::uint64_t tail = seven_zip_tail_start(header_only);
    // The fill below needs the tail to start inside the file.
    ASSERT_LT(tail, header_only.size()) << c.name;
    std::fill(header_only.begin() + 32, header_only.begin() + static_cast<std::ptrdiff_t>(tail),
              '\0');
    write_file(dir / "header-only.7z", header_only);
    const auto same = read_7z_layout(dir / "header-only.7z");
    ASSERT_TRUE(same) << c.name;
    EXPECT_EQ(same->entry_folder, layout->entry_folder) << c.name;
    EXPECT_EQ(layout->entry_folder, listed_blocks(*program, made, dir / "listing.txt")) << c.name;
    std::uint64_t total = 0;
    for (auto size : layout->folder_size) total += size;
    // The six songs write 120,057 bytes of charts and 915,000 of audio, which is 1,035,057 in all.
    EXPECT_GT(total, 6u * 170000) << c.name;
  }
}

TEST(SevenZipLayout, NothingForWhatItDoesNotFollow) {
  auto program = testing::seven_zip_program();
  if (!program) GTEST_SKIP() << "no 7-Zip program installed";
  TempDir dir;
  write_file(dir / "in" / "a.bin", noise(50000, 1));
  write_file(dir / "in" / "b.bin", noise(50000, 2));
  ASSERT_EQ(testing::seven_zip_add(*program, dir / "good.7z", dir / "in", {"-ms=off"}), 0);
  ASSERT_EQ(testing::seven_zip_add(*program, dir / "hidden.7z", dir / "in",
                                   {"-ms=off", "-psecret", "-mhe=on"}),
            0);
  const std::string good = testing::read_file(dir / "good.7z");
  ASSERT_TRUE(read_7z_layout(dir / "good.7z"));
  std::string damaged_header = good;
  // The byte is three from the end, inside the header that sits at the archive's tail.
  damaged_header[damaged_header.size() - 3] ^= 0x40;
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"encrypted-header", testing::read_file(dir / "hidden.7z")},
      {"damaged-header", damaged_header},
      {"truncated", good.substr(0, good.size() - 10)},
      {"signature-only", good.substr(0, 32)},
      {"not-7z", "PK\x03\x04" + std::string(100, '\0')},
  };
  for (const auto& c : cases) {
    write_file(dir / "case.7z", c.bytes);
    EXPECT_FALSE(read_7z_layout(dir / "case.7z")) << c.name;
  }
  // A directory, not a file, must also give no layout.
  EXPECT_FALSE(read_7z_layout(dir / "in"));
}

}  // namespace
}  // namespace tarravel::archive
