#pragma once
// The hidden folder an unpack writes into before it takes its final name.
#include <filesystem>
#include <utility>

#include "base/result.h"
#include "core/leftovers.h"

namespace tarravel::archive {

// A hidden folder (core::unpack_folder_name) beside the folder an unpack is meant for: the
// unpack writes into it, and only a finished one takes the final name, so an unpack cut short
// by a kill never shows as songs, and the next start removes it. Removed on destruction unless
// moved into place.
class StagingFolder {
 public:
  // Creates it (and the final folder's missing parents); the error is the system's text.
  static Result<StagingFolder> create(const std::filesystem::path& final_folder);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();
  const std::filesystem::path& path() const { return path_; }
  // Whether nothing was written into it (or it is gone).
  bool is_empty() const;
  // Renames it to the final folder, which may be missing or an empty folder (a reservation);
  // into a folder that holds something, its entries move one by one, replacing files.
  Status move_into_place();
  // Removes it, and the final folder when that is an empty folder (a reservation of its name).
  void discard();

 private:
  StagingFolder(std::filesystem::path final_folder, std::filesystem::path path,
                core::LeftoverNote note);
  void end_notes() {
    staging_note_.end();
    reservation_note_.end();
  }
  std::filesystem::path final_;
  std::filesystem::path path_;  // empty once moved into place or discarded
  // In the leftover journal while it exists: it, and the final name when that is a reservation.
  core::LeftoverNote staging_note_, reservation_note_;
};

}  // namespace tarravel::archive
