/*
 * Gives the icon tests a scratch folder under the system temp directory, which is removed with its
 * contents when its holder goes out of scope, plus binary whole-file read and write helpers.
 * shared_icon reads a named icon from the TARRAVEL_SHARED_DIR data tree through slurp.
 */
#pragma once
// Temporary folders and whole-file helpers of the icon tests.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

namespace tarravel::acquisition::testing {

namespace fs = std::filesystem;

class IconTempDir {
 public:
  IconTempDir() {
    std::random_device random;
    // The random number in the name keeps separate instances in separate folders, and
    // create_directories also succeeds if the folder already exists.
    path_ = fs::temp_directory_path() / ("tarravel-icons-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~IconTempDir() {
    // The error_code overload makes a failed removal silent, so the destructor never throws.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Copying is deleted so that only one holder removes the folder.
  IconTempDir(const IconTempDir&) = delete;
  IconTempDir& operator=(const IconTempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode returns the bytes unchanged, with no newline translation.
inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void spit(const fs::path& path, std::string_view bytes) {
  // trunc drops any earlier content, so the file holds exactly these bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string shared_icon(std::string_view name) {
  return slurp(fs::path(TARRAVEL_SHARED_DIR) / "data/source-icons/yarc-opensource/extra/icons" /
               name);
}

}  // namespace tarravel::acquisition::testing
