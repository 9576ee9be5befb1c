#pragma once
// Temporary folders, whole-file I/O and the paths of the shared sample files, for tests,
// benchmarks and fuzz seeds.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarravel::testing {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed with everything in it (its own
// permissions are restored first, for tests that take them away).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }
  // Writes `bytes` to `name` inside the folder and answers its path.
  fs::path write(std::string_view name, std::string_view bytes) const;

 private:
  fs::path path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const fs::path& path);
// Replaces the file, making its parent folders first; throws when it cannot.
void write_file(const fs::path& path, std::string_view bytes);
// Every regular file under `root` as its relative path with '/' separators, sorted.
std::vector<std::string> list_files(const fs::path& root);
// The names directly inside `folder`, of anything, sorted; none when it cannot be listed.
std::vector<std::string> names_in(const fs::path& folder);

// The process's I/O counters (/proc/self/io): `asked` the bytes its read calls returned
// (rchar, page cache or not), `storage` the bytes fetched from the disk for it (read_bytes).
struct ProcessReads {
  std::uint64_t asked = 0;
  std::uint64_t storage = 0;
};
ProcessReads process_reads();

fs::path fixture_path(std::string_view relative);  // under the shared fixtures
std::string read_fixture(std::string_view relative);
// One of the shared chart-source icons.
std::string shared_icon(std::string_view name);

}  // namespace tarravel::testing
