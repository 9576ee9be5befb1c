// libFuzzer target: texture header reader, DXT decoder and PNG encoder on hostile bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "library/media/png.h"
#include "library/media/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarravel::library;
  std::span<const std::uint8_t> bytes(data, size);
  // Both byte orders, so the Xbox and PS3 paths see every input.
  for (bool swapped : {true, false}) {
    auto image = decode_texture_file(bytes, swapped);
    if (image && image->width * image->height <= 64 * 64) {
      (void)encode_png_rgba(image->pixels, image->width, image->height);
    }
  }
  return 0;
}
