#pragma once
// Unpacking 7z and RAR archive files that lie on disk. Both are read in-process; when that fails
// the external extractors 7z, bsdtar, tar, unar and unrar are tried in turn (no shell). The first
// that exits with status 0 and leaves something new in the destination counts as success.
// This header is where callers find the unpack; it brings in the types the unpack takes (the
// file still being written, the unpack limit, the staging folder, the entry writer).
#include <filesystem>

#include "acquisition/archive/archive_entries.h"
#include "acquisition/archive/archive_file_progress.h"
#include "acquisition/archive/staging_folder.h"
#include "acquisition/archive/unpack_limit.h"
#include "base/result.h"
#include "core/file_kind.h"

namespace tarravel::archive {

// Unpacks `archive` into `destination` (created first), within the process's unpack limit of
// bytes and entries. `kind` is the archive's kind by its first bytes (core::file_kind); the
// in-process readers know 7z and RAR, the external programs get any kind. Errors: "7z: ...", "rar
// open: ...", "rar header: ...", "rar extract: ..." or "unknown archive type" -- the in-process
// text, kept when every external program fails too -- or the limit's refusal
// (UnpackBudget::text). An archive whose reader finds no header at all has failed ("7z: damaged
// archive", "rar header: File header damaged"), not unpacked to nothing.
// A RAR entry whose data fails its checksum is damage, not a missing feature: that archive is
// not handed to the external programs.
// A 7z archive of several blocks is read by several threads at once; what it writes and the
// error it reports are those of reading it in archive order (after a failure, later blocks may
// have been written in part).
// After each external program, every link and special file under the destination is removed.
// Blocks for the whole extraction; never call it on the window's thread.
Status extract_archive(const std::filesystem::path& archive,
                       const std::filesystem::path& destination, core::FileKind kind);

// The same, for a 7z archive that is still being written: it is read as it arrives, and the
// external programs get it only once it is whole (never when its writer failed).
Status extract_archive(const std::filesystem::path& archive,
                       const std::filesystem::path& destination, core::FileKind kind,
                       const ArchiveFileProgress* progress);

// extract_archive through a staging folder that becomes `folder` when the unpack ends, failed
// or not (what a failure wrote stays, as with extract_archive); an archive refused by its
// unpack limit, or a failure that wrote nothing, leaves nothing, and a reserved empty `folder`
// is removed too. The bytes also count against `shared` when one is given (UnpackBudget).
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                      core::FileKind kind, const ArchiveFileProgress* progress = nullptr,
                      UnpackBudget* shared = nullptr);

}  // namespace tarravel::archive
