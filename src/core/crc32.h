#pragma once
// CRC-32 (the zip, 7z and RAR checksum: reflected polynomial 0xEDB88320) of bytes in memory.
#include <cstdint>
#include <string_view>

namespace tarravel::core {

// The checksum of `bytes`, continuing from `crc` (the checksum of the bytes before them; 0 to
// start), so a file can be summed piece by piece.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace tarravel::core
