/*
 * Reads and sizes the song files a share package carries: whole reads capped just below the zip
 * entry limit, head reads for sniffing, a recursive listing of a folder's regular files, and a
 * size total built on that listing. Read errors become text; listing and size errors are swallowed
 * as skipped entries or zero.
 */
#include "sharing/bundle_files.h"

#include <cerrno>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "sharing/zip_writer.h"

namespace tarravel::sharing {

namespace fs = std::filesystem;

Result<std::string> read_whole_file(const fs::path& path) {
  // An entry of 4 GiB or more would need the large-file form the package never uses.
  auto bytes = core::read_regular_file(path, kLargeEntry - 1);
  // EFBIG gets the zip writer's large-file text; any other error number becomes the system's text.
  if (!bytes)
    return fail(bytes.error() == EFBIG ? kLargeFileText : core::os_error_text(bytes.error()));
  return std::move(*bytes);
}

Result<std::string> read_file_head(const fs::path& path, std::size_t count) {
  auto head = core::read_regular_file_head(path, count);
  if (!head) return fail(core::os_error_text(head.error()));
  return std::move(*head);
}

void walk_folder(const fs::path& folder, const std::string& prefix,
                 std::vector<std::pair<std::string, fs::path>>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;  // a folder that cannot be listed is passed over
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    std::string name = prefix + core::path_to_utf8(path.filename());
    std::error_code sec;
    // symlink_status does not follow links, so a link to a folder is never recursed into, while
    // fs::status below follows links and still lists a link to a regular file under its own name.
    auto link_status = fs::symlink_status(path, sec);
    if (!sec && fs::is_directory(link_status)) {
      walk_folder(path, name + "/", files);
      continue;
    }
    auto status = fs::status(path, sec);
    if (!sec && fs::is_regular_file(status)) files.emplace_back(name, path);
  }
}

std::uint64_t file_bytes(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::uint64_t folder_bytes(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> files;
  walk_folder(folder, "", files);
  std::uint64_t total = 0;
  // A size that cannot be read adds 0, so the total can fall short.
  for (const auto& file : files) total += file_bytes(file.second);
  return total;
}

}  // namespace tarravel::sharing
