#include "core/data_folder_lock.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/text.h"

namespace tarravel::core {

namespace {

// What stands at `path` in place of the folder or the plain file the lock needs, when that is
// why it cannot be taken: moving it away is then the player's way out.
std::optional<std::string> in_the_way(const std::filesystem::path& path, int error) {
  const char* what = nullptr;
  if (error == EISDIR) {
    what = "is a folder";
  } else if (error == ELOOP) {
    what = "is a link";
  } else if (error == EINVAL) {
    what = "is not a plain file";
  } else if (error == EEXIST || error == ENOTDIR) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    what = S_ISREG(st.st_mode) ? "is a file" : "is not a folder";
  } else {
    return std::nullopt;
  }
  return path_to_utf8(path) + " " + what + "; move it away and restart";
}

}  // namespace

DataFolderLock DataFolderLock::take(const std::vector<std::filesystem::path>& folders) {
  DataFolderLock lock;
  std::vector<std::filesystem::path> held;
  auto cannot = [&lock](const std::string& named, const std::string& why) {
    lock.state_ = State::Unavailable;
    if (!lock.reason_.empty()) lock.reason_ += "\n";
    lock.reason_ += "cannot lock the data folder " + named + ": " + why;
  };
  for (const auto& folder : folders) {
    const std::string named = path_to_utf8(folder);
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
      cannot(named, in_the_way(folder, made.value()).value_or(os_error_text(made)));
      continue;
    }
    // A second lock of the same file would be refused as held by another program: its own.
    bool same = false;
    for (const auto& taken : held) {
      std::error_code unknown;
      same = same || std::filesystem::equivalent(taken, folder, unknown);
    }
    if (same) continue;
    const std::filesystem::path file = folder / "running.lock";
    auto handle = hold_lock_file(file);
    if (handle) {
      lock.files_.push_back(std::move(*handle));
      held.push_back(folder);
    } else if (handle.error() == EWOULDBLOCK) {
      lock.state_ = State::InUse;
      lock.reason_ = "the data folder " + named + " is in use by another running program";
      lock.files_.clear();
      return lock;
    } else {
      cannot(named, in_the_way(file, handle.error()).value_or(os_error_text(handle.error())));
    }
  }
  return lock;
}

}  // namespace tarravel::core
