#pragma once
// RAR archives unpacked in process, each stored entry checked against its header's CRC.
#include <filesystem>

#include "acquisition/archive/unpack_limit.h"
#include "base/result.h"

namespace tarravel::archive {

// `damaged` is set when the archive proved damaged rather than beyond this reader: the external
// programs must not get it then, since some of them skip the check and install the damage.
// Errors are "rar open: ", "rar header: " or "rar extract: " and a text of rar_texts.h, or the
// budget's refusal.
Status extract_rar(const std::filesystem::path& archive_path,
                   const std::filesystem::path& destination, bool& damaged, UnpackBudget& budget);

}  // namespace tarravel::archive
