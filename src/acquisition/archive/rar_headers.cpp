/*
 * Walks the block headers of a RAR 4 or RAR 5 archive without unpacking it, collecting each file
 * header's directory flag and stored CRC-32. read_rar_file_headers picks the walker from the
 * signature. Both walkers read each header through ArchiveFile, which bounds every read by the
 * file length, and jump over each block's data by its declared size. A bad read, an oversized jump
 * or an unfollowed feature ends the walk with nothing rather than a partial list.
 */
#include "acquisition/archive/rar_headers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/byte_reader.h"
#include "core/files.h"

namespace tarravel::archive {

namespace {

constexpr std::uint64_t kMaxHeaderSize = 2 * 1024 * 1024;

// Positioned reads from the archive with every size checked against the file's length.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::filesystem::path& path)
      : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info {};
    // When fstat fails, size_ stays 0, so every read of a nonzero length fails.
    if (file_ && ::fstat(file_.get(), &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
  }

  bool ok() const { return static_cast<bool>(file_); }
  std::uint64_t size() const { return size_; }

  std::optional<std::string> read(std::uint64_t offset, std::uint64_t length) const {
    // The second test is written as a subtraction so that offset + length cannot wrap.
    if (offset > size_ || length > size_ - offset || length > kMaxHeaderSize) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    auto got = core::read_at(file_.get(), out.data(), out.size(), offset);
    if (!got || *got != out.size()) return std::nullopt;
    return out;
  }

 private:
  core::FileHandle file_;
  std::uint64_t size_ = 0;
};

using core::ByteReader;

std::optional<std::vector<RarFileHeader>> walk_rar4(const ArchiveFile& file) {
  std::vector<RarFileHeader> headers;
  std::uint64_t offset = 7;
  while (offset < file.size()) {
    auto base = file.read(offset, 7);
    if (!base) return std::nullopt;
    // The reader starts at offset 2 to skip the CRC16. The 7-byte read guarantees that the three
    // unchecked fields are present.
    ByteReader c(*base, 2);
    const auto type = *c.u8();
    const auto flags = *c.u16_le();
    const auto size = *c.u16_le();
    // A size below 7 is rejected, which also guarantees that the offset advances on each step.
    if (size < 7) return std::nullopt;
    auto header = file.read(offset, size);
    if (!header) return std::nullopt;
    ByteReader h(*header, 7);
    std::uint64_t add_size = 0;
    if (flags & 0x8000) {
      auto value = h.u32_le();
      if (!value) return std::nullopt;
      add_size = *value;
    }
    if (type == 0x73 && (flags & 0x0081)) return std::nullopt;  // volumes, encrypted headers
    if (type == 0x74) {
      h.seek(16);
      auto crc = h.u32_le();
      if (!crc) return std::nullopt;
      if (flags & 0x0100) {  // large file: high 32 bits of the packed size
        h.seek(32);
        auto high = h.u32_le();
        if (!high) return std::nullopt;
        add_size |= std::uint64_t{*high} << 32;
      }
      if (flags & 0x0003) return std::nullopt;  // split across volumes
      headers.push_back({(flags & 0x00E0) == 0x00E0, static_cast<std::uint32_t>(*crc)});
    }
    if (type == 0x7B) break;
    offset += size;
    // After a successful read of size bytes, offset is at most the file size, so this subtraction
    // cannot wrap.
    if (add_size > file.size() - offset) return std::nullopt;
    offset += add_size;
  }
  return headers;
}

std::optional<std::vector<RarFileHeader>> walk_rar5(const ArchiveFile& file) {
  std::vector<RarFileHeader> headers;
  std::uint64_t offset = 8;
  while (offset < file.size()) {
    // The size varint follows the 4-byte CRC32. Up to 16 bytes are read, or fewer near the end of
    // the file.
    auto prefix = file.read(offset, std::min<std::uint64_t>(16, file.size() - offset));
    if (!prefix) return std::nullopt;
    ByteReader p(*prefix, 4);
    auto size = p.varint();
    // A zero size is refused so that the walk always moves forward.
    if (!size || *size == 0) return std::nullopt;
    const std::uint64_t start = offset + p.pos();
    auto header = file.read(start, *size);
    if (!header) return std::nullopt;
    ByteReader h(*header);
    auto type = h.varint();
    auto flags = h.varint();
    if (!type || !flags) return std::nullopt;
    if (*flags & 0x01 && !h.varint()) return std::nullopt;
    std::uint64_t data_size = 0;
    if (*flags & 0x02) {
      auto value = h.varint();
      if (!value) return std::nullopt;
      data_size = *value;
    }
    if (*type == 4) return std::nullopt;  // encrypted headers
    if (*type == 1) {
      auto archive_flags = h.varint();
      if (!archive_flags || (*archive_flags & 0x01)) return std::nullopt;  // volume
    }
    if (*type == 2) {
      auto file_flags = h.varint();
      if (!file_flags || !h.varint() || !h.varint()) return std::nullopt;
      if (*file_flags & 0x02 && !h.u32_le()) return std::nullopt;
      // Without the CRC flag, the entry's crc stays empty.
      std::optional<std::uint32_t> crc;
      if (*file_flags & 0x04) {
        crc = h.u32_le();
        if (!crc) return std::nullopt;
      }
      if (*flags & 0x18) return std::nullopt;  // continued from or into another volume
      headers.push_back({(*file_flags & 0x01) != 0, crc});
    }
    if (*type == 5) break;
    offset = start + *size;
    if (data_size > file.size() - offset) return std::nullopt;
    offset += data_size;
  }
  return headers;
}

}  // namespace

std::optional<std::vector<RarFileHeader>> read_rar_file_headers(const std::filesystem::path& path) {
  ArchiveFile file(path);
  if (!file.ok()) return std::nullopt;
  auto signature = file.read(0, 8);
  if (!signature) return std::nullopt;
  // The signatures are built with an explicit length because the literals contain a NUL byte,
  // which would otherwise end the string.
  if (signature->starts_with(std::string("Rar!\x1A\x07\x01\x00", 8))) return walk_rar5(file);
  if (signature->starts_with(std::string("Rar!\x1A\x07\x00", 7))) return walk_rar4(file);
  return std::nullopt;
}

}  // namespace tarravel::archive
