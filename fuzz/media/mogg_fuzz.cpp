// libFuzzer target: MOGG header reader and the Ogg Vorbis window decoder on hostile bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/media/mogg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarravel::library;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A small output limit keeps each run short; the start comes from the header's spare bytes.
  std::uint64_t start_ms = size > 3 ? static_cast<std::uint8_t>(bytes[1]) * 10u : 0;
  (void)mogg_preview_wav(bytes, start_ms, 1 << 20);
  return 0;
}
