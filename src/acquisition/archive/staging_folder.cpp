/*
 * Gives an unpack a uniquely named folder beside its final folder, and later either renames that
 * folder onto the final name or removes it. `create` picks a name from the process id and a
 * process-wide counter, retrying on EEXIST, and records it in the leftover journal before the
 * mkdir. The expected order is `create`, writing under `path()`, then one of `move_into_place` or
 * `discard`. Each of these clears `path_` and ends both notes. If neither runs, the destructor
 * removes the folder.
 */
#include "acquisition/archive/staging_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "core/text.h"
#include "core/unpack_temps.h"
#include "platform/platform.h"

namespace tarravel::archive {

namespace fs = std::filesystem;

namespace {

// Shared by every thread of the process; fetch_add hands each concurrent create its own number, so
// together with the process id no two names repeat within a run.
std::atomic<std::uint64_t> staging_counter{0};

// Moves every entry of `from` into `to`, folder into folder; a file replaces what is there.
void merge_into(const fs::path& from, const fs::path& to) {
  std::error_code error;
  for (fs::directory_iterator it(from, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path target = to / it->path().filename();
    std::error_code ignored;
    // A folder lands in a folder only when both are real directories; symlink_status keeps a
    // symlink to a folder from being followed. Every other case is a rename over the target, and a
    // failed rename leaves the entry behind for the caller's remove_all.
    if (it->symlink_status(ignored).type() == fs::file_type::directory &&
        fs::symlink_status(target, ignored).type() == fs::file_type::directory) {
      merge_into(it->path(), target);
    } else {
      fs::rename(it->path(), target, ignored);
    }
  }
}

bool is_empty_folder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory &&
         fs::is_empty(path, error) && !error;
}

}  // namespace

StagingFolder::StagingFolder(fs::path final_folder, fs::path path, core::LeftoverNote note)
    : final_(std::move(final_folder)), path_(std::move(path)), staging_note_(std::move(note)) {
  // Decided once, at construction: only a final name that is then an empty folder is journaled as
  // a reservation.
  if (is_empty_folder(final_)) reservation_note_ = {core::LeftoverKind::Reservation, final_};
}

Result<StagingFolder> StagingFolder::create(const fs::path& final_folder) {
  fs::path parent = final_folder.parent_path();
  // A bare name such as "songs" has an empty parent, so the folder is made in the working
  // directory.
  if (parent.empty()) parent = ".";
  std::error_code ignored;
  fs::create_directories(parent, ignored);
  for (;;) {
    fs::path candidate =
        parent / core::unpack_folder_name(platform::process_id(), staging_counter.fetch_add(1));
    // Noted before it exists, so a kill right after the mkdir still leaves a note.
    core::LeftoverNote note(core::LeftoverKind::Folder, candidate);
    if (::mkdir(candidate.c_str(), 0755) == 0) {
      return StagingFolder(final_folder, candidate, std::move(note));
    }
    // EEXIST means the name is taken (by a leftover, for instance), and the loop tries the next
    // counter value; any other errno ends it.
    if (errno != EEXIST) return fail(core::os_error_text(errno));
  }
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : final_(std::move(other.final_)),
      path_(std::exchange(other.path_, fs::path())),
      staging_note_(std::move(other.staging_note_)),
      reservation_note_(std::move(other.reservation_note_)) {}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Status StagingFolder::move_into_place() {
  if (path_.empty()) return {};
  // Onto a missing name or an empty folder, the rename replaces it in one step.
  if (::rename(path_.c_str(), final_.c_str()) == 0) {
    path_.clear();
    end_notes();
    return {};
  }
  // Saved before the filesystem calls below can overwrite errno.
  const int error = errno;
  std::error_code ignored;
  if ((error == ENOTEMPTY || error == EEXIST) &&
      fs::symlink_status(final_, ignored).type() == fs::file_type::directory) {
    merge_into(path_, final_);
    fs::remove_all(path_, ignored);
    path_.clear();
    end_notes();
    return {};
  }
  // Any other failure drops the staged contents, so the error is returned with nothing left
  // behind.
  fs::remove_all(path_, ignored);
  path_.clear();
  end_notes();
  return fail(core::os_error_text(error));
}

bool StagingFolder::is_empty() const {
  std::error_code error;
  // A folder that can no longer be read counts as empty, as does one already moved or discarded.
  return path_.empty() || fs::is_empty(path_, error) || error;
}

void StagingFolder::discard() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  path_.clear();
  end_notes();
  ::rmdir(final_.c_str());  // only when empty: a reservation, never what was there before
}

}  // namespace tarravel::archive
