/*
 * Tests that open STFS packages, map block numbers to byte offsets, list the file table and read
 * files back. The tests use two real saved-game fixtures and packages made by the test builder.
 * The usual call order is stfs_open on the raw bytes, then stfs_list_files, then stfs_find_file or
 * stfs_read_file with the listed entries. Other tests hand-edit header or table bytes to check how
 * the reader bounds and skips data.
 */
#include "library/stfs.h"

#include <gtest/gtest.h>

#include "support/builders.h"

namespace tarravel::library {
namespace {

using testing::build_stfs;
using testing::StfsSpec;

// A 1024-byte buffer opens under each of the three magics, and one byte less is refused, so both
// the magic and the minimum length are checked.
TEST(StfsPackage, OpenNeedsMagicAndSize) {
  std::string buf(1024, '\0');
  for (auto magic : {"CON ", "LIVE", "PIRS"}) {
    std::copy(magic, magic + 4, buf.begin());
    EXPECT_TRUE(stfs_open(buf)) << magic;
    EXPECT_FALSE(stfs_open(std::string_view(buf).substr(0, 1023))) << magic;
  }
  // A single wrong magic byte is enough to refuse the buffer.
  std::copy("CON!", "CON!" + 4, buf.begin());
  EXPECT_FALSE(stfs_open(buf));
  EXPECT_FALSE(stfs_open(testing::read_fixture("negatives/not-stfs-garage-00000064")));
}

TEST(StfsPackage, HeaderSizePicksShiftAndBlockMapping) {
  std::string buf(1024, '\0');
  std::copy("CON ", "CON " + 4, buf.begin());
  // Writes the header size at 0x340 high byte first, so 0xAD0E becomes the bytes 00 00 AD 0E, then
  // returns the table shift the opener picked.
  auto with_header = [&](std::uint32_t size) {
    for (int i = 0; i < 4; ++i) buf[0x340 + i] = static_cast<char>(size >> (24 - 8 * i));
    return stfs_open(buf)->table_shift;
  };
  EXPECT_EQ(with_header(0xAD0E), 0u);
  EXPECT_EQ(with_header(0x971A), 1u);

  struct Case {
    unsigned shift;
    std::uint64_t block, position;
  };
  // Each case is a shift, a data block and its expected block position. With shift 0, block 170
  // lands at 172. With shift 1 it lands at 174, twice the gap. Block 28900 gains 173 at shift 0
  // (28900/170 + 1 + 2) and so 346 at shift 1.
  for (auto c : {Case{1, 0, 0}, Case{0, 0, 0}, Case{1, 169, 169}, Case{1, 170, 174},
                 Case{0, 170, 172}, Case{1, 28900, 28900 + 346}}) {
    // Positions count 4096-byte blocks from 0xC000. The test helper must agree, so built packages
    // and the reader share one layout.
    EXPECT_EQ(stfs_block_position(c.block, c.shift), 0xC000 + c.position * 4096) << c.block;
    EXPECT_EQ(testing::stfs_test_block_offset(c.block, c.shift), 0xC000 + c.position * 4096);
  }
  // The buffer ends exactly where block 0 ends, so only block 0 fits.
  std::string exact(0xC000 + 4096, '\0');
  StfsPackage one_block{exact, 1};
  EXPECT_EQ(stfs_block_offset(one_block, 0), 0xC000u);
  EXPECT_FALSE(stfs_block_offset(one_block, 1));
  // The largest block number must still be refused, not wrap round to an offset inside the buffer.
  EXPECT_FALSE(stfs_block_offset(one_block, UINT64_MAX));
  // One byte short leaves block 0 incomplete, and that block is refused too.
  one_block.bytes = std::string_view(exact).substr(0, exact.size() - 1);
  EXPECT_FALSE(stfs_block_offset(one_block, 0));
}

// Each real fixture lists exactly one file, with a known name and size. Reading it back yields
// that many bytes.
TEST(StfsPackage, RealSavedGamesListTheirFile) {
  struct Case {
    const char* file;
    const char* inner;
    std::uint32_t size;
  };
  for (auto c : {Case{"stfs/garage-explore_2.bin", "0000002d", 924},
                 Case{"stfs/garage-0x00000037", "00000037", 816}}) {
    SCOPED_TRACE(c.file);
    auto bytes = testing::read_fixture(c.file);
    auto package = stfs_open(bytes);
    ASSERT_TRUE(package);
    auto entries = stfs_list_files(*package);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, c.inner);
    EXPECT_EQ(entries[0].size, c.size);
    EXPECT_FALSE(entries[0].is_folder);
    auto data = stfs_find_file(*package, entries, c.inner);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), c.size);
    // A name that is not in the table yields nothing.
    EXPECT_FALSE(stfs_find_file(*package, entries, "songs.dta"));
  }
}

