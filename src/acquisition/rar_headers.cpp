/*
 * Lists the file entries of a RAR archive by walking its block headers without reading the packed
 * data. read_rar_file_headers checks the signature and picks the RAR 5 or RAR 4 walker; each
 * walker reads a header through ArchiveFile, parses it with a Cursor, then skips the header and
 * its data area. Each file header gives a flag and its CRC when present. A truncated, oversized,
 * volume-spanning or header-encrypted archive gives nullopt, never a partial list.
 */
#include "acquisition/rar_headers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace tarravel::acquisition {

namespace {

// Caps every single read, so a corrupt size field cannot make a header buffer of gigabytes.
constexpr std::uint64_t kMaxHeaderSize = 2 * 1024 * 1024;

// Positioned reads from the archive with every size checked against the file's length.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
  }
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }

  std::optional<std::string> read(std::uint64_t offset, std::uint64_t length) const {
    // The offset is checked first so size_ - offset cannot wrap; e.g. size 100, offset 90, length
    // 20 fails because 20 > 10.
    if (offset > size_ || length > size_ - offset || length > kMaxHeaderSize) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                          static_cast<off_t>(offset + done));
      // A zero return means the file ended early, so a short file gives nullopt rather than a
      // zero-padded buffer.
      if (n <= 0) return std::nullopt;
      done += static_cast<std::size_t>(n);
    }
    return out;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// A cursor over one header's bytes.
struct Cursor {
  const std::string& bytes;
  std::size_t at = 0;

  std::optional<std::uint64_t> le(std::size_t width) {
    if (at > bytes.size() || bytes.size() - at < width) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    at += width;
    return value;
  }
  // Seven bits per byte, low group first, high bit set on every byte but the last; e.g. 0x85 0x01
  // gives 5 + (1 << 7) = 133. Running out of bytes, or ten bytes all with the high bit set, gives
  // nullopt.
  std::optional<std::uint64_t> vint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= bytes.size()) return std::nullopt;
      const auto byte = static_cast<unsigned char>(bytes[at++]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
};

std::optional<std::vector<RarFileHeader>> walk_rar4(const ArchiveFile& file) {
  std::vector<RarFileHeader> headers;
  std::uint64_t offset = 7;
  while (offset < file.size()) {
    auto base = file.read(offset, 7);
    if (!base) return std::nullopt;
    Cursor c{*base, 2};
    // These dereferences cannot fail: the base read returned exactly seven bytes and the cursor
    // starts at 2, leaving five for the 1 + 2 + 2 reads.
    const auto type = *c.le(1);
    const auto flags = *c.le(2);
    const auto size = *c.le(2);
    if (size < 7) return std::nullopt;
    auto header = file.read(offset, size);
    if (!header) return std::nullopt;
    Cursor h{*header, 7};
    std::uint64_t add_size = 0;
    if (flags & 0x8000) {
      auto value = h.le(4);
      if (!value) return std::nullopt;
      add_size = *value;
    }
    if (type == 0x73 && (flags & 0x0081)) return std::nullopt;  // volumes, encrypted headers
    if (type == 0x74) {
      // The CRC is read from offset 16; the checked read fails the walk for a header too short to
      // hold it.
      h.at = 16;
      auto crc = h.le(4);
      if (!crc) return std::nullopt;
      if (flags & 0x0100) {  // large file: high 32 bits of the packed size
        h.at = 32;
        auto high = h.le(4);
        if (!high) return std::nullopt;
        add_size |= *high << 32;
      }
      if (flags & 0x0003) return std::nullopt;  // split across volumes
      headers.push_back({(flags & 0x00E0) == 0x00E0, static_cast<std::uint32_t>(*crc)});
    }
    if (type == 0x7B) break;
    offset += size;
    // Checked before adding, so offset never passes the file size or wraps; data running past the
    // end fails the whole walk.
    if (add_size > file.size() - offset) return std::nullopt;
    offset += add_size;
  }
  return headers;
}

std::optional<std::vector<RarFileHeader>> walk_rar5(const ArchiveFile& file) {
  std::vector<RarFileHeader> headers;
  std::uint64_t offset = 8;
  while (offset < file.size()) {
    // Up to 16 bytes: four skipped before the size, then up to ten bytes of the size integer;
    // fewer near the end of the file.
    auto prefix = file.read(offset, std::min<std::uint64_t>(16, file.size() - offset));
    if (!prefix) return std::nullopt;
    Cursor p{*prefix, 4};
    auto size = p.vint();
    if (!size || *size == 0) return std::nullopt;
    const std::uint64_t start = offset + p.at;
    auto header = file.read(start, *size);
    if (!header) return std::nullopt;
    Cursor h{*header, 0};
    auto type = h.vint();
    auto flags = h.vint();
    if (!type || !flags) return std::nullopt;
    // The extra-area size under flag 0x01 is read only to step past it; the data size under flag
    // 0x02 is skipped after the header.
    if (*flags & 0x01 && !h.vint()) return std::nullopt;
    std::uint64_t data_size = 0;
    if (*flags & 0x02) {
      auto value = h.vint();
      if (!value) return std::nullopt;
      data_size = *value;
    }
    if (*type == 4) return std::nullopt;  // encrypted headers
    if (*type == 1) {
      auto archive_flags = h.vint();
      if (!archive_flags || (*archive_flags & 0x01)) return std::nullopt;  // volume
    }
    if (*type == 2) {
      auto file_flags = h.vint();
      // The two integers after the file flags and the four bytes under file flag 0x02 are only
      // stepped over before the optional CRC.
      if (!file_flags || !h.vint() || !h.vint()) return std::nullopt;
      if (*file_flags & 0x02 && !h.le(4)) return std::nullopt;
      std::optional<std::uint32_t> crc;
      if (*file_flags & 0x04) {
        auto value = h.le(4);
        if (!value) return std::nullopt;
        crc = static_cast<std::uint32_t>(*value);
      }
      if (*flags & 0x18) return std::nullopt;  // continued from or into another volume
      headers.push_back({(*file_flags & 0x01) != 0, crc});
    }
    if (*type == 5) break;
    // The next block starts after this header and its data area, with the same bound check as
    // walk_rar4.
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
  // The explicit lengths keep the embedded zero bytes in the signatures, which a plain literal
  // would cut off; any other start gives nullopt.
  if (signature->starts_with(std::string("Rar!\x1A\x07\x01\x00", 8))) return walk_rar5(file);
  if (signature->starts_with(std::string("Rar!\x1A\x07\x00", 7))) return walk_rar4(file);
  return std::nullopt;
}

}  // namespace tarravel::acquisition
