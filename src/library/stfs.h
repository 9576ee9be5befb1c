#pragma once
// Read-only access to Xbox 360 STFS packages (CON, LIVE, PIRS), held in memory or read from a
// file by range: the file table and files by name. Hashes and signatures are not checked;
// folders are not interpreted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarravel::library {

inline constexpr std::size_t kStfsBlockSize = 4096;
inline constexpr std::size_t kStfsMinSize = 1024;
inline constexpr std::uint64_t kStfsDataBase = 0xC000;

struct StfsEntry {
  std::string name;  // UTF-8, invalid sequences replaced
  std::uint32_t block_count = 0;
  std::uint32_t first_block = 0;
  std::uint32_t size = 0;
  bool is_folder = false;

  bool operator==(const StfsEntry&) const = default;
};

class FileRanges;

// An opened package borrows the caller's bytes, or with `file` set the caller's open file (then
// `bytes` is unused): only the header, the table blocks and the files asked for are read.
struct StfsPackage {
  std::string_view bytes;
  unsigned table_shift = 0;  // 0 or 1
  const FileRanges* file = nullptr;
};

// True when the first four bytes are "CON ", "LIVE" or "PIRS".
bool has_stfs_magic(std::string_view bytes);

std::optional<StfsPackage> stfs_open(std::string_view bytes);
// The same for a file: reads its first 1024 bytes.
std::optional<StfsPackage> stfs_open(const FileRanges& file);
// The package's length in bytes.
std::uint64_t stfs_size(const StfsPackage& package);
std::vector<StfsEntry> stfs_list_files(const StfsPackage& package);
// Offset of data block `block` in any package of that shift, hash-table gaps stepped over.
std::uint64_t stfs_block_position(std::uint64_t block, unsigned table_shift);
// Offset of data block `block`, or nothing when the block is not wholly inside the buffer.
std::optional<std::uint64_t> stfs_block_offset(const StfsPackage& package, std::uint64_t block);
// The offsets of the entry's data blocks; nothing if one is missing.
std::optional<std::vector<std::uint64_t>> stfs_file_blocks(const StfsPackage& package,
                                                           const StfsEntry& entry);
// The entry's length: its size, cut to what its blocks hold.
std::uint64_t stfs_file_length(const StfsEntry& entry);
// The entry's consecutive data blocks cut to its size; nothing if a block is missing.
std::optional<std::string> stfs_read_file(const StfsPackage& package, const StfsEntry& entry);
// The first non-folder entry whose bare name equals `name` (ASCII case folded).
std::optional<std::string> stfs_find_file(const StfsPackage& package,
                                          const std::vector<StfsEntry>& entries,
                                          std::string_view name);

// The file named `name` inside the package at `path` (bare name, any folder), the package read
// by range; nothing when the path is not a readable package or has no such file.
std::optional<std::string> stfs_read_package_file(const std::filesystem::path& path,
                                                  std::string_view name);

// Integers at an offset the caller has checked.
std::uint32_t read_u24_le(std::string_view bytes, std::size_t offset);
std::uint32_t read_u32_be(std::string_view bytes, std::size_t offset);

}  // namespace tarravel::library
