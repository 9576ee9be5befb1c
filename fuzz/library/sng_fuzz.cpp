// libFuzzer target: the .sng parser, extraction of every entry and the metadata rule.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/sng.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto package = tarravel::library::sng_parse(bytes);
  for (const auto& entry : package.entries) {
    (void)tarravel::library::sng_extract(bytes, package, entry.name);
    (void)tarravel::library::split_audio_name(entry.name);
  }
  tarravel::core::Song song;
  tarravel::library::apply_metadata(song, package.metadata);
  return 0;
}
