#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "library/media/dxt.h"
#include "library/media/texture.h"
#include "support/test_support.h"

namespace tarravel::library {
namespace {

using Rgba = std::array<int, 4>;

std::vector<std::uint8_t> dxt1_block(std::uint16_t c0, std::uint16_t c1,
                                     const std::array<int, 16>& index) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint32_t>(index[i]) << (2 * i);
  return {static_cast<std::uint8_t>(c0),         static_cast<std::uint8_t>(c0 >> 8),
          static_cast<std::uint8_t>(c1),         static_cast<std::uint8_t>(c1 >> 8),
          static_cast<std::uint8_t>(bits),       static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

std::vector<std::uint8_t> dxt5_alpha(std::uint8_t a0, std::uint8_t a1,
                                     const std::array<int, 16>& index) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint64_t>(index[i]) << (3 * i);
  std::vector<std::uint8_t> out{a0, a1};
  for (int k = 0; k < 6; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  return out;
}

Rgba pixel(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x,
           std::uint32_t y) {
  const auto* p = &pixels[(y * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(DxtDecode, Dxt1PalettesFollowEndPointOrder) {
  // 0xF800 is pure red (31 -> 255), 0x001F pure blue, 0x07E0 pure green (63 -> 255).
  const std::array<int, 16> ramp{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
  struct Case {
    const char* name;
    std::uint16_t c0, c1;
    std::array<Rgba, 4> palette;
  } cases[] = {
      {"four colours when c0 > c1",
       0xF800,
       0x001F,
       {Rgba{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}},
      {"three colours and transparent black when c0 < c1",
       0x001F,
       0xF800,
       {Rgba{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}}},
      {"equal end points: index 2 is that colour, index 3 transparent",
       0x07E0,
       0x07E0,
       {Rgba{0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}, {0, 0, 0, 0}}},
      // 5-bit 17 -> 140 and 6-bit 35 -> 142 by bit repetition.
      {"bit repetition of mid values",
       0x8C71,
       0x8C71,
       {Rgba{140, 142, 140, 255}, {140, 142, 140, 255}, {140, 142, 140, 255}, {0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    auto pixels = decode_xbox_texture(dxt1_block(c.c0, c.c1, ramp), 4, 4, DxtKind::Dxt1);
    ASSERT_TRUE(pixels) << c.name;
    for (std::uint32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(pixel(*pixels, 4, i % 4, i / 4), c.palette[i % 4]) << c.name << " texel " << i;
    }
  }
}

TEST(DxtDecode, Dxt5AlphaTablesAndFourColourPalette) {
  std::array<int, 16> index{};
  for (int i = 0; i < 16; ++i) index[i] = i % 8;
  struct Case {
    std::uint8_t a0, a1;
    std::array<int, 8> alpha;
  } cases[] = {
      {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
      {255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
  };
  // c0 < c1 would select the 3-colour palette in DXT1; DXT5 always uses four colours.
  auto colour = dxt1_block(0x001F, 0xF800, {2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3});
  for (const auto& c : cases) {
    auto block = dxt5_alpha(c.a0, c.a1, index);
    block.insert(block.end(), colour.begin(), colour.end());
    auto pixels = decode_xbox_texture(block, 4, 4, DxtKind::Dxt5);
    ASSERT_TRUE(pixels);
    for (std::uint32_t i = 0; i < 16; ++i) {
      auto p = pixel(*pixels, 4, i % 4, i / 4);
      EXPECT_EQ(p[3], c.alpha[i % 8]) << "a0 " << int(c.a0) << " texel " << i;
      EXPECT_EQ(p[0], i % 2 ? 170 : 85) << i;
      EXPECT_EQ(p[2], i % 2 ? 85 : 170) << i;
    }
  }
}

TEST(DxtDecode, BlockCountAndEdgeTexels) {
  // 100 x 50 needs 25 x 13 blocks of 8 bytes.
  std::vector<std::uint8_t> exact(2600, 0);
  EXPECT_TRUE(decode_xbox_texture(exact, 100, 50, DxtKind::Dxt1));
  std::vector<std::uint8_t> longer(2700, 0);
  EXPECT_TRUE(decode_xbox_texture(longer, 100, 50, DxtKind::Dxt1));
  std::vector<std::uint8_t> shorter(2599, 0);
  EXPECT_FALSE(decode_xbox_texture(shorter, 100, 50, DxtKind::Dxt1));
  EXPECT_FALSE(decode_xbox_texture(std::vector<std::uint8_t>(16 * 4 - 1), 8, 8, DxtKind::Dxt5));

  // A 5 x 3 image: two blocks across, one down; texels outside the image are skipped and the
  // second block's first column lands at x = 4.
  auto red = dxt1_block(0xF800, 0xF800, {});
  auto blue = dxt1_block(0x001F, 0x001F, {});
  red.insert(red.end(), blue.begin(), blue.end());
  auto pixels = decode_xbox_texture(red, 5, 3, DxtKind::Dxt1);
  ASSERT_TRUE(pixels);
  ASSERT_EQ(pixels->size(), 5u * 3 * 4);
  EXPECT_EQ(pixel(*pixels, 5, 3, 2), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*pixels, 5, 4, 0), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*pixels, 5, 4, 2), (Rgba{0, 0, 255, 255}));
}

// Expected texels were worked out by hand from the first block's bytes of each file.
TEST(RealTextures, DecodeToStatedSizeWithHandComputedPixels) {
  struct Check {
    std::uint32_t x, y;
    Rgba rgba;
  };
  struct Case {
    const char* file;
    std::uint32_t width, height;
    std::vector<Check> checks;
  } cases[] = {
      // DXT1, c0 FFFF > c1 FFDF, every index 2: (2 x c0 + c1) / 3 = (255, 253, 255).
      {"textures/lego-couldyoubeloved_keep.png_xbox",
       256,
       256,
       {{0, 0, {255, 253, 255, 255}}, {3, 3, {255, 253, 255, 255}}}},
      {"textures/lego-couldyoubeloved_keep.png_ps3", 256, 256, {{0, 0, {255, 253, 255, 255}}}},
      // DXT5, alpha index 1 (a1 = 255) everywhere; colour c0 8C71, c1 8410, indices FC: texel 0
      // takes c0 (140, 142, 140), texel 1 takes (c0 + 2 x c1) / 3 = (134, 134, 134).
      {"textures/lego-black_smasher_blue_rb1.png_xbox",
       128,
       32,
       {{0, 0, {140, 142, 140, 255}}, {1, 0, {134, 134, 134, 255}}}},
      // DXT5, a0 = 0 and a1 = 255 with index 0: transparent white.
      {"textures/tbrb-hub_ringo.png_xbox", 256, 256, {{0, 0, {255, 255, 255, 0}}}},
      // DXT5 without swapping: alpha 255, both end points black, index 2.
      {"textures/rb4-alloveryou_keep.png_ps3", 256, 256, {{0, 0, {0, 0, 0, 255}}}},
      // DXT1 with equal white end points and index 0.
      {"textures/dxsl-ui_picture_keep.png_xbox", 64, 64, {{0, 0, {255, 255, 255, 255}}}},
      {"textures/lego-legoshine.png_xbox", 128, 128, {{0, 0, {0, 0, 0, 255}}}},
      // Version-2 header with 4 extra bytes; first block EACC E7AB, indices 0D: c0 = CCEA
      // (206, 158, 82) > c1 = ABE7 (173, 125, 57); texels 0..2 use indices 1, 3, 0.
      {"textures/rbb-oneweek_keep.png_ps3",
       256,
       256,
       {{0, 0, {173, 125, 57, 255}}, {1, 0, {184, 136, 65, 255}}, {2, 0, {206, 158, 82, 255}}}},
  };
  for (const auto& c : cases) {
    auto bytes = testing::read_file(testing::fixture_path(c.file));
    ASSERT_FALSE(bytes.empty()) << c.file;
    std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size());
    auto image = decode_texture_file(view, texture_is_byte_swapped(c.file));
    ASSERT_TRUE(image) << c.file;
    EXPECT_EQ(image->width, c.width) << c.file;
    EXPECT_EQ(image->height, c.height) << c.file;
    for (const auto& check : c.checks) {
      EXPECT_EQ(pixel(image->pixels, image->width, check.x, check.y), check.rgba)
          << c.file << " at " << check.x << "," << check.y;
    }
  }
}

TEST(RealTextures, XboxAndPs3CopiesOfOneImageDecodeAlike) {
  auto load = [](const char* file) {
    auto bytes = testing::read_file(testing::fixture_path(file));
    std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size());
    return decode_texture_file(view, texture_is_byte_swapped(file));
  };
  auto xbox = load("textures/lego-couldyoubeloved_keep.png_xbox");
  auto ps3 = load("textures/lego-couldyoubeloved_keep.png_ps3");
  ASSERT_TRUE(xbox && ps3);
  EXPECT_EQ(xbox->pixels, ps3->pixels);
}

}  // namespace
}  // namespace tarravel::library
