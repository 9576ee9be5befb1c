#pragma once
// Helpers shared by the C++ tests: archive writers (zip, 7z, RAR4/RAR5 stored entries), checks
// through outside programs and a PATH override for the external extractor programs. Includes
// the temporary folders and file helpers (files.h) and the .sng and STFS writers (builders.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/builders.h"
#include "support/files.h"

namespace tarravel::testing {

namespace fs = std::filesystem;

// The bytes of a data URL after its ";base64," marker, decoded.
std::optional<std::string> data_url_payload(std::string_view url, std::string_view mime);

struct ZipItem {
  std::string name;
  std::string data;
  bool store = false;    // no compression, so tests can damage the data in place
  bool encrypt = false;  // AES-256 with a password
};
std::string make_zip(const std::vector<ZipItem>& items);
// A zip of every file of a folder, under `prefix` ("" for the top).
std::string zip_folder(const fs::path& folder, const std::string& prefix);
// A zip of `count` empty files "{prefix}{n}", n = 0, 1, ...; written by hand, so that an
// archive of a hundred thousand entries takes milliseconds to make.
std::string make_zip_of_empty_files(const std::string& prefix, std::size_t count);

// 7z written by libarchive: any stored names, one coder ("copy", "lzma2", "bzip2", ...).
struct ArchiveItem {
  std::string name;
  std::string data;
  bool directory = false;
};
std::string make_7z(const std::vector<ArchiveItem>& items, const std::string& compression = "copy");
// The same 7z archive with its plain header packed by LZMA at a fast preset, as archivers store
// it (libarchive packs only a header of its compressed archives, and slowly at many entries).
std::string pack_7z_header(const std::string& archive);

// RAR archives with stored (uncompressed) entries, written byte by byte.
std::string make_rar4(const std::vector<ArchiveItem>& items, bool solid = false);
std::string make_rar5(const std::vector<ArchiveItem>& items, bool solid = false);

// Runs a program by absolute path and waits; its exit status (-1 when it could not start).
int run(const std::vector<std::string>& arguments);
// Runs a shell command and answers its standard output.
std::string run_command(const std::string& command);
// One line per entry of a zip as an independent reader (Python's zipfile) sees it, nested .zip
// entries opened too ("outer!inner"):
// name|date|mode|method|utf8flag|madeby|centralextra|localextra (reading each entry checks its CRC)
std::string python_zip_listing(const fs::path& archive);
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

}  // namespace tarravel::testing
