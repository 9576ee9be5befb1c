#include "core/crc32.h"

#include <zlib.h>

#include <algorithm>

namespace tarravel::core {

std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) {
  // zlib takes an unsigned int length: sum more than 4 GiB in pieces.
  constexpr std::size_t kStep = std::size_t{1} << 30;
  uLong sum = crc;
  for (std::size_t at = 0; at < bytes.size(); at += kStep) {
    const std::size_t n = std::min(kStep, bytes.size() - at);
    sum = ::crc32(sum, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(sum);
}

}  // namespace tarravel::core
