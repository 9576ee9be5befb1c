// libFuzzer target: songs.dta text with a small package behind it (MIDI file and textures), so
// the song builder sees every input; plus the text decoder and the ini and chart readers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/dta.h"
#include "library/song_folder.h"
#include "support/builders.h"

namespace {

struct Package {
  std::string bytes;
  tarravel::library::StfsPackage package;
  std::vector<tarravel::library::StfsEntry> entries;
};

const Package& package() {
  static const Package built = [] {
    tarravel::testing::StfsSpec spec;
    spec.files = {{"songs/abc/abc.mid", "m"},
                  {"songs/abc/gen/abc_keep.png_xbox", "t"},
                  {"songs/x/gen/x.png_xbox", "u"}};
    Package p;
    p.bytes = tarravel::testing::build_stfs(spec);
    p.package = *tarravel::library::stfs_open(p.bytes);
    p.entries = tarravel::library::stfs_list_files(p.package);
    return p;
  }();
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = tarravel::library::decode_text_bytes(text);
  (void)tarravel::library::parse_ini_metadata(decoded);
  (void)tarravel::library::parse_chart_song_section(decoded);
  const auto& p = package();
  (void)tarravel::library::con_songs_from_dta(text, p.package, p.entries, "/fuzz/pkg", 1, 0,
                                              "fuzz");
  return 0;
}
