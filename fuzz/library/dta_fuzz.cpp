// libFuzzer target: songs.dta text inside a well-formed package (so the song builder sees every
// input), plus the text decoder and the ini and chart metadata readers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/dta.h"
#include "library/song_folder.h"
#include "unit/library/builders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto decoded = tarravel::library::decode_text_bytes(text);
  (void)tarravel::library::parse_ini_metadata(decoded);
  (void)tarravel::library::parse_chart_song_section(decoded);
  tarravel::testing::StfsSpec spec;
  spec.files = {{"songs/songs.dta", text},
                {"songs/abc/abc.mid", "m"},
                {"songs/abc/gen/abc_keep.png_xbox", "t"}};
  auto package = tarravel::testing::build_stfs(spec);
  (void)tarravel::library::con_songs_from_bytes(package, "/fuzz/pkg", 0, "fuzz");
  return 0;
}
