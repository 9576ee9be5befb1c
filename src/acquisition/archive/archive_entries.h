#pragma once
// Archive entries on disk: the cleaned path a stored name is written at, and the writing of one
// entry's data there, shared by every reader that unpacks in process.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarravel::archive {

// One entry as the archive reader hands it over.
struct ArchiveEntry {
  std::string name;  // stored name, UTF-8, '/' or '\' separated
  bool is_directory = false;
};

// Fills up to `size` bytes of the entry's data; 0 at the end; an error text on a failed read.
using EntryReader = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Writes one entry under `destination` at its cleaned path (archive_entry_path), replacing an
// earlier file of that path; copies through an 8 KiB buffer. The error ends the extraction.
Status write_archive_entry(const std::filesystem::path& destination, const ArchiveEntry& entry,
                           const EntryReader& read);

// The cleaned path of a stored entry name: pieces split at '/' and '\', trimmed, ".", ".." and
// empty pieces dropped, characters Windows forbids replaced, trailing dots and blanks removed,
// device names (CON, NUL, COM1 ...) prefixed with '_'. Always inside `destination`.
std::filesystem::path archive_entry_path(const std::filesystem::path& destination,
                                         std::string_view stored_name);

}  // namespace tarravel::archive
