/*
 * Builds minimal texture headers by hand to check which formats, sizes and lengths the header
 * reader accepts and what it parses. It then checks the pairwise byte swap and the name rule that
 * decides when that swap applies.
 */
#include "library/media/texture.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarravel::library {
namespace {

// Writes byte 0 as 1 and byte 1 as the format, then width and height little-endian at 7–8 and
// 9–10. A buffer of 10 bytes or fewer stays all zero.
std::vector<std::uint8_t> header(std::uint8_t format, std::uint16_t width, std::uint16_t height,
                                 std::size_t size = 32) {
  std::vector<std::uint8_t> h(size, 0);
  if (size > 10) {
    h[0] = 1;
    h[1] = format;
    h[7] = static_cast<std::uint8_t>(width);
    h[8] = static_cast<std::uint8_t>(width >> 8);
    h[9] = static_cast<std::uint8_t>(height);
    h[10] = static_cast<std::uint8_t>(height >> 8);
  }
  return h;
}

TEST(TextureHeader, AcceptsOnlySupportedFormatsAndSizes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"DXT1 4096 x 1", header(4, 4096, 1), true}, {"DXT5 1 x 4096", header(8, 1, 4096), true},
      {"width 0", header(4, 0, 16), false},        {"width 4097", header(4, 4097, 16), false},
      {"height 4097", header(8, 16, 4097), false}, {"format 6", header(6, 16, 16), false},
      {"31 bytes", header(4, 16, 16, 31), false},
  };
  // Per the cases, formats 4 and 8 parse, each side must be 1 to 4096, and fewer than 32 bytes
  // fail.
  for (const auto& c : cases) EXPECT_EQ(read_texture_header(c.bytes).has_value(), c.ok) << c.name;

  auto parsed = read_texture_header(header(8, 300, 20));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, DxtKind::Dxt5);
  EXPECT_EQ(parsed->width, 300u);
  EXPECT_EQ(parsed->height, 20u);
  EXPECT_EQ(parsed->data_offset, 32u);
}

TEST(TextureHeader, SwapsCompletePairsOnly) {
  std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  // With five bytes, the last one has no partner and stays put.
  swap_byte_pairs(bytes);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{2, 1, 4, 3, 5}));
  EXPECT_TRUE(texture_is_byte_swapped("abc_keep.png_xbox"));
  EXPECT_FALSE(texture_is_byte_swapped("ABC_KEEP.PNG_PS3"));
}

}  // namespace
}  // namespace tarravel::library
