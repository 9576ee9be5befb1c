#pragma once
// Writers of small .sng containers and STFS packages for tests, benchmarks and fuzz seeds.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"

namespace tarravel::testing {

// Appends `v` as `width` little-endian bytes.
void put_le(std::string& out, std::uint64_t v, int width);
// The `width` little-endian bytes of `bytes` at `at`.
std::uint64_t get_le(std::string_view bytes, std::size_t at, int width);

struct SngFile {
  std::string name;
  std::string data;  // plain bytes; the writer masks them
};

struct SngSpec {
  std::vector<std::pair<std::string, std::string>> metadata;  // written in this order
  std::vector<SngFile> files;                                 // index order = data order
  std::array<std::uint8_t, 16> mask{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                    0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
};

std::string build_sng(const SngSpec& spec);
// The same container from metadata pairs and files, masked with `mask`.
std::string build_sng(const std::vector<std::pair<std::string, std::string>>& metadata,
                      const std::vector<SngFile>& files,
                      std::array<std::uint8_t, 16> mask = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7,
                                                           9, 3});
// Writes the container of `spec` to `path` with the entries `holes` (name, size) after its files,
// their data left as holes in the file: real sizes, no disk blocks, nothing to generate.
void write_sparse_sng(const std::filesystem::path& path, SngSpec spec,
                      const std::vector<std::pair<std::string, std::uint64_t>>& holes);
// The same container from metadata pairs and (name, data) files, with a third mask.
std::string make_sng(const std::vector<std::pair<std::string, std::string>>& metadata,
                     const std::vector<std::pair<std::string, std::string>>& files);
// The song.ini pairs of `folder` (lines "key = value" of every section, in file order) and every
// plain file of the folder (sorted by name) except song.ini itself.
SngSpec sng_spec_from_folder(const std::filesystem::path& folder);

struct StfsFile {
  std::string path;  // "songs/songs.dta": folder entries are made for "songs"
  std::string data;
};

struct StfsSpec {
  std::string magic = "CON ";          // "CON ", "LIVE" or "PIRS"
  std::uint32_t header_size = 0x971A;  // 0x971A: two tables per gap; 0xAD0E: one
  std::vector<StfsFile> files;
  std::uint32_t first_table_block = 0;  // file table first, data blocks after it
};

// Lays out the file table and each file in consecutive data blocks, with the level-0 hash
// table (SHA-1 and next-block chain) of every group of 170 blocks in its gap.
std::string build_stfs(const StfsSpec& spec);
// Writes the package of `spec` to `path` with the files `holes` (path, size) after all of its
// blocks, their data blocks left as holes in the file (and without hash records): large audio
// of real size that takes no disk.
void write_sparse_stfs(const std::filesystem::path& path, StfsSpec spec,
                       const std::vector<std::pair<std::string, std::uint32_t>>& holes);
// Data block number -> byte offset, the same mapping the reader uses (shift 0: one block per
// hash table).
std::uint64_t stfs_test_block_offset(std::uint64_t block, unsigned shift = 0);

struct PlainStfsFile {
  std::string name;
  std::string data;
  bool folder = false;
};
// A bare "CON " package with one block per hash table: the file table in block 0 and each file
// in consecutive blocks after it, with no hash records, no parent entries and no
// consecutive-blocks flag, for the media readers that only follow the table.
std::string build_plain_stfs(const std::vector<PlainStfsFile>& files);

}  // namespace tarravel::testing
