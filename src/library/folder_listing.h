#pragma once
// One level of a folder as the file system lists it, with each entry's kind taken from the
// listing itself (a stat only where the file system leaves the kind unknown).
#include <string>
#include <string_view>

namespace tarravel::library {

enum class EntryKind : unsigned char { File, Folder, Other };  // Other: links, pipes, devices

// The kind of `name` inside the open folder `dir_fd` from its listed type (a dirent d_type);
// nothing when the type is unknown and the entry cannot be stat'ed (it vanished).
bool listed_entry_kind(int dir_fd, const char* name, unsigned char listed_type, EntryKind& kind);

// Calls f(name, kind) for every entry of `folder` except "." and "..", in listing order. A folder
// that cannot be opened gives nothing; a read error ends the listing quietly.
template <class F>
void list_folder(const std::string& folder, F&& f);

// `child` is `folder` joined with `name` as a path join does it: a separator only when the folder
// does not already end with one.
inline std::string join_name(std::string_view folder, std::string_view name) {
  std::string child;
  child.reserve(folder.size() + 1 + name.size());
  child.append(folder);
  if (!folder.empty() && folder.back() != '/') child += '/';
  child.append(name);
  return child;
}

// What the definition of list_folder below is built on; callers use list_folder.

struct FolderHandle {
  explicit FolderHandle(const std::string& folder);
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  // The next entry's name and listed type, or false at the end (or a read error).
  bool next(const char*& name, unsigned char& type);
  int fd() const;

  void* dir = nullptr;
};

template <class F>
void list_folder(const std::string& folder, F&& f) {
  FolderHandle handle(folder);
  const char* name = nullptr;
  unsigned char type = 0;
  while (handle.next(name, type)) {
    EntryKind kind;
    if (listed_entry_kind(handle.fd(), name, type, kind)) f(std::string_view(name), kind);
  }
}

}  // namespace tarravel::library
