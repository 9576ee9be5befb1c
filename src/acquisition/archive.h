#pragma once
// Unpacking 7z and RAR archive files that lie on disk. Both are read in-process; when that fails
// the external extractors 7z, bsdtar, tar, unar and unrar are tried in turn (no shell). The first
// that exits with status 0 and leaves something new in the destination counts as success.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tarravel::acquisition {

// Unpacks `archive` into `destination` (created first). `kind` is "7z" or "rar" as archive_kind
// gives it. Errors: "7z: ...", "rar open: ...", "rar header: ...", "rar extract: ..." or
// "unknown archive type" -- the in-process text, kept when every external program fails too.
// A RAR entry whose data fails its checksum is damage, not a missing feature: that archive is
// not handed to the external programs.
// A 7z archive of several blocks is read by several threads at once; what it writes and the
// error it reports are those of reading it in archive order (after a failure, later blocks may
// have been written in part).
// Blocks for the whole extraction; never call it on the window's thread.
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       std::string_view kind);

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

}  // namespace tarravel::acquisition
