// libFuzzer target: the .sng parser, extraction of every entry and the metadata rule; and the
// record and entries read from the same bytes as a file by range, against the whole-bytes rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.h"
#include "input_file.h"
#include "library/sng.h"

namespace lib = tarravel::library;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto package = lib::sng_parse(bytes);
  for (const auto& entry : package.entries) {
    (void)lib::sng_extract(bytes, package, entry.name);
    (void)lib::split_audio_name(entry.name);
  }
  tarravel::core::Song song;
  lib::apply_metadata(song, package.metadata);

  // The file read by range gives what the whole bytes give: the chart's plain bytes hashed, or
  // the whole file; every entry as sng_extract has it, whatever the first read's size.
  const auto& input_file = tarravel::fuzzing::write_input_file("tarravel-sng-fuzz.sng", bytes);
  auto record = lib::read_sng_song(input_file, "fuzz");
  const lib::SngEntry* chart = lib::sng_find_entry(package, "notes.chart");
  if (!chart) chart = lib::sng_find_entry(package, "notes.mid");
  auto plain = chart ? lib::sng_extract(bytes, package, chart->name) : std::nullopt;
  const std::string_view hashed = plain ? std::string_view(*plain) : bytes;
  if (record.hash != tarravel::core::md5_hex(hashed) ||
      record.hash_sha1 != tarravel::core::sha1_hex(hashed) || record.artist != song.artist) {
    std::abort();
  }
  const std::size_t first_read = size % 97 + 1;
  for (const auto& entry : package.entries) {
    if (lib::sng_read_file(input_file, entry.name, first_read) !=
        lib::sng_extract(bytes, package, entry.name)) {
      std::abort();
    }
  }
  return 0;
}
