#pragma once
// The naming rules every download and install shares: names safe on every file system, the
// " (n)" numbering of siblings, and names claimed so that no two writers ever get the same one.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/files.h"
#include "core/records.h"

namespace tarravel::acquisition {

inline constexpr std::size_t kMaxNameBytes = 255;
// What a download may append to a safe name: a numbering " (99999)" and ".sng.part".
inline constexpr std::size_t kNameSuffixRoom = 17;

// One file or folder name safe on every file system: forbidden characters (controls, U+007F,
// bidirectional controls, and "*/:<>?\\|) become '_', blanks
// and dots trimmed, "chart" when nothing is left, at most 150 characters and at most
// kMaxNameBytes - kNameSuffixRoom bytes, cut at a character boundary.
std::string sanitize_name(std::string_view name);
// The same rule with another name for the empty result and another length.
std::string safe_name(std::string_view name, std::string_view fallback, std::size_t max_chars);

// The file stem under the usual rules ("a.b.zip" -> "a.b", ".hidden" -> ".hidden"), or the name
// itself when there is none.
std::string name_stem(std::string_view name);

// The n-th name of the " (n)" rule: "stem (n).ext", split at the last dot of the file name.
std::filesystem::path numbered_sibling(const std::filesystem::path& path, unsigned long long n);
// The candidates of that rule for core's reservations: `path` itself first, then "stem (2).ext"...
core::CandidateName numbered_names(const std::filesystem::path& path);

// Claims `path` when nothing exists there, else the first free sibling "stem (n).ext", n = 2,
// 3, ...: creates an empty file (or a folder) exclusively and retries with the next number when
// another writer got there first. The error is the system's text of a failure other than
// "exists".
Result<std::filesystem::path> reserve_numbered_file(const std::filesystem::path& path);
Result<std::filesystem::path> reserve_numbered_folder(const std::filesystem::path& path);

// Moves a finished file onto the first free name of the numbering rule for `wanted`, never
// replacing anything there; the name it took. The error is the system's text.
Result<std::filesystem::path> move_into_claimed_name(const std::filesystem::path& partial,
                                                     const std::filesystem::path& wanted);

// The folder a download or install writes to, from the page's text; refused with a text when it
// is not a full path.
Result<std::filesystem::path> download_folder(std::string_view dest_dir);
// How a command words a destination it cannot create: the chart downloads speak of the library
// folder, the pack download and the import of a folder.
enum class FolderWording { LibraryFolder, Folder };
// download_folder, then the folder made with its missing parents: the one place every download
// and import decides its destination. A library folder or the download folder of `settings` is
// never made again: when the destination is one of them, or lies below one, that folder must be
// there ("The folder {path} is not there; is its drive connected?"). Fails with that text,
// download_folder's, or "Cannot write to library folder: {}" / "Cannot write to folder: {}" and
// the system's text.
Result<std::filesystem::path> create_download_folder(const core::Settings& settings,
                                                     std::string_view dest_dir,
                                                     FolderWording wording);

}  // namespace tarravel::acquisition
