#pragma once
// PNG encoding of decoded album art.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarravel::library {

// Encodes width x height RGBA pixels (8 bits per channel, rows from the top) as a
// non-interlaced PNG file. Nothing when the sizes do not match or the encoder fails.
std::optional<std::string> encode_png_rgba(std::span<const std::uint8_t> pixels,
                                           std::uint32_t width, std::uint32_t height);

}  // namespace tarravel::library
