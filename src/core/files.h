#pragma once
// Files read or replaced on the user's behalf. Only regular files are opened, and never in a
// way that waits: a named pipe, a device or a folder where a file was expected fails at once.
// Whole-file reads stop at a limit fit for the kind of file. Failures are error numbers, so
// each caller words its own message (core::os_error_text gives the system's text).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace tarravel::core {

using FileResult = tl::expected<std::string, int>;
using OwnedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The whole file; EFBIG when it holds more than `limit` bytes, EISDIR for a folder, EINVAL for
// anything else that is not a regular file, ENOMEM when it does not fit in memory.
FileResult read_regular_file(const std::filesystem::path& path, std::uint64_t limit);
// At most the first `count` bytes, with the same refusals.
FileResult read_regular_file_head(const std::filesystem::path& path, std::size_t count);

// Opens `path` to replace its content, creating it when missing; emptied only once it is known
// to be a regular file. Fails with the error number as above.
tl::expected<OwnedFile, int> open_regular_for_writing(const std::filesystem::path& path);

// The system's text for an error number: "... (os error N)".
std::string errno_text(int error);

}  // namespace tarravel::core
