#pragma once
// One running program per data folder. The program holds the lock of a file in its local data
// folder for its whole run; the system drops the lock when the process ends, however it ends, so
// a killed run never keeps the next start out.
#include <filesystem>
#include <string>

#include "core/files.h"

namespace tarravel::core {

class DataFolderLock {
 public:
  enum class State { Held, InUse, Unavailable };

  // Takes the lock of "running.lock" in `folder` (the program's own local data folder), making
  // the folder and the file when missing. InUse when another running program holds it: then
  // nothing was written.
  static DataFolderLock take(const std::filesystem::path& folder);

  State state() const { return state_; }
  // Why the lock is not held, as a line for the error stream:
  // "the data folder {folder} is in use by another running program", or
  // "cannot lock the data folder {folder}: {reason}".
  const std::string& reason() const { return reason_; }

 private:
  State state_ = State::Unavailable;
  std::string reason_;
  FileHandle file_;
};

}  // namespace tarravel::core
