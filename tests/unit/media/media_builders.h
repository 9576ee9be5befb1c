#pragma once
// Small writers of .sng containers and STFS packages for the media tests and benchmarks.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarravel::library::testing {

inline void put_le(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

struct SngFile {
  std::string name;
  std::string data;  // plain bytes; masked when written
};

// A container with the given metadata pairs and files, masked with `mask`.
inline std::string build_sng(const std::vector<std::pair<std::string, std::string>>& metadata,
                             const std::vector<SngFile>& files,
                             std::array<std::uint8_t, 16> mask = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3,
                                                                  5, 8, 9, 7, 9, 3}) {
  std::string out = "SNGPKG";
  put_le(out, 1, 4);
  for (auto b : mask) out += static_cast<char>(b);
  std::string pairs;
  for (const auto& [k, v] : metadata) {
    put_le(pairs, k.size(), 4);
    pairs += k;
    put_le(pairs, v.size(), 4);
    pairs += v;
  }
  put_le(out, pairs.size() + 8, 8);
  put_le(out, metadata.size(), 8);
  out += pairs;
  std::size_t index_size = 8;
  for (const auto& f : files) index_size += 1 + f.name.size() + 16;
  put_le(out, index_size, 8);
  put_le(out, files.size(), 8);
  std::uint64_t offset = out.size() + (index_size - 8) + 8;  // after the index and data length
  std::string data;
  for (const auto& f : files) {
    out += static_cast<char>(f.name.size());
    out += f.name;
    put_le(out, f.data.size(), 8);
    put_le(out, offset + data.size(), 8);
    for (std::size_t i = 0; i < f.data.size(); ++i) {
      data += static_cast<char>(static_cast<std::uint8_t>(f.data[i]) ^ (i & 0xff) ^ mask[i & 15]);
    }
  }
  put_le(out, data.size(), 8);
  return out + data;
}

struct StfsFile {
  std::string name;
  std::string data;
  bool folder = false;
};

// Byte offset of data block `b` in a package whose hash tables take one block each.
inline std::uint64_t stfs_test_block_offset(std::uint64_t b) {
  std::uint64_t adj = b < 170 ? 0 : b < 28900 ? b / 170 + 1 : b / 170 + b / 28900 + 2;
  return 0xC000 + 4096 * (b + adj);
}

// A "CON " package with the file table in block 0 and each file in consecutive blocks after it.
inline std::string build_stfs(const std::vector<StfsFile>& files) {
  std::string out(0xC000, '\0');
  out.replace(0, 4, "CON ");
  const std::uint32_t header_size = 0xAD0E;  // one block per hash table
  for (int i = 0; i < 4; ++i) out[0x340 + i] = static_cast<char>(header_size >> (24 - 8 * i));
  out[0x37C] = 1;  // one table block, block number 0
  auto write_block = [&](std::uint64_t block, std::string_view bytes) {
    auto at = stfs_test_block_offset(block);
    if (out.size() < at + 4096) out.resize(at + 4096, '\0');
    out.replace(at, bytes.size(), bytes);
  };
  std::string table(4096, '\0');
  std::uint32_t next = 1;
  std::vector<std::pair<std::uint32_t, const StfsFile*>> placed;
  for (std::size_t i = 0; i < files.size() && i < 64; ++i) {
    const auto& f = files[i];
    auto blocks = static_cast<std::uint32_t>((f.data.size() + 4095) / 4096);
    std::string entry(64, '\0');
    entry.replace(0, f.name.size(), f.name);
    entry[0x28] = static_cast<char>((f.name.size() & 0x3f) | (f.folder ? 0x80 : 0));
    std::string counts;
    put_le(counts, blocks, 3);
    put_le(counts, next, 3);
    entry.replace(0x2C, 6, counts);
    auto size = static_cast<std::uint32_t>(f.data.size());
    for (int k = 0; k < 4; ++k) entry[0x34 + k] = static_cast<char>(size >> (24 - 8 * k));
    table.replace(i * 64, 64, entry);
    placed.push_back({next, &f});
    next += blocks;
  }
  write_block(0, table);
  for (const auto& [first, f] : placed) {
    for (std::size_t k = 0; k * 4096 < f->data.size(); ++k) {
      write_block(first + k, std::string_view(f->data).substr(k * 4096, 4096));
    }
  }
  return out;
}

}  // namespace tarravel::library::testing
