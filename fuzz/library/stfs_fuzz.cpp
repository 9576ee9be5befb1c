// libFuzzer target: the STFS file system and the package songs built from it; and the songs of
// the same bytes read as a file by range, which must be the songs of the bytes in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "input_file.h"
#include "library/dta.h"
#include "library/song_folder.h"
#include "library/stfs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto package = tarravel::library::stfs_open(bytes)) {
    auto entries = tarravel::library::stfs_list_files(*package);
    for (const auto& entry : entries) (void)tarravel::library::stfs_read_file(*package, entry);
  }
  (void)tarravel::library::con_songs_from_bytes(bytes, "/fuzz/pkg", 0, "fuzz");

  const auto& input_file = tarravel::fuzzing::write_input_file("tarravel-stfs-fuzz", bytes);
  auto from_file = tarravel::library::read_con_songs(input_file, "fuzz");
  // The path (in ids and hashes) and the time are the file's.
  const std::uint64_t modified = from_file.empty() ? 0 : from_file.front().modified;
  auto in_memory = tarravel::library::con_songs_from_bytes(
      bytes, tarravel::library::path_text(input_file), modified, "fuzz");
  if (from_file != in_memory) std::abort();
  return 0;
}
