/*
 * Turns a texture file into RGBA pixels. The header gives the block format and image size, and
 * only the top mip level's blocks are copied. Their byte pairs are swapped when the file stores
 * them swapped, and decode_xbox_texture does the block decoding.
 */
#include "library/media/texture.h"

#include <utility>

#include "core/text.h"

namespace tarravel::library {
namespace {

std::optional<DxtKind> kind_of(std::uint8_t bits_per_pixel) {
  if (bits_per_pixel == 4) return DxtKind::Dxt1;
  if (bits_per_pixel == 8) return DxtKind::Dxt5;
  return std::nullopt;
}

std::optional<TextureHeader> read_at(std::span<const std::uint8_t> bytes, std::size_t shift) {
  if (bytes.size() < 32 + shift) return std::nullopt;
  auto kind = kind_of(bytes[1 + shift]);
  if (!kind) return std::nullopt;
  // Width and height are 16-bit little-endian values at bytes 7 and 9 past the shift, each then
  // limited to 1 through kMaxTextureSide.
  std::uint32_t width = bytes[7 + shift] | (std::uint32_t{bytes[8 + shift]} << 8);
  std::uint32_t height = bytes[9 + shift] | (std::uint32_t{bytes[10 + shift]} << 8);
  if (width < 1 || width > kMaxTextureSide || height < 1 || height > kMaxTextureSide) {
    return std::nullopt;
  }
  return TextureHeader{*kind, width, height, 32};
}

}  // namespace

std::optional<TextureHeader> read_texture_header(std::span<const std::uint8_t> bytes) {
  if (auto plain = read_at(bytes, 0)) return plain;
  // Version-2 headers with the 4 extra bytes: only when the plain reading finds no format.
  if (bytes.size() >= 2 && bytes[0] == 2 && !kind_of(bytes[1])) return read_at(bytes, 4);
  return std::nullopt;
}

void swap_byte_pairs(std::span<std::uint8_t> bytes) {
  // An odd last byte has no partner and stays where it is.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

std::optional<RgbaImage> decode_texture_file(std::span<const std::uint8_t> bytes,
                                             bool byte_swapped) {
  auto header = read_texture_header(bytes);
  if (!header) return std::nullopt;
  auto blocks = bytes.subspan(header->data_offset);
  // Only the top level is decoded, so only its bytes are copied and swapped.
  std::size_t needed = (std::size_t{header->width} + 3) / 4 * ((header->height + 3) / 4) *
                       dxt_block_size(header->kind);
  // A 100 x 50 DXT1 image rounds up to 25 x 13 blocks of 8 bytes, needing 2600 bytes.
  if (blocks.size() < needed) return std::nullopt;
  std::vector<std::uint8_t> plain(blocks.begin(), blocks.begin() + static_cast<long>(needed));
  if (byte_swapped) swap_byte_pairs(plain);
  auto pixels = decode_xbox_texture(plain, header->width, header->height, header->kind);
  if (!pixels) return std::nullopt;
  return RgbaImage{header->width, header->height, std::move(*pixels)};
}

// Only names ending in ".png_ps3", in any case, hold unswapped data, so "Cover.PNG_PS3" gives
// false and "cover.png_xbox" gives true.
bool texture_is_byte_swapped(std::string_view file_name) {
  auto lower = core::ascii_lower(file_name);
  constexpr std::string_view kPs3 = ".png_ps3";
  return !(lower.size() >= kPs3.size() && lower.ends_with(kPs3));
}

}  // namespace tarravel::library
