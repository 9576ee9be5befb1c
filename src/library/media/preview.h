#pragma once
// Audio previews of library songs: a folder's or container's stems sent as they are, or 35 s of
// a package's plain MOGG decoded into a WAV file, always as audio data URLs within a budget of
// 64 MiB of source audio per answer. Nothing here fails: trouble gives fewer URLs.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/stfs.h"

namespace tarravel::library {

inline constexpr std::uint64_t kPreviewBudget = 67108864;  // bytes of source audio per answer

// The stems sent with a preview: every stem name except "preview".
inline constexpr std::array<std::string_view, 14> preview_stem_names{
    "song",    "guitar",  "bass",   "rhythm",   "drums",    "drums_1", "drums_2",
    "drums_3", "drums_4", "vocals", "vocals_1", "vocals_2", "keys",    "crowd"};

struct PreviewResult {
  std::vector<std::string> urls;
  std::uint64_t offset_ms = 0;

  bool operator==(const PreviewResult&) const = default;
};

// {"urls":[...],"offsetMs":N}
std::string preview_result_json(const PreviewResult& result);

// MIME type of a lower-case audio extension ("flac", "mp3", "wav", "m4a"; else "audio/ogg").
std::string_view audio_mime_type(std::string_view extension);
std::string audio_data_url(std::string_view bytes, std::string_view extension);

struct PreviewItem {
  std::uint64_t size = 0;  // source bytes, before encoding
  std::string url;
};

// Keeps items in order while the running total stays within the budget; an item that would
// go beyond is dropped and later, smaller items are still considered.
std::vector<std::string> limit_preview_total(std::vector<PreviewItem> items,
                                             std::uint64_t budget = kPreviewBudget);

struct PreviewCandidate {
  std::string stem;       // lower-cased name before the last '.'
  std::string reference;  // file path (folders) or entry name (containers)
};

// All candidates whose stem is a preview stem; else the first "preview" one; else the first.
std::vector<std::string> choose_preview_stems(const std::vector<PreviewCandidate>& candidates);

// Reads the files in parallel, one item per readable non-empty file, in path order. Sizes are
// checked against the budget before anything is read, so no more than the budget is held.
std::vector<PreviewItem> read_stem_files_parallel(const std::vector<std::filesystem::path>& paths,
                                                  std::uint64_t budget = kPreviewBudget);

// The whole file when it holds at most `max_bytes`; nothing when it cannot be read or is larger
// (the size is checked before reading).
std::optional<std::string> read_file_limited(const std::filesystem::path& path,
                                             std::uint64_t max_bytes);

PreviewResult folder_preview(const std::filesystem::path& folder, std::uint64_t start_ms);

struct SngPackage;

// Unmasks the named entries of a container held in memory, in parallel; one item per
// extractable non-empty entry, in name order, within the budget (checked by entry sizes before
// anything is unmasked).
std::vector<PreviewItem> read_sng_stems_parallel(std::string_view container,
                                                 const SngPackage& package,
                                                 const std::vector<std::string>& names,
                                                 std::uint64_t budget = kPreviewBudget);

class FileRanges;

// The same for a container file, reading the entries allowed by the budget and nothing else.
std::vector<PreviewItem> read_sng_stems_parallel(const FileRanges& file, const SngPackage& package,
                                                 const std::vector<std::string>& names,
                                                 std::uint64_t budget = kPreviewBudget);

// Stems of a .sng container, with the requested offset.
PreviewResult sng_preview(const std::filesystem::path& path, std::uint64_t start_ms);

// 35 s of the package's first plain MOGG as one WAV, offset 0; the empty result otherwise.
PreviewResult package_preview(const std::filesystem::path& path, std::uint64_t start_ms);

// Opens a container or package file for reading by range; false when it cannot be read or is
// too large to be a song file.
bool open_song_file(FileRanges& file, const std::filesystem::path& path);
// The package in the file at `path`, opened into `file`; nothing when it is not one.
std::optional<StfsPackage> open_package_file(FileRanges& file, const std::filesystem::path& path);

// The preview of a library song at `path` (a folder, a .sng container or a package), starting
// at `start_ms`. Runs on a blocking worker; never fails.
PreviewResult build_preview_audio(const std::filesystem::path& path, std::uint64_t start_ms);

}  // namespace tarravel::library
