#pragma once
// The fuzz input written as a file, for the readers that read files by range: one path per
// process, removed when the fuzzer exits.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/files.h"

namespace tarravel::fuzzing {

inline const std::filesystem::path& write_input_file(std::string_view name,
                                                     std::string_view bytes) {
  struct InputFile {
    std::filesystem::path path;
    ~InputFile() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  };
  static const InputFile file{std::filesystem::temp_directory_path() /
                              (std::string(name) + "-" + std::to_string(::getpid()))};
  if (!core::write_whole_file(file.path, bytes)) std::abort();
  return file.path;
}

}  // namespace tarravel::fuzzing
