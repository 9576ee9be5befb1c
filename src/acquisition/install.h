#pragma once
// The install routine: puts one downloaded or carried file (whole, in memory or already on disk
// in the folder) into a library folder under a fresh safe name and scans what it wrote into
// songs. Also the 7z/RAR signature test; the naming rules are in names.h.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/archive/unpack_limit.h"
#include "base/result.h"
#include "core/file_kind.h"
#include "core/files.h"
#include "core/records.h"

namespace tarravel::acquisition {

// Recognises the file by its first bytes (zip, .sng, STFS, 7z/RAR, else a plain file), writes
// or unpacks it inside `destination` (which must exist, except for zip) and answers the songs
// found in what was written. A .sng cut short (index or data past its end) is not kept; a plain
// file is kept but holds no song. Failures are the page's texts ("Bad zip: ...", "Invalid
// checksum", the system's error text, or archive::extract_archive's text); partial output stays,
// except from an archive past the unpack limit (archive.h), which leaves no folder. Archives unpack
// into a staging folder that takes its final name when the unpack ends.
Result<std::vector<core::Song>> install_downloaded_file(std::string_view bytes,
                                                        std::string_view name,
                                                        const std::filesystem::path& destination,
                                                        std::string_view source);

// A download that already lies on disk, in a file of the destination that the caller created.
struct DownloadedFile {
  std::filesystem::path path;
  std::string name;                 // as install_downloaded_file takes it
  std::optional<std::string> stem;  // a safe stem that replaces the one taken from `name`
  // What several installs may unpack together (one import's bundles), besides each one's limit.
  archive::UnpackBudget* shared_budget = nullptr;
  // When given, told what a failed install leaves in the destination (an archive that did not
  // unpack, a folder unpacked in part), for a caller that must take back all it wrote.
  std::vector<std::filesystem::path>* left = nullptr;
};
struct InstalledDownload {
  std::vector<core::Song> songs;
  // The file it became when it was installed as one file (.sng, STFS, plain), else empty.
  std::filesystem::path single_file;
  // The folder it became when it was unpacked (zip, 7z, RAR), else empty.
  std::filesystem::path folder;
};
// install_downloaded_file for such a file, by the same table of kinds: the same names, texts
// and rules, but a single file is moved onto its claimed name instead of copied, an archive is
// unpacked from the disk and a zip read from its file. The partial file is gone afterwards in
// every case.
Result<InstalledDownload> install_downloaded_path(const DownloadedFile& file,
                                                  const std::filesystem::path& destination,
                                                  std::string_view source);

// "7z" or "rar" for those kinds: the extension their files are saved under and the kind the
// pack download names in its notes.
std::optional<std::string_view> archive_kind(core::FileKind kind);

}  // namespace tarravel::acquisition
