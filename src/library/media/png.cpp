#include "library/media/png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <vector>

namespace tarravel::library {
namespace {

void append_to_string(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

// libpng reports errors by longjmp; nothing with a destructor lives between setjmp and the
// jump inside this function, the caller owns every object.
bool write_png(std::string& out, const std::vector<png_bytep>& rows, std::uint32_t width,
               std::uint32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_to_string, no_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Art is encoded on the thread that serves the page: fast settings keep a 4096 x 4096
  // texture well under a second, at a modestly larger file.
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::optional<std::string> encode_png_rgba(std::span<const std::uint8_t> pixels,
                                           std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || pixels.size() != std::size_t{width} * height * 4) {
    return std::nullopt;
  }
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(pixels.data() + std::size_t{y} * width * 4);
  }
  std::string out;
  out.reserve(pixels.size() / 4);
  if (!write_png(out, rows, width, height)) return std::nullopt;
  return out;
}

}  // namespace tarravel::library
