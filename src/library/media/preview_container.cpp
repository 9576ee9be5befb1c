// Previews of .sng containers and STFS packages, on top of the container and package readers.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

#include "core/file_kind.h"
#include "core/files.h"
#include "core/text.h"
#include "library/media/mogg.h"
#include "library/media/preview.h"
#include "library/sng.h"
#include "library/song_folder.h"
#include "library/stfs.h"

namespace tarravel::library {

namespace fs = std::filesystem;

namespace {

// The first bytes decide before a large file is read whole; only a regular file is opened.
bool starts_like_package(const fs::path& path) {
  auto head = core::read_regular_file_head(path, core::kFileKindHeadSize);
  return head && core::file_kind(*head) == core::FileKind::Con;
}

}  // namespace

std::optional<std::string> read_package_bytes(const fs::path& path) {
  if (!starts_like_package(path)) return std::nullopt;
  return read_whole_file(path);
}

std::vector<PreviewItem> read_sng_stems_parallel(std::string_view container,
                                                 const SngPackage& package,
                                                 const std::vector<std::string>& names,
                                                 std::uint64_t budget) {
  // Entry sizes reserve the budget in order before anything is unmasked.
  std::vector<bool> allowed(names.size(), false);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const auto& entry : package.entries) {
      if (!core::ascii_iequals(entry.name, names[i])) continue;
      // An entry outside the container yields nothing, so it must not hold budget either.
      const bool in_range =
          entry.offset <= container.size() && entry.size <= container.size() - entry.offset;
      if (in_range && entry.size != 0 && entry.size <= budget - total) {
        total += entry.size;
        allowed[i] = true;
      }
      break;  // only the first entry of a name is ever extracted
    }
  }
  std::vector<std::optional<PreviewItem>> slots(names.size());
  tbb::parallel_for(std::size_t{0}, names.size(), [&](std::size_t i) {
    if (!allowed[i]) return;
    auto bytes = sng_extract(container, package, names[i]);
    if (!bytes || bytes->empty()) return;
    auto dot = names[i].rfind('.');
    auto extension =
        dot == std::string::npos ? std::string() : core::ascii_lower(names[i].substr(dot + 1));
    slots[i] = PreviewItem{bytes->size(), audio_data_url(*bytes, extension)};
  });
  std::vector<PreviewItem> items;
  for (auto& slot : slots) {
    if (slot) items.push_back(std::move(*slot));
  }
  return items;
}

PreviewResult sng_preview(const fs::path& path, std::uint64_t start_ms) {
  auto bytes = read_whole_file(path);  // a regular file only: a named pipe would block
  if (!bytes) return {{}, start_ms};
  auto package = sng_parse(*bytes);
  std::vector<PreviewCandidate> candidates;
  for (const auto& entry : package.entries) {
    if (auto split = split_audio_name(entry.name))
      candidates.push_back({split->first, split->second});
  }
  auto items =
      read_sng_stems_parallel(*bytes, package, choose_preview_stems(candidates), kPreviewBudget);
  return {limit_preview_total(std::move(items)), start_ms};
}

PreviewResult package_preview(const fs::path& path, std::uint64_t start_ms) {
  auto bytes = read_package_bytes(path);
  if (!bytes) return {};
  auto package = stfs_open(*bytes);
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
  // The MOGG is decoded straight from its blocks in the package buffer, never copied out: only
  // the package itself and the WAV are held. Like a whole-file read, every block must exist.
  std::vector<std::uint64_t> blocks;
  for (std::uint32_t k = 0; k < mogg_entry->block_count; ++k) {
    auto offset = stfs_block_offset(*package, std::uint64_t{mogg_entry->first_block} + k);
    if (!offset) return {};
    blocks.push_back(*offset);
  }
  const std::uint64_t size = std::min<std::uint64_t>(
      mogg_entry->size, std::uint64_t{mogg_entry->block_count} * kStfsBlockSize);
  if (size < 8) return {};
  std::string_view buffer = *bytes;
  MoggReader read = [&, pos = std::uint64_t{0}](char* dst, std::size_t want) mutable {
    if (pos >= size) return std::size_t{0};
    std::uint64_t in_block = pos % kStfsBlockSize;
    auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>({want, kStfsBlockSize - in_block, size - pos}));
    std::memcpy(dst, buffer.data() + blocks[pos / kStfsBlockSize] + in_block, n);
    pos += n;
    return n;
  };
  auto wav = mogg_preview_wav_from(read, start_ms, kPreviewBudget);
  if (!wav) return {};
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
