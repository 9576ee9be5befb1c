#pragma once
// Unpacking a zip archive, in memory or on disk, through the zip reader, held against the
// unpack limit and against the hand-read directory (zip_directory.h) before a byte is written.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "acquisition/archive/unpack_limit.h"
#include "base/result.h"

namespace tarravel::archive {

// Claims the folder an unpack becomes; called at the first entry that writes something, so an
// archive with no usable entries leaves nothing behind. The error is the page's text.
using FolderClaim = std::function<Result<std::filesystem::path>()>;

// Unpacks the zip `bytes` through a staging folder that takes the claimed name when the last
// entry is written; the folder it became, or nothing when no entry was usable. Entries whose
// names hold a NUL, a drive or root prefix, or climb above the folder are skipped. Failures are
// "Bad zip: ...", "Invalid checksum", the system's text, or the limit's refusal
// (UnpackBudget::text), which leaves no folder; the bytes and entries also count against
// `shared` when one is given.
Result<std::optional<std::filesystem::path>> unpack_zip_bytes(std::string_view bytes,
                                                              const FolderClaim& claim,
                                                              UnpackBudget* shared);
// The same for the zip file `path`, read from its file, never mapped: the pages it passes
// through stay with the page cache, and a failing drive gives a read error instead of ending
// the process.
Result<std::optional<std::filesystem::path>> unpack_zip_file(const std::filesystem::path& path,
                                                             const FolderClaim& claim,
                                                             UnpackBudget* shared);

}  // namespace tarravel::archive
