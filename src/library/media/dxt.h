#pragma once
// DXT1 (BC1) and DXT5 (BC3) block decoding into RGBA pixels.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarravel::library {

enum class DxtKind { Dxt1, Dxt5 };

// Bytes per 4 x 4 block: 8 for DXT1, 16 for DXT5.
std::size_t dxt_block_size(DxtKind kind);

// Decodes the top mip level of block data already in plain (little-endian) byte order into
// width x height RGBA pixels, rows from the top. Nothing when the data holds fewer blocks than
// the image needs; bytes after the last block (smaller mip levels) are ignored.
std::optional<std::vector<std::uint8_t>> decode_xbox_texture(std::span<const std::uint8_t> data,
                                                             std::uint32_t width,
                                                             std::uint32_t height, DxtKind kind);

}  // namespace tarravel::library
