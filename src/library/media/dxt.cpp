/*
 * Decodes DXT1 and DXT5 block-compressed textures into row-major RGBA8 pixels. Each block covers
 * 4x4 texels, and blocks are stored left to right, then top to bottom. A DXT1 block is an 8-byte
 * colour block; a DXT5 block is an 8-byte alpha block followed by a colour block. Texels of edge
 * blocks that fall outside the width or height are dropped.
 */
#include "library/media/dxt.h"

#include <array>

namespace tarravel::library {
namespace {

struct Rgb {
  std::uint32_t r, g, b;
};

Rgb expand_565(std::uint32_t c) {
  std::uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  // Widens 5- and 6-bit channels to 8 bits by repeating their high bits. For example, r 31 gives
  // 248+7 = 255, r 16 gives 128+4 = 132, and g 63 gives 252+3 = 255.
  return {r * 8 + r / 4, g * 4 + g / 16, b * 8 + b / 4};
}

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }

// One colour block (8 bytes) into 16 RGBA texels; `four_colour` forces the 4-colour palette
// (every DXT5 block uses it whatever the order of the end points).
void decode_colour_block(const std::uint8_t* p, bool four_colour,
                         std::array<std::array<std::uint8_t, 4>, 16>& out) {
  std::uint32_t c0 = le16(p), c1 = le16(p + 2);
  // Holds thirty-two index bits, two per texel, with texel 0 in the lowest bits.
  std::uint32_t bits = le16(p + 4) | (le16(p + 6) << 16);
  Rgb e0 = expand_565(c0), e1 = expand_565(c1);
  std::array<std::array<std::uint8_t, 4>, 4> palette{};
  auto put = [&](int i, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint8_t a) {
    palette[i] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                  static_cast<std::uint8_t>(b), a};
  };
  put(0, e0.r, e0.g, e0.b, 255);
  put(1, e1.r, e1.g, e1.b, 255);
  // For DXT1 with c0 <= c1, index 2 is the midpoint and index 3 is transparent black. Otherwise
  // indexes 2 and 3 are blends at one third and two thirds; for example, red end points 255 and 0
  // give 170 and 85.
  if (!four_colour && c0 <= c1) {
    put(2, (e0.r + e1.r) / 2, (e0.g + e1.g) / 2, (e0.b + e1.b) / 2, 255);
    put(3, 0, 0, 0, 0);
  } else {
    put(2, (2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3, 255);
    put(3, (e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3, 255);
  }
  for (int i = 0; i < 16; ++i) out[i] = palette[(bits >> (2 * i)) & 3];
}

void decode_alpha_block(const std::uint8_t* p, std::array<std::array<std::uint8_t, 4>, 16>& out) {
  std::uint32_t a0 = p[0], a1 = p[1];
  std::uint64_t bits = 0;
  // The 48 index bits, three per texel, are gathered little-endian from bytes 2 to 7.
  for (int k = 0; k < 6; ++k) bits |= std::uint64_t{p[2 + k]} << (8 * k);
  std::array<std::uint32_t, 8> table{a0, a1};
  // a0 > a1 gives six interpolated steps; otherwise there are four, plus fixed values 0 and 255.
  // For example, a0 200 and a1 60 give table[2] = (6*200+60)/7 = 180.
  if (a0 > a1) {
    for (std::uint32_t k = 2; k < 8; ++k) table[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
  } else {
    for (std::uint32_t k = 2; k < 6; ++k) table[k] = ((6 - k) * a0 + (k - 1) * a1) / 5;
    table[6] = 0;
    table[7] = 255;
  }
  for (int i = 0; i < 16; ++i) out[i][3] = static_cast<std::uint8_t>(table[(bits >> (3 * i)) & 7]);
}

}  // namespace

std::size_t dxt_block_size(DxtKind kind) { return kind == DxtKind::Dxt1 ? 8 : 16; }

std::optional<std::vector<std::uint8_t>> decode_xbox_texture(std::span<const std::uint8_t> data,
                                                             std::uint32_t width,
                                                             std::uint32_t height, DxtKind kind) {
  const std::size_t block = dxt_block_size(kind);
  const std::size_t across = (std::size_t{width} + 3) / 4, down = (std::size_t{height} + 3) / 4;
  // Checked once up front: a short image is refused whole, never drawn in part.
  if (across != 0 && down > data.size() / block / across) return std::nullopt;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0);
  std::array<std::array<std::uint8_t, 4>, 16> texels{};
  const std::uint8_t* p = data.data();
  for (std::size_t by = 0; by < down; ++by) {
    for (std::size_t bx = 0; bx < across; ++bx, p += block) {
      if (kind == DxtKind::Dxt1) {
        decode_colour_block(p, false, texels);
      } else {
        // The DXT5 alpha block comes before its colour block. Colour is decoded first with alpha
        // 255, and the alpha block then overwrites only channel 3.
        decode_colour_block(p + 8, true, texels);
        decode_alpha_block(p, texels);
      }
      for (std::size_t i = 0; i < 16; ++i) {
        std::size_t x = 4 * bx + i % 4, y = 4 * by + i / 4;
        if (x >= width || y >= height) continue;
        std::uint8_t* dst = &pixels[(y * width + x) * 4];
        for (int c = 0; c < 4; ++c) dst[c] = texels[i][c];
      }
    }
  }
  return pixels;
}

}  // namespace tarravel::library
