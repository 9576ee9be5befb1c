// STFS package (read-only view of a buffer or of a file read by range):
//   0x000 4 magic "CON " / "LIVE" / "PIRS"     0x37C 2 file-table block count (LE)
//   0x340 4 header size (BE), picks the shift  0x37E 3 first file-table block (LE)
// Data blocks of 4096 bytes start at 0xC000, with hash-table blocks between them that the block
// mapping steps over. File-table entries are 64 bytes, 64 to a block:
//   0x00 40 name  0x28 1 flags (bits 0-5 name length, bit 7 folder)  0x2C 3 block count (LE)
//   0x2F 3 first block (LE)  0x34 4 size (BE)
#include "library/stfs.h"

#include "core/byte_reader.h"
#include "core/file_kind.h"
#include "core/text.h"
#include "library/file_ranges.h"
#include "library/song_folder.h"

namespace tarravel::library {

std::uint32_t read_u24_le(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(core::ByteReader::le_at(bytes, offset, 3).value_or(0));
}

std::uint32_t read_u32_be(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(core::ByteReader::be_at(bytes, offset, 4).value_or(0));
}

bool has_stfs_magic(std::string_view bytes) {
  return core::file_kind(bytes) == core::FileKind::Con;
}

namespace {

unsigned table_shift_of(std::string_view header) {
  std::uint32_t header_size = read_u32_be(header, 0x340);
  return ((header_size + 0xFFFu) & 0xF000u) == 0xB000u ? 0 : 1;
}

// Appends the `count` bytes at `offset`, which the caller found inside the package.
bool read_range(const StfsPackage& package, std::uint64_t offset, std::uint64_t count,
                std::string& out) {
  if (package.file) return package.file->read(offset, count, out);
  out.append(
      package.bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(count)));
  return true;
}

}  // namespace

std::optional<StfsPackage> stfs_open(std::string_view bytes) {
  if (bytes.size() < kStfsMinSize || !has_stfs_magic(bytes)) return std::nullopt;
  return StfsPackage{bytes, table_shift_of(bytes)};
}

std::optional<StfsPackage> stfs_open(const FileRanges& file) {
  if (file.size() < kStfsMinSize) return std::nullopt;
  auto header = file.read(0, kStfsMinSize);
  if (!header || !has_stfs_magic(*header)) return std::nullopt;
  return StfsPackage{{}, table_shift_of(*header), &file};
}

std::uint64_t stfs_size(const StfsPackage& package) {
  return package.file ? package.file->size() : package.bytes.size();
}

std::uint64_t stfs_block_position(std::uint64_t b, unsigned table_shift) {
  std::uint64_t adj = 0;
  if (b >= 4913000) {
    adj = (b / 170 + b / 28900 + b / 4913000 + 3) << table_shift;
  } else if (b >= 28900) {
    adj = (b / 170 + b / 28900 + 2) << table_shift;
  } else if (b >= 170) {
    adj = (b / 170 + 1) << table_shift;
  }
  return kStfsDataBase + kStfsBlockSize * (b + adj);
}

std::optional<std::uint64_t> stfs_block_offset(const StfsPackage& package, std::uint64_t b) {
  // Block fields are 24-bit; larger numbers only come from sums and cannot be in the package,
  // and rejecting them keeps the arithmetic below far from overflow.
  if (b >= (std::uint64_t{1} << 32)) return std::nullopt;
  std::uint64_t offset = stfs_block_position(b, package.table_shift);
  if (offset + kStfsBlockSize > stfs_size(package)) return std::nullopt;
  return offset;
}

std::vector<StfsEntry> stfs_list_files(const StfsPackage& package) {
  std::vector<StfsEntry> entries;
  std::string fields;
  if (stfs_size(package) < kStfsMinSize || !read_range(package, 0x37C, 5, fields)) return entries;
  auto count = static_cast<std::uint32_t>(core::ByteReader::le_at(fields, 0, 2).value_or(0));
  std::uint32_t first = read_u24_le(fields, 2);
  std::string block;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto offset = stfs_block_offset(package, std::uint64_t{first} + i);
    if (!offset) break;
    block.clear();
    if (!read_range(package, *offset, kStfsBlockSize, block)) break;
    for (std::size_t k = 0; k < 64; ++k) {
      auto at = k * 64;
      auto flags = static_cast<std::uint8_t>(block[at + 0x28]);
      std::size_t name_len = flags & 0x3F;
      if (name_len == 0) continue;
      if (name_len > 40) name_len = 40;  // bits 0-5 allow 63; the name field holds 40
      StfsEntry entry;
      entry.name = core::utf8_lossy(std::string_view(block).substr(at, name_len));
      entry.is_folder = (flags & 0x80) != 0;
      entry.block_count = read_u24_le(block, at + 0x2C);
      entry.first_block = read_u24_le(block, at + 0x2F);
      entry.size = read_u32_be(block, at + 0x34);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::uint64_t stfs_file_length(const StfsEntry& entry) {
  return std::min<std::uint64_t>(entry.size, std::uint64_t{entry.block_count} * kStfsBlockSize);
}

std::optional<std::vector<std::uint64_t>> stfs_file_blocks(const StfsPackage& package,
                                                           const StfsEntry& entry) {
  // Offsets grow with the block number, so a last block inside the package vouches for all of
  // them; checked before allocating, so a forged block count cannot reserve memory.
  const std::uint64_t first = entry.first_block;
  if (entry.block_count > 0 && !stfs_block_offset(package, first + entry.block_count - 1)) {
    return std::nullopt;
  }
  // Only the blocks that hold the file's length are ever read.
  const std::uint64_t used = (stfs_file_length(entry) + kStfsBlockSize - 1) / kStfsBlockSize;
  std::vector<std::uint64_t> offsets;
  offsets.reserve(static_cast<std::size_t>(used));
  for (std::uint64_t i = 0; i < used; ++i)
    offsets.push_back(*stfs_block_offset(package, first + i));
  return offsets;
}

std::optional<std::string> stfs_read_file(const StfsPackage& package, const StfsEntry& entry) {
  auto blocks = stfs_file_blocks(package, entry);
  if (!blocks) return std::nullopt;
  const std::uint64_t length = stfs_file_length(entry);
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  for (std::size_t i = 0; i < blocks->size();) {
    // Blocks between two hash tables lie back to back: one read for the run.
    std::size_t end = i + 1;
    while (end < blocks->size() && (*blocks)[end] == (*blocks)[end - 1] + kStfsBlockSize) ++end;
    auto take = std::min<std::uint64_t>((end - i) * kStfsBlockSize, length - out.size());
    if (!read_range(package, (*blocks)[i], take, out)) return std::nullopt;
    i = end;
  }
  return out;
}

std::optional<std::string> stfs_find_file(const StfsPackage& package,
                                          const std::vector<StfsEntry>& entries,
                                          std::string_view name) {
  for (const auto& entry : entries) {
    if (entry.is_folder || !core::ascii_iequals(entry.name, name)) continue;
    return stfs_read_file(package, entry);
  }
  return std::nullopt;
}

std::optional<std::string> stfs_read_package_file(const std::filesystem::path& path,
                                                  std::string_view name) {
  FileRanges file;
  if (!file.open(path) || file.size() > kSongFileLimit) return std::nullopt;
  auto package = stfs_open(file);
  if (!package) return std::nullopt;
  auto bytes = stfs_find_file(*package, stfs_list_files(*package), name);
  if (file.failed()) return std::nullopt;
  return bytes;
}

}  // namespace tarravel::library
