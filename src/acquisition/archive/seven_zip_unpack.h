#pragma once
// 7z archives unpacked in process: in archive order, or, when the archive has several blocks
// whose entries can be written in any order, by several readers at once.
#include <filesystem>

#include "acquisition/archive/archive_file_progress.h"
#include "acquisition/archive/unpack_limit.h"
#include "base/result.h"

namespace tarravel::archive {

// Folders of a 7z archive decode independently: with several of them, readers on several
// threads take runs of folders in archive order. The result is the in-order one, and a failure
// reports the first failing run's error; runs after it are abandoned, runs before it finish.
// `progress` is null for a whole file. Errors start "7z: ", or are the budget's refusal.
Status extract_7z(const std::filesystem::path& archive_path, const ArchiveFileProgress* progress,
                  const std::filesystem::path& destination, UnpackBudget& budget);

}  // namespace tarravel::archive
