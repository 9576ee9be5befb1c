#include "core/data_folder_lock.h"

#include <cerrno>
#include <system_error>

#include "core/text.h"

namespace tarravel::core {

DataFolderLock DataFolderLock::take(const std::filesystem::path& folder) {
  DataFolderLock lock;
  const std::string named = path_to_utf8(folder);
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    lock.reason_ = "cannot lock the data folder " + named + ": " + os_error_text(made);
    return lock;
  }
  auto held = hold_lock_file(folder / "running.lock");
  if (held) {
    lock.state_ = State::Held;
    lock.file_ = std::move(*held);
  } else if (held.error() == EWOULDBLOCK) {
    lock.state_ = State::InUse;
    lock.reason_ = "the data folder " + named + " is in use by another running program";
  } else {
    lock.reason_ = "cannot lock the data folder " + named + ": " + os_error_text(held.error());
  }
  return lock;
}

}  // namespace tarravel::core
