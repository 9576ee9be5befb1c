// Previews of .sng containers and STFS packages, on top of the container and package readers.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

#include "core/file_kind.h"
#include "core/files.h"
#include "core/text.h"
#include "library/file_ranges.h"
#include "library/media/mogg.h"
#include "library/media/preview.h"
#include "library/sng.h"
#include "library/song_folder.h"
#include "library/stfs.h"

namespace tarravel::library {

namespace fs = std::filesystem;

namespace {

// Entry sizes reserve the budget in order before anything is read; `extract` then reads one
// entry (the container's `size` bytes hold them).
template <class Extract>
std::vector<PreviewItem> stems_within_budget(std::uint64_t size, const SngPackage& package,
                                             const std::vector<std::string>& names,
                                             std::uint64_t budget, const Extract& extract) {
  std::vector<bool> allowed(names.size(), false);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only the first entry of a name is ever extracted.
    const auto* entry = sng_find_entry(package, names[i]);
    if (!entry) continue;
    // An entry outside the container yields nothing, so it must not hold budget either.
    const bool in_range = entry->offset <= size && entry->size <= size - entry->offset;
    if (in_range && entry->size != 0 && entry->size <= budget - total) {
      total += entry->size;
      allowed[i] = true;
    }
  }
  std::vector<std::optional<PreviewItem>> slots(names.size());
  tbb::parallel_for(std::size_t{0}, names.size(), [&](std::size_t i) {
    if (!allowed[i]) return;
    auto bytes = extract(names[i]);
    if (!bytes || bytes->empty()) return;
    slots[i] = PreviewItem{bytes->size(), audio_data_url(*bytes, audio_extension(names[i]))};
  });
  std::vector<PreviewItem> items;
  for (auto& slot : slots) {
    if (slot) items.push_back(std::move(*slot));
  }
  return items;
}

}  // namespace

bool open_song_file(FileRanges& file, const fs::path& path) {
  return file.open(path) && file.size() <= kSongFileLimit;
}

std::optional<StfsPackage> open_package_file(FileRanges& file, const fs::path& path) {
  if (!open_song_file(file, path)) return std::nullopt;
  return stfs_open(file);
}

std::vector<PreviewItem> read_sng_stems_parallel(std::string_view container,
                                                 const SngPackage& package,
                                                 const std::vector<std::string>& names,
                                                 std::uint64_t budget) {
  return stems_within_budget(container.size(), package, names, budget, [&](const auto& name) {
    return sng_extract(container, package, name);
  });
}

std::vector<PreviewItem> read_sng_stems_parallel(const FileRanges& file, const SngPackage& package,
                                                 const std::vector<std::string>& names,
                                                 std::uint64_t budget) {
  return stems_within_budget(file.size(), package, names, budget,
                             [&](const auto& name) { return sng_read_entry(file, package, name); });
}

PreviewResult sng_preview(const fs::path& path, std::uint64_t start_ms) {
  // The index, then the chosen entries alone: a container's video is never read.
  FileRanges file;
  if (!open_song_file(file, path)) return {{}, start_ms};
  auto package = sng_read_package(file);
  if (!package) return {{}, start_ms};
  std::vector<PreviewCandidate> candidates;
  for (const auto& entry : package->entries) {
    if (auto split = split_audio_name(entry.name))
      candidates.push_back({split->first, split->second});
  }
  auto items =
      read_sng_stems_parallel(file, *package, choose_preview_stems(candidates), kPreviewBudget);
  return {limit_preview_total(std::move(items)), start_ms};
}

PreviewResult package_preview(const fs::path& path, std::uint64_t start_ms) {
  FileRanges file;
  auto package = open_package_file(file, path);
  if (!package) return {};
  auto entries = stfs_list_files(*package);
  const StfsEntry* mogg_entry = nullptr;
  for (const auto& entry : entries) {
    auto lower = core::ascii_lower(entry.name);
    if (!entry.is_folder && lower.size() >= 5 && lower.ends_with(".mogg")) {
      mogg_entry = &entry;
      break;
    }
  }
  if (!mogg_entry) return {};
  // The MOGG is decoded straight from its blocks in the file, read as the decoder asks for
  // them: only the WAV is held. Like a whole-file read, every block must exist.
  auto blocks = stfs_file_blocks(*package, *mogg_entry);
  if (!blocks) return {};
  const std::uint64_t size = stfs_file_length(*mogg_entry);
  if (size < 8) return {};
  MoggReader read = [&, pos = std::uint64_t{0}](char* dst, std::size_t want) mutable {
    if (pos >= size) return std::size_t{0};
    // As far as the blocks lie back to back, one read.
    std::size_t block = static_cast<std::size_t>(pos / kStfsBlockSize);
    const std::uint64_t at = (*blocks)[block] + pos % kStfsBlockSize;
    std::uint64_t run = (*blocks)[block] + kStfsBlockSize - at;
    while (run < want && block + 1 < blocks->size() &&
           (*blocks)[block + 1] == (*blocks)[block] + kStfsBlockSize) {
      ++block;
      run += kStfsBlockSize;
    }
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>({want, run, size - pos}));
    if (!file.read_into(at, n, dst)) return std::size_t{0};
    pos += n;
    return n;
  };
  auto wav = mogg_preview_wav_from(read, start_ms, kPreviewBudget);
  if (!wav || file.failed()) return {};
  return {{audio_data_url(*wav, "wav")}, 0};
}

PreviewResult build_preview_audio(const fs::path& path, std::uint64_t start_ms) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return folder_preview(path, start_ms);
  if (core::unicode_lower(core::path_to_utf8(path)).ends_with(".sng")) {
    return sng_preview(path, start_ms);
  }
  return package_preview(path, start_ms);
}

}  // namespace tarravel::library
