#pragma once
// The song files a package carries, as the package's own files see them: a folder's regular
// files, whole files below the zip entry limit, heads for the kind sniff and sizes for the
// writer's memory budget. Failures are the page's text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/files.h"

namespace tarravel::sharing {

// A regular file's bytes; 4 GiB or more fail with the zip writer's large-file text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Up to `count` first bytes of a regular file.
Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t count);

// Every regular file below `folder` as (name below it after `prefix`, path), depth first in
// listing order; a folder that cannot be listed is passed over, links to folders are not walked.
void walk_folder(const std::filesystem::path& folder, const std::string& prefix,
                 std::vector<std::pair<std::string, std::filesystem::path>>& files);

// A file's size in bytes, 0 when it cannot be had.
std::uint64_t file_bytes(const std::filesystem::path& path);

// What a folder's bundle will hold, about: the sizes of the files that its archive takes.
std::uint64_t folder_bytes(const std::filesystem::path& folder);

}  // namespace tarravel::sharing
