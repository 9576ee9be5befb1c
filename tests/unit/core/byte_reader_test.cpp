/*
 * Checks ByteReader's fixed-width reads in both byte orders, its varint decoding and its behaviour
 * at the end of the data. A table runs every width through one wrapper. Each case reads once from
 * the start of a fresh reader, and once from a reader placed one byte too close to the end, where
 * the read must fail and leave the position alone.
 */
#include "core/byte_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace tarravel::core {
namespace {

// One read of the reader as a 64-bit value, so reads of every width fit one table.
template <auto Read>
std::optional<std::uint64_t> read_with(ByteReader& reader) {
  // Calls the member through its pointer; narrower results widen to 64 bits, so one Case type
  // holds every width.
  auto value = (reader.*Read)();
  if (!value) return std::nullopt;
  return *value;
}

TEST(ByteReader, ReadsBothByteOrdersAndStopsAtTheEnd) {
  const std::string bytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
  struct Case {
    const char* what;
    std::optional<std::uint64_t> (*read)(ByteReader&);
    std::optional<std::uint64_t> value;
    std::size_t pos_after;
  } cases[] = {
      {"u8", read_with<&ByteReader::u8>, 0x01, 1},
      {"u16_le", read_with<&ByteReader::u16_le>, 0x0201, 2},
      {"u16_be", read_with<&ByteReader::u16_be>, 0x0102, 2},
      {"u32_le", read_with<&ByteReader::u32_le>, 0x04030201, 4},
      {"u32_be", read_with<&ByteReader::u32_be>, 0x01020304, 4},
      {"u64_le", read_with<&ByteReader::u64_le>, 0x0807060504030201, 8},
      {"u64_be", read_with<&ByteReader::u64_be>, 0x0102030405060708, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ByteReader reader(bytes);
    EXPECT_EQ(c.read(reader), c.value);
    EXPECT_EQ(reader.pos(), c.pos_after);
    // One byte short of the read: nothing, and the position stays.
    ByteReader near_end(bytes, bytes.size() - c.pos_after + 1);
    const auto before = near_end.pos();
    // near_end starts at size - width + 1, which leaves width - 1 bytes: for u64 that is position
    // 2 with seven bytes left, for u8 position 9 with none.
    EXPECT_EQ(c.read(near_end), std::nullopt);
    EXPECT_EQ(near_end.pos(), before);
  }
  ByteReader past(bytes);
  // Seeking beyond the nine bytes leaves nothing to read.
  past.seek(100);
  EXPECT_EQ(past.left(), 0u);
  EXPECT_EQ(past.u8(), std::nullopt);
  // be_at takes indices 7 and 8 (0x08, 0x09) high byte first; le_at at 8 would need index 9, which
  // the nine bytes lack.
  EXPECT_EQ(ByteReader::be_at(bytes, 7, 2), 0x0809u);
  EXPECT_EQ(ByteReader::le_at(bytes, 8, 2), std::nullopt);
}

// Each byte adds its low seven bits, least significant group first: e5 8e 26 gives 101 + (14 << 7)
// + (38 << 14) = 624485, and the trailing ff stays unread.
TEST(ByteReader, VarintTakesSevenBitsAByteUpToTenBytes) {
  struct Case {
    std::string bytes;
    std::optional<std::uint64_t> value;
    std::size_t pos_after;
  } cases[] = {
      {std::string("\x00", 1), 0, 1},
      {"\x7f", 0x7f, 1},
      {"\x80\x01", 0x80, 2},
      {"\xe5\x8e\x26\xff", 624485, 3},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", UINT64_MAX, 10},
      {"\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", std::nullopt, 10},  // an eleventh byte
      {"\x80\x80", std::nullopt, 2},                                       // cut short
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    ByteReader reader(c.bytes);
    EXPECT_EQ(reader.varint(), c.value) << testing::PrintToString(c.bytes);
    // A failed varint still moves past the bytes it looked at (10 or 2), unlike the fixed-width
    // reads.
    EXPECT_EQ(reader.pos(), c.pos_after) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace tarravel::core
