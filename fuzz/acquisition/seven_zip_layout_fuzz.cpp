// libFuzzer target: the 7z header walker that plans multi-block extraction. The input is a whole
// archive; the signature and next-header CRCs are set right before the walk, so mutations reach
// the header parser instead of stopping at the checksum.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "acquisition/archive/seven_zip_layout.h"

namespace {

std::uint64_t le(const std::string& b, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(b[at + i]);
  return value;
}

void put_le32(std::string& b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void fix_crcs(std::string& b) {
  if (b.size() < 32) return;
  const std::uint64_t offset = le(b, 12, 8);
  const std::uint64_t size = le(b, 20, 8);
  if (offset <= b.size() - 32 && size <= b.size() - 32 - offset) {
    put_le32(b, 28, crc(std::string_view(b).substr(32 + offset, size)));
  }
  put_le32(b, 8, crc(std::string_view(b).substr(12, 20)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  fix_crcs(bytes);
  (void)tarravel::archive::seven_zip_tail_start(bytes);
  const int fd = memfd_create("seven-zip-layout", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    (void)tarravel::archive::read_7z_layout("/proc/self/fd/" + std::to_string(fd));
  }
  ::close(fd);
  return 0;
}
