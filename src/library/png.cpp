/*
 * Encodes a tightly packed top-down RGBA buffer as PNG bytes with libpng's simplified write API,
 * and gives nothing for bad dimensions or any libpng failure.
 */
#include "library/png.h"

#include <png.h>

#include <cstring>

namespace tarravel::library {

std::optional<std::string> encode_png_rgba(std::span<const std::uint8_t> pixels,
                                           std::uint32_t width, std::uint32_t height) {
  // Each pixel takes 4 bytes, so a 2x3 image needs exactly 24.
  if (width == 0 || height == 0 || pixels.size() != std::size_t{width} * height * 4) {
    return std::nullopt;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  // First call sizes the output, second writes it; libpng reports errors through the image.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  png_image_free(&image);
  // The second call sets `size` to the bytes it actually wrote.
  out.resize(size);
  return out;
}

}  // namespace tarravel::library
