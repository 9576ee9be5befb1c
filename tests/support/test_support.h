#pragma once
// Helpers of the acquisition tests: temporary folders, archive writers (zip, 7z, RAR4/RAR5
// stored entries, .sng) and a PATH override for the external extractor programs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarravel::acquisition::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);
// Every regular file under `root` as its relative path with '/' separators, sorted.
std::vector<std::string> list_files(const fs::path& root);

struct ZipItem {
  std::string name;
  std::string data;
  bool store = false;    // no compression, so tests can damage the data in place
  bool encrypt = false;  // AES-256 with a password
};
std::string make_zip(const std::vector<ZipItem>& items);
// A zip of every file of a folder, under `prefix` ("" for the top).
std::string zip_folder(const fs::path& folder, const std::string& prefix);

// 7z written by libarchive: any stored names, one coder ("copy", "lzma2", "bzip2", ...).
struct ArchiveItem {
  std::string name;
  std::string data;
  bool directory = false;
};
std::string make_7z(const std::vector<ArchiveItem>& items, const std::string& compression = "copy");

// RAR archives with stored (uncompressed) entries, written byte by byte.
std::string make_rar4(const std::vector<ArchiveItem>& items, bool solid = false);
std::string make_rar5(const std::vector<ArchiveItem>& items, bool solid = false);

// A .sng container with metadata pairs and files (data masked as the format requires).
std::string make_sng(const std::vector<std::pair<std::string, std::string>>& metadata,
                     const std::vector<std::pair<std::string, std::string>>& files);

// Runs a program by absolute path and waits; its exit status (-1 when it could not start).
int run(const std::vector<std::string>& arguments);
// The 7-Zip program of the machine, or nothing when none is installed.
std::optional<fs::path> seven_zip_program();
// `program a -t7z` of everything under `input`, with extra switches; its exit status.
int seven_zip_add(const fs::path& program, const fs::path& archive, const fs::path& input,
                  const std::vector<std::string>& switches);
// `program l -slt` of an archive (its technical listing); `scratch` is a file it may use.
std::string seven_zip_listing(const fs::path& program, const fs::path& archive,
                              const fs::path& scratch);
// Bytes that do not compress, the same for the same seed.
std::string noise(std::size_t size, unsigned seed);

// Sets PATH for the lifetime of the object (the extractor programs are found through it).
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value);
  ~ScopedPath();
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

// Writes an executable shell script `name` into `folder` that appends its arguments (one per
// line, then "--") to `log` and exits with `status`. Exiting with 0 it leaves "{name}.out" in the
// destination it was given (after -o, -C, in -o<dir> or as "<dir>/"), as an extractor would,
// unless `writes` is false.
void write_fake_program(const fs::path& folder, const std::string& name, const fs::path& log,
                        int status, bool writes = true);

}  // namespace tarravel::acquisition::testing
