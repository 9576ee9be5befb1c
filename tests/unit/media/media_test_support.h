/*
 * Shared helpers for the media tests. They build paths into the fixtures folder named at build
 * time, read and write whole files, and make a scratch folder that is removed when it goes out of
 * scope. A small base64 decoder checks data URLs against an expected MIME type.
 */
#pragma once
// Shared helpers of the media tests: a scratch folder, file writing and fixture paths.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace tarravel::library::testing {

namespace fs = std::filesystem;

inline fs::path fixture(std::string_view relative) {
  // TARRAVEL_FIXTURES_DIR comes from the build, and the relative name is joined beneath it.
  return fs::path(TARRAVEL_FIXTURES_DIR) / fs::path(relative);
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes. A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  // Creates the parent folders first, so a nested name can be written in one call. An existing
  // file is truncated.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under the system temp folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    // The process id plus a counter shared by all instances gives each folder a distinct name,
    // across threads too.
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("tarravel-media-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears anything left under the same name by an earlier process with the same id.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Copying is deleted, so no two objects remove the same folder.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path write(std::string_view name, std::string_view bytes) const {
    auto p = path_ / fs::path(name);
    write_bytes(p, bytes);
    return p;
  }

 private:
  fs::path path_;
};

// The bytes of a data URL after its ";base64," marker, decoded.
inline std::optional<std::string> data_url_payload(std::string_view url, std::string_view mime) {
  std::string prefix = "data:" + std::string(mime) + ";base64,";
  // The prefix, MIME type included, must match exactly, or the result is nullopt.
  if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
  url.remove_prefix(prefix.size());
  std::string out;
  // Each character adds 6 bits to acc. Once 8 or more are pending, the top 8 pending bits become a
  // byte. For "QQ==", 16 then 16 gives acc 1040 with 12 bits, then one byte (1040 >> 4) & 0xff =
  // 65, 'A'. Pending bits stay below 14, so the bits a uint32_t loses on the left are never
  // needed.
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : url) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    // Padding ends decoding. Anything after the first '=' is ignored.
    if (c == '=') break;
    // Any other character, whitespace included, makes the whole URL invalid.
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace tarravel::library::testing