TEST(StfsPackage, BuiltPackagesRoundTrip) {
  // 5000 + 4096 * 200 bytes fill 202 blocks, past block 170 where the first gap appears.
  std::string big(5000 + 4096 * 200, 'b');  // crosses the first hash-table gap
  // Each byte depends on its index and its block number, so a block read from the wrong place
  // would not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  // Covers both table shifts under all three magics, six packages in all.
  for (std::uint32_t header : {0x971Au, 0xAD0Eu}) {
    for (auto magic : {"CON ", "LIVE", "PIRS"}) {
      StfsSpec spec;
      spec.magic = magic;
      spec.header_size = header;
      spec.files = {{"songs/songs.dta", "(song)"}, {"songs/abc/abc.mid", big}, {"empty", ""}};
      auto bytes = build_stfs(spec);
      auto package = stfs_open(bytes);
      ASSERT_TRUE(package);
      auto entries = stfs_list_files(*package);
      ASSERT_EQ(entries.size(), 5u);  // two folders, three files
      EXPECT_TRUE(entries[0].is_folder);
      // The lookup matches the last part of the path whatever its case: "SONGS.DTA" finds
      // "songs/songs.dta".
      EXPECT_EQ(stfs_find_file(*package, entries, "SONGS.DTA"), "(song)");
      EXPECT_EQ(stfs_find_file(*package, entries, "abc.mid"), big);
      // An empty file is found and reads as an empty string, not as absent.
      EXPECT_EQ(stfs_find_file(*package, entries, "empty"), "");
      EXPECT_FALSE(stfs_find_file(*package, entries, "abc"));  // a folder is never a file
      testing::TempDir dir;
      testing::write_file(dir / "pkg", bytes);
      // Reads straight from a package file on disk. Both an unknown inner name and a package that
      // does not exist give nullopt.
      EXPECT_EQ(stfs_read_package_file(dir / "pkg", "Songs.Dta"), "(song)");
      EXPECT_EQ(stfs_read_package_file(dir / "pkg", "missing"), std::nullopt);
      EXPECT_EQ(stfs_read_package_file(dir / "absent", "songs.dta"), std::nullopt);
    }
  }
}

// The file holds 8192 bytes, two blocks. The test then edits its listed size and block count to
// check each bound on its own.
TEST(StfsPackage, ReadFileHonoursSizeAndBounds) {
  StfsSpec spec;
  spec.files = {{"a", std::string(8192, 'a')}};
  auto bytes = build_stfs(spec);
  auto package = *stfs_open(bytes);
  auto entry = stfs_list_files(package).at(0);
  // The recorded size trims the read: 5000 of the 8192 bytes.
  entry.size = 5000;
  EXPECT_EQ(stfs_read_file(package, entry)->size(), 5000u);
  // With one block the read is cut at 4096 bytes even though the size says 5000.
  entry.block_count = 1;
  EXPECT_EQ(stfs_read_file(package, entry)->size(), 4096u);
  entry.block_count = 3;  // last block past the end
  EXPECT_FALSE(stfs_read_file(package, entry));
  // Huge counts, 0xFFFFFF blocks and a size of 0xFFFFFFFF, must fail cleanly.
  entry.block_count = 0xFFFFFF;
  entry.size = 0xFFFFFFFF;
  EXPECT_FALSE(stfs_read_file(package, entry));
}

TEST(StfsPackage, ZeroLengthEntryIsSkippedNotTheEnd) {
  StfsSpec spec;
  spec.files = {{"first", "1"}, {"second", "2"}, {"third", "3"}};
  auto bytes = build_stfs(spec);
  // Entries are 64 bytes from the table at 0xC000, and byte 0x28 of an entry holds its name
  // length, so this blanks entry 1.
  bytes[0xC000 + 64 + 0x28] = 0;  // blank the second entry's name length
  // Listing skips the blank entry and keeps going, so "third" still appears.
  auto entries = stfs_list_files(*stfs_open(bytes));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "first");
  EXPECT_EQ(entries[1].name, "third");
}

// The table block count and the first table block number sit in the header. Listing stays within
// the blocks that really exist in the buffer.
TEST(StfsPackage, TableBlocksOutsideTheBufferShortenTheList) {
  StfsSpec spec;
  spec.files = {{"x", "1"}};
  auto bytes = build_stfs(spec);
  bytes[0x37C] = '\xFF';  // 255 table blocks claimed, one present
  EXPECT_EQ(stfs_list_files(*stfs_open(bytes)).size(), 1u);
  bytes[0x37E] = '\x10';  // first table block beyond the end
  EXPECT_TRUE(stfs_list_files(*stfs_open(bytes)).empty());
}

}  // namespace
}  // namespace tarravel::library
