/*
 * Shared preview helpers and the folder preview. folder_preview lists a folder's audio files as
 * candidates, and choose_preview_stems picks which of them to send. read_stem_files_parallel
 * reserves the byte budget by on-disk size and reads the chosen files concurrently into data URLs.
 * limit_preview_total then trims the result again by the sizes actually read, and
 * preview_result_json turns it into the JSON answer.
 */
#include "library/media/preview.h"

#include <tbb/parallel_for.h>

#include <algorithm>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "library/sng.h"
#include "library/song_folder.h"

namespace tarravel::library {

namespace fs = std::filesystem;

std::string preview_result_json(const PreviewResult& result) {
  // The reserve allows 32 bytes for the keys, braces and offset, plus each URL with its two quotes
  // and a comma, so two 100-byte URLs give 238.
  std::size_t size = 32;
  for (const auto& url : result.urls) size += url.size() + 3;
  std::string out;
  out.reserve(size);
  core::json::Emitter json(out);
  json.begin_object();
  json.field("urls");
  json.str_list(result.urls);
  json.field("offsetMs");
  json.integer(result.offset_ms);
  json.end_object();
  return out;
}

std::string_view audio_mime_type(std::string_view extension) {
  if (extension == "flac") return "audio/flac";
  if (extension == "mp3") return "audio/mpeg";
  if (extension == "wav") return "audio/wav";
  if (extension == "m4a") return "audio/mp4";
  return "audio/ogg";
}

std::string audio_data_url(std::string_view bytes, std::string_view extension) {
  return core::data_url(audio_mime_type(extension), bytes);
}

std::vector<std::string> limit_preview_total(std::vector<PreviewItem> items, std::uint64_t budget) {
  std::vector<std::string> kept;
  std::uint64_t total = 0;
  for (auto& item : items) {
    // Written as a subtraction because total never exceeds budget, so budget - total cannot wrap
    // while total + size could. With budget 10 and sizes 6, 5, 3: 6 is kept, 5 exceeds the 4 left
    // and is dropped, and 3 is kept.
    if (item.size <= budget - total) {
      total += item.size;
      kept.push_back(std::move(item.url));
    }
  }
  return kept;
}

std::vector<std::string> choose_preview_stems(const std::vector<PreviewCandidate>& candidates) {
  std::vector<std::string> chosen;
  for (const auto& c : candidates) {
    if (std::find(preview_stem_names.begin(), preview_stem_names.end(), c.stem) !=
        preview_stem_names.end()) {
      chosen.push_back(c.reference);
    }
  }
  // Any named stem wins, in candidate order. With none, a "preview" file stands in, else the first
  // candidate, so a folder with any audio gives one reference; no candidates give none.
  if (!chosen.empty() || candidates.empty()) return chosen;
  auto preview = std::find_if(candidates.begin(), candidates.end(),
                              [](const PreviewCandidate& c) { return c.stem == "preview"; });
  return {preview != candidates.end() ? preview->reference : candidates.front().reference};
}

std::optional<std::string> read_file_limited(const fs::path& path, std::uint64_t max_bytes) {
  return core::read_regular_file_or_none(path, max_bytes);
}

std::vector<PreviewItem> read_stem_files_parallel(const std::vector<fs::path>& paths,
                                                  std::uint64_t budget) {
  // Reserve the budget by the sizes on disk, in order, before reading anything.
  std::vector<std::uint64_t> allowed(paths.size(), 0);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::error_code ec;
    std::uint64_t size = fs::file_size(paths[i], ec);
    // Empty files are skipped here because allowed[i] == 0 is what marks a file that is not to be
    // read.
    if (ec || size == 0 || size > budget - total) continue;
    total += size;
    allowed[i] = size;
  }
  std::vector<std::optional<PreviewItem>> slots(paths.size());
  // Each task writes only its own slot, so no lock is needed and the gathering loop below keeps
  // path order.
  tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
    if (allowed[i] == 0) return;
    auto bytes = read_file_limited(paths[i], allowed[i]);
    if (!bytes || bytes->empty()) return;
    auto extension = audio_extension(core::path_to_utf8(paths[i].filename()));
    slots[i] = PreviewItem{bytes->size(), audio_data_url(*bytes, extension)};
  });
  std::vector<PreviewItem> items;
  for (auto& slot : slots) {
    if (slot) items.push_back(std::move(*slot));
  }
  return items;
}

PreviewResult folder_preview(const fs::path& folder, std::uint64_t start_ms) {
  std::vector<PreviewCandidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Lower-casing makes stem and extension matching case-insensitive, while the reference keeps
    // the path as it was found.
    auto name = core::unicode_lower(core::path_to_utf8(it->path().filename()));
    auto dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    auto extension = std::string_view(name).substr(dot + 1);
    if (std::find(audio_extensions.begin(), audio_extensions.end(), extension) ==
        audio_extensions.end()) {
      continue;
    }
    candidates.push_back({name.substr(0, dot), core::path_to_utf8(it->path())});
  }
  std::vector<fs::path> paths;
  for (auto& reference : choose_preview_stems(candidates)) {
    paths.push_back(core::path_from_utf8(reference));
  }
  return {limit_preview_total(read_stem_files_parallel(paths)), start_ms};
}

}  // namespace tarravel::library
