#pragma once
// The stored CRC-32 of every file header of a RAR 4 or RAR 5 archive, in archive order, read
// with bounds checks. The archive reader does not check stored entries against their CRC, so
// the RAR adapter does it with these values.
//
// RAR 4 block:  0 CRC16 | 2 type | 3 flags u16 | 5 size u16 | [7 add-size u32 when flags&0x8000]
//   file (0x74): 7 pack size | 11 unpacked size | 15 host | 16 CRC32 | ... | 32 high pack size
// RAR 5 header: 0 CRC32 | 4 size vint | type vint | flags vint | [extra vint] | [data vint] | ...
//   file (2): file flags vint | unpacked vint | attributes vint | [mtime u32] | [CRC32 u32]
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tarravel::archive {

struct RarFileHeader {
  bool directory = false;
  std::optional<std::uint32_t> crc;
};

// Nothing for archives this walker does not follow (encrypted headers, volumes, damage).
std::optional<std::vector<RarFileHeader>> read_rar_file_headers(const std::filesystem::path& path);

}  // namespace tarravel::archive
