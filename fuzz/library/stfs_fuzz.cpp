// libFuzzer target: the STFS file system and the package songs built from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/dta.h"
#include "library/stfs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto package = tarravel::library::stfs_open(bytes)) {
    auto entries = tarravel::library::stfs_list_files(*package);
    for (const auto& entry : entries) (void)tarravel::library::stfs_read_file(*package, entry);
  }
  (void)tarravel::library::con_songs_from_bytes(bytes, "/fuzz/pkg", 0, "fuzz");
  return 0;
}
