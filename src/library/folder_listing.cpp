/*
 * Walks one folder level with opendir and readdir and maps each entry's listed type to a kind.
 * fstatat is used only when the listing reports DT_UNKNOWN.
 */
#include "library/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarravel::library {

bool listed_entry_kind(int dir_fd, const char* name, unsigned char listed_type, EntryKind& kind) {
  switch (listed_type) {
    case DT_REG:
      kind = EntryKind::File;
      return true;
    case DT_DIR:
      kind = EntryKind::Folder;
      return true;
    case DT_UNKNOWN:
      break;
    default:
      kind = EntryKind::Other;
      return true;
  }
  // Some file systems do not say; ask without following a link.
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW keeps a link from being reported as the file or folder it points to. A
  // failure, such as an entry that has gone, makes the caller skip the entry.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  kind = S_ISREG(st.st_mode)   ? EntryKind::File
         : S_ISDIR(st.st_mode) ? EntryKind::Folder
                               : EntryKind::Other;
  return true;
}

FolderHandle::FolderHandle(const std::string& folder) : dir(::opendir(folder.c_str())) {}

FolderHandle::~FolderHandle() {
  if (dir) ::closedir(static_cast<DIR*>(dir));
}

bool FolderHandle::next(const char*& name, unsigned char& type) {
  if (!dir) return false;
  while (const dirent* entry = ::readdir(static_cast<DIR*>(dir))) {
    const char* n = entry->d_name;
    // Skips exactly "." and ".."; names such as ".hidden" still pass.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    name = n;
    type = entry->d_type;
    return true;
  }
  return false;
}

// Gives -1 when the folder could not be opened; in that case next has already returned false.
int FolderHandle::fd() const { return dir ? ::dirfd(static_cast<DIR*>(dir)) : -1; }

}  // namespace tarravel::library
