/*
 * Encodes a small RGBA buffer to PNG and reads it back with libpng's simplified API, checking that
 * the size and every pixel survive and that a buffer not matching width times height is refused.
 */
#include "library/media/png.h"

#include <png.h>

#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "library/media/texture.h"

namespace tarravel::library {
namespace {

// Reads a PNG back with libpng so the encoder is checked by an independent decoder.
std::optional<RgbaImage> read_png(const std::string& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  // Width and height are only known after begin_read, so the output buffer is sized from them
  // here, before finish_read fills it.
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

TEST(PngEncode, RoundTripsThroughAnIndependentDecoder) {
  std::vector<std::uint8_t> pixels(3 * 2 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 11);
  auto png = encode_png_rgba(pixels, 3, 2);
  ASSERT_TRUE(png);
  auto back = read_png(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(back->pixels, pixels);
  // The 24 bytes hold 3 x 2 pixels, not 3 x 3.
  EXPECT_FALSE(encode_png_rgba(pixels, 3, 3));
}

}  // namespace
}  // namespace tarravel::library
