#pragma once
// The install routine: puts one downloaded or carried file (whole, in memory or already on disk
// in the folder) into a library folder under a fresh safe name and scans what it wrote into
// songs. Also the naming helpers that every download shares and the 7z/RAR signature test.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/archive/unpack_limit.h"
#include "core/file_kind.h"
#include "core/files.h"
#include "core/records.h"
#include "core/result.h"

namespace tarravel::acquisition {

// Recognises the file by its first bytes (zip, .sng, STFS, 7z/RAR, else a plain file), writes
// or unpacks it inside `destination` (which must exist, except for zip) and answers the songs
// found in what was written. A .sng cut short (index or data past its end) is not kept; a plain
// file is kept but holds no song. Failures are the page's texts ("Bad zip: ...", "Invalid
// checksum", the system's error text, or extract_archive's text); partial output stays, except
// from an archive past the unpack limit (archive.h), which leaves no folder. Archives unpack
// into a staging folder that takes its final name when the unpack ends.
Result<std::vector<core::Song>> install_downloaded_file(std::string_view bytes,
                                                        std::string_view name,
                                                        const std::filesystem::path& destination,
                                                        std::string_view source);

inline constexpr std::size_t kMaxNameBytes = 255;
// What a download may append to a safe name: a numbering " (99999)" and ".sng.part".
inline constexpr std::size_t kNameSuffixRoom = 17;

// A download that already lies on disk, in a file of the destination that the caller created.
struct DownloadedFile {
  std::filesystem::path path;
  std::string name;                 // as install_downloaded_file takes it
  std::optional<std::string> stem;  // a safe stem that replaces the one taken from `name`
  // What several installs may unpack together (one import's bundles), besides each one's limit.
  UnpackBudget* shared_budget = nullptr;
};
struct InstalledDownload {
  std::vector<core::Song> songs;
  // The file it became when it was installed as one file (.sng, STFS, plain), else empty.
  std::filesystem::path single_file;
};
// install_downloaded_file for such a file, by the same table of kinds: the same names, texts
// and rules, but a single file is moved onto its claimed name instead of copied, an archive is
// unpacked from the disk and a zip read from its file. The partial file is gone afterwards in
// every case.
Result<InstalledDownload> install_downloaded_path(const DownloadedFile& file,
                                                  const std::filesystem::path& destination,
                                                  std::string_view source);

// One file or folder name safe on every file system: forbidden characters become '_', blanks
// and dots trimmed, "chart" when nothing is left, at most 150 characters and at most
// kMaxNameBytes - kNameSuffixRoom bytes, cut at a character boundary.
std::string sanitize_name(std::string_view name);
// The same rule with another name for the empty result and another length.
std::string safe_name(std::string_view name, std::string_view fallback, std::size_t max_chars);

// The n-th name of the " (n)" rule: "stem (n).ext", split at the last dot of the file name.
std::filesystem::path numbered_sibling(const std::filesystem::path& path, unsigned long long n);

// `path` when nothing exists there, else the first free sibling "stem (n).ext", n = 2, 3, ...
std::filesystem::path unique_path(const std::filesystem::path& path);

// Like unique_path, but claims the name: creates an empty file (or a folder) exclusively and
// retries with the next number when another writer got there first. The error is the system's
// text of a failure other than "exists".
Result<std::filesystem::path> reserve_unique_file(const std::filesystem::path& path);
Result<std::filesystem::path> reserve_unique_folder(const std::filesystem::path& path);
// reserve_unique_file that keeps the new file open for the caller to fill.
Result<core::ReservedFile> claim_unique_file(const std::filesystem::path& path);

// "7z" or "rar" for those kinds; the text doubles as extension and extract_archive kind.
std::optional<std::string_view> archive_kind(core::FileKind kind);
// The same by the first bytes (core::file_kind).
std::optional<std::string_view> archive_kind(std::string_view bytes);

// True when the bytes start with the zip local-header signature 50 4B 03 04.
bool has_zip_signature(std::string_view bytes);

// The file stem under the usual rules ("a.b.zip" -> "a.b", ".hidden" -> ".hidden"), or the name
// itself when there is none.
std::string name_stem(std::string_view name);

}  // namespace tarravel::acquisition
