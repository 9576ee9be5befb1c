#pragma once
// A carried song as one file of the package: a folder as a zip archive made in memory, a single
// file as it is, named by the kind its first bytes show.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarravel::sharing {

// "sng", "zip", "con" or "bin" by the first bytes of a carried single file.
std::string_view bundle_extension(std::string_view head);

// A song folder as a zip archive in memory: every regular file below it, depth first in listing
// order, named relative to the folder with "/". Unreadable files fail with the system's text.
Result<std::string> zip_song_folder(const std::filesystem::path& folder);

}  // namespace tarravel::sharing
