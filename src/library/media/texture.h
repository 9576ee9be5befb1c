#pragma once
// Album-art textures of Xbox 360 and PS3 packages (.png_xbox / .png_ps3): a 32-byte header and
// DXT block data, the top mip level first. Layout of the fields we read:
//
//   offset  size  field
//   0       1     version (1 or 2)
//   1       1     bits per pixel: 4 = DXT1, 8 = DXT5
//   7       2     width, little-endian, 1..4096
//   9       2     height, little-endian, 1..4096
//   32      rest  blocks; Xbox files store them as 16-bit words with their bytes swapped
//
// Some version-2 files carry 4 more bytes after the version, which moves every field 4 bytes on;
// their block data still starts at 32.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "library/media/dxt.h"

namespace tarravel::library {

inline constexpr std::uint32_t kMaxTextureSide = 4096;

struct TextureHeader {
  DxtKind kind = DxtKind::Dxt1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t data_offset = 32;
};

// Nothing for a header that is too short, of another format, or of a size outside 1..4096.
std::optional<TextureHeader> read_texture_header(std::span<const std::uint8_t> bytes);

// Swaps the two bytes of every complete pair; an odd last byte stays.
void swap_byte_pairs(std::span<std::uint8_t> bytes);

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width x height x RGBA, rows from the top
};

// Reads the header and decodes the top mip level; `byte_swapped` is true for Xbox files.
// Nothing for any unreadable texture.
std::optional<RgbaImage> decode_texture_file(std::span<const std::uint8_t> bytes,
                                             bool byte_swapped);

// PS3 textures keep plain byte order; every other texture name is taken as Xbox data.
bool texture_is_byte_swapped(std::string_view file_name);

}  // namespace tarravel::library
