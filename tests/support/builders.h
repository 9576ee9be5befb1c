#pragma once
// Writers of small .sng containers and STFS packages for tests, plus temp folders and fixture
// paths. Link `library_test_builders` to use them from another module's tests.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarravel::testing {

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
// The song.ini pairs of `folder` (lines "key = value" of every section, in file order) and every
// plain file of the folder (sorted by name) except song.ini itself.
SngSpec sng_spec_from_folder(const std::filesystem::path& folder);

struct StfsFile {
  std::string path;  // "songs/songs.dta": folder entries are made for "songs"
  std::string data;
};

struct StfsSpec {
  std::string magic = "CON ";           // "CON ", "LIVE" or "PIRS"
  std::uint32_t header_size = 0x971A;   // 0x971A: two tables per gap; 0xAD0E: one
  std::vector<StfsFile> files;
  std::uint32_t first_table_block = 0;  // file table first, data blocks after it
};

// Lays out the file table and each file in consecutive data blocks, with the level-0 hash
// table (SHA-1 and next-block chain) of every group of 170 blocks in its gap.
std::string build_stfs(const StfsSpec& spec);
// Data block number -> byte offset, the same mapping the reader uses.
std::uint64_t stfs_test_block_offset(std::uint64_t block, unsigned shift);

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);  // makes parents
std::string read_file(const std::filesystem::path& path);
std::filesystem::path fixture_path(std::string_view relative);  // under the shared fixtures
std::string read_fixture(std::string_view relative);

}  // namespace tarravel::testing
