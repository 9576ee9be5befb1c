#pragma once
// The external programs an archive goes to when the in-process readers give up: 7z, bsdtar,
// tar, unar and unrar in turn, by name through the search path, with an empty standard input
// and a time limit by the archive's size. Each is stopped once the destination passes the
// unpack limit, and the links and special files it leaves are removed.
#include <filesystem>

#include "acquisition/archive/unpack_limit.h"

namespace tarravel::archive {

// True once one program exits with status 0 having written something new under
// `destination`; false when none did, or the budget was refused (then no later one runs).
bool run_external_extractors(const std::filesystem::path& archive_path,
                             const std::filesystem::path& destination, UnpackBudget& budget);

}  // namespace tarravel::archive
