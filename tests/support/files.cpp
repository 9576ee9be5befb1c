/*
 * Creates unique temporary folders and removes them, reads and writes whole files, lists folder
 * contents in sorted order, reads the process's I/O counters and joins paths onto the fixture and
 * shared-data folders. TempDir::write goes through write_file, so a name with subfolders gets its
 * parent folders made first.
 */
#include "support/files.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tarravel::testing {

// mkdtemp replaces the six X's in place and creates the folder, so the edited pattern is the path;
// on failure it throws before path_ is set.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tarravel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner rights go back on the top folder first so that remove_all can enter it after a test took
  // them away; errors are ignored because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write(std::string_view name, std::string_view bytes) const {
  auto path = path_ / fs::path(name);
  write_file(path, bytes);
  return path;
}

ProcessReads process_reads() {
  ProcessReads reads;
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // Reading stops at the first token pair that does not parse; a key that never appears, or a
  // missing /proc file, leaves its field at zero.
  while (io >> key >> value) {
    if (key == "rchar:") reads.asked = value;
    if (key == "read_bytes:") reads.storage = value;
  }
  return reads;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened inserts nothing, so the answer is empty.
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so both a failed open and a short write throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> list_files(const fs::path& root) {
  std::vector<std::string> files;
  std::error_code error;
  if (!fs::exists(root, error)) return files;
  // Errors go into `error` instead of throwing; a failed increment ends the walk.
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file())
      files.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The loop stops at the first error, so a folder that cannot be opened answers no names.
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

fs::path fixture_path(std::string_view relative) {
  return fs::path(TARRAVEL_FIXTURES_DIR) / fs::path(relative);
}

std::string read_fixture(std::string_view relative) { return read_file(fixture_path(relative)); }

std::string shared_icon(std::string_view name) {
  return read_file(fs::path(TARRAVEL_SHARED_DIR) / "data/source-icons/yarc-opensource/extra/icons" /
                   name);
}

}  // namespace tarravel::testing
