#pragma once
// One running program per set of data folders. The program holds the lock of a file in the
// folder of its stores and in its local data folder for its whole run; the system drops the
// locks when the process ends, however it ends, so a killed run never keeps the next start out.
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"

namespace tarravel::core {

class DataFolderLock {
 public:
  enum class State { Held, InUse, Unavailable };

  // Takes the lock of "running.lock" in each of `folders` in turn (the folder of the stores
  // first: two copies on one set of stores must never both run), making a folder and its file
  // when missing; a folder named twice, by whatever spelling, is locked once. InUse when
  // another running program holds one of them: then nothing is held and no later folder was
  // touched. Unavailable when a folder could not be locked: the others are held all the same.
  static DataFolderLock take(const std::vector<std::filesystem::path>& folders);

  State state() const { return state_; }
  // Why the lock is not held, as lines for the error stream (one a folder):
  // "the data folder {folder} is in use by another running program", or
  // "cannot lock the data folder {folder}: {reason}", where for something in the way the
  // reason names it: "{path} is a folder; move it away and restart".
  const std::string& reason() const { return reason_; }

 private:
  State state_ = State::Held;
  std::string reason_;
  std::vector<FileHandle> files_;
};

}  // namespace tarravel::core
