/*
 * Builds fixtures in memory or on disk and checks them with a reader independent of the code under
 * test. Archives come from libzip in memory and can be saved with write_file. python_zip_listing
 * reads them back by writing a script into its own scratch folder and returning Python's printed
 * output as text. Each scratch folder lives exactly as long as its TempDir object.
 */
#pragma once
// Small helpers shared by the sharing tests: a scratch folder, whole-file I/O and an independent
// zip reader (Python's zipfile) for checking what we wrote.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>
#include <zip.h>

namespace tarravel::sharing::testing {

class TempDir {
 public:
  TempDir() {
    // Two draws from random_device make the folder name, so tests running at the same time get
    // separate folders.
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tarravel-sharing-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overloads keep the destructor from throwing. Adding owner permissions first
    // lets remove_all delete the folder even if a test made it read-only.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  // Not copyable, so only one object ever removes a given folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Parent folders are created first so callers can write to nested paths. Write errors are not
  // reported.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  // A missing file leaves the stream failed, so the answer is an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command and answers its standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  // If the process cannot be started, the answer is empty. The command's exit status is thrown
  // away by pclose.
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

// One line per entry, nested .zip entries opened too ("outer!inner"):
// name|date|mode|method|utf8flag|madeby|centralextra|localextra|crc-ok
inline std::string python_zip_listing(const std::filesystem::path& archive) {
  // For each entry the script prints the name, the date parts joined by '-', the Unix mode from
  // the high 16 bits of external_attr in octal, the method, the UTF-8 flag bit 0x800, the creating
  // system and the central extra length. It reads the local extra length from bytes 28–30 of the
  // local header, and z.read raises on a CRC mismatch.
  static const char* kScript = R"PY(
import io, struct, sys, zipfile
def dump(data, prefix):
    z = zipfile.ZipFile(io.BytesIO(data))
    for i in z.infolist():
        local_extra = struct.unpack('<H', data[i.header_offset + 28:i.header_offset + 30])[0]
        body = z.read(i)
        print('%s%s|%s|%o|%d|%d|%d|%d|%d' % (prefix, i.filename,
              '-'.join(str(x) for x in i.date_time), i.external_attr >> 16, i.compress_type,
              1 if i.flag_bits & 0x800 else 0, i.create_system, len(i.extra), local_extra))
        if i.filename.endswith('.zip'):
            dump(body, prefix + i.filename + '!')
dump(open(sys.argv[1], 'rb').read(), '')
)PY";
  TempDir dir;
  write_file(dir / "dump.py", kScript);
  // Both paths are single-quoted for the shell. Stderr is merged in so a Python traceback shows up
  // in the returned listing.
  return run_command("python3 '" + (dir / "dump.py").string() + "' '" + archive.string() +
                     "' 2>&1");
}

// A zip archive in memory built with libzip (test fixtures only).
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                            bool store = false) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &ze);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &ze);
  zip_error_fini(&ze);
  // The extra reference keeps the buffer source alive after zip_close frees the archive, so the
  // finished bytes can still be read back.
  zip_source_keep(buffer);
  for (const auto& [name, data] : entries) {
    // libzip does not copy the data here, so every entry must stay alive until zip_close, which
    // the caller's vector ensures.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    // Stored entries keep their data as plain bytes inside the archive, which tests can find and
    // alter.
    if (store) zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  zip_close(za);
  zip_stat_t st;
  // After zip_close the buffer holds the complete archive. Its size sets the string length, and
  // the final free drops the last reference.
  zip_source_stat(buffer, &st);
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

}  // namespace tarravel::sharing::testing
