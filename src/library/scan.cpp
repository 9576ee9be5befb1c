#include "library/scan.h"

#include <atomic>
#include <system_error>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/json.h"
#include "core/text.h"
#include "library/dta.h"
#include "library/sng.h"
#include "library/song_folder.h"
#include "library/text_rules.h"

namespace tarravel::library {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProgressEvery = 32;

void classify(const fs::path& file, std::string_view source, FolderSet& folders,
              std::vector<ScanItem>& items) {
  auto filename = file.filename();
  auto name = core::unicode_lower(path_text(filename.empty() ? file : filename));
  auto parent = file.parent_path();
  if (parent.empty()) return;
  if (name == "song.ini" || name == "notes.mid" || name == "notes.midi" || name == "notes.chart") {
    if (folders.insert(parent).second) items.push_back({parent, std::string(source), ScanKind::SongFolder});
    return;
  }
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".sng") == 0) {
    items.push_back({file, std::string(source), ScanKind::Sng});
    return;
  }
  auto raw = core::path_to_utf8(filename.empty() ? file : filename);
  auto dot = raw.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    auto ext = std::string_view(raw).substr(dot + 1);
    if (!ext.empty() && is_valid_utf8(ext) && is_skipped_extension(core::unicode_lower(ext))) return;
  }
  items.push_back({file, std::string(source), ScanKind::Package});
}

// The file system can give the metadata of the path.
bool can_stat(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace

const std::vector<std::string_view>& skipped_extensions() {
  static const std::vector<std::string_view> list{
      "ogg", "opus", "mp3",   "wav",  "flac", "m4a", "ogv", "mp4", "webm", "avi",
      "png", "jpg",  "jpeg",  "webp", "bmp",  "gif", "ico", "svg", "ini",  "chart",
      "mid", "midi", "sng",   "txt",  "md",   "json", "dat", "db", "bak",  "log",
      "zip", "rar",  "7z",    "exe",  "dll",  "pdf", "ttf", "otf"};
  return list;
}

bool is_skipped_extension(std::string_view ext) {
  const auto& list = skipped_extensions();
  return std::find(list.begin(), list.end(), ext) != list.end();
}

void collect_scan_items(std::string_view root, std::string_view source, FolderSet& folders,
                        std::vector<ScanItem>& items) {
  auto root_path = core::path_from_utf8(root);
  std::error_code ec;
  // The root is followed when it is a link; links below it are not.
  auto status = fs::status(root_path, ec);
  if (ec) return;
  if (fs::is_regular_file(status)) {
    classify(root_path, source, folders, items);
    return;
  }
  if (!fs::is_directory(status)) return;

  // An explicit stack instead of recursive_directory_iterator: a folder that fails mid-listing
  // is dropped alone and the walk goes on with its siblings.
  std::vector<fs::directory_iterator> stack;
  fs::directory_iterator first(root_path, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  stack.push_back(std::move(first));
  while (!stack.empty()) {
    auto& it = stack.back();
    if (it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    fs::directory_entry entry = *it;
    it.increment(ec);
    if (ec) {
      stack.pop_back();
      ec.clear();
    }
    // The listing's own file type spares a stat per entry; links are neither followed nor files.
    std::error_code entry_ec;
    if (entry.is_symlink(entry_ec) || entry_ec) continue;
    if (entry.is_directory(entry_ec)) {
      fs::directory_iterator child(entry.path(), fs::directory_options::skip_permission_denied, entry_ec);
      if (!entry_ec) stack.push_back(std::move(child));
    } else if (!entry_ec && entry.is_regular_file(entry_ec) && !entry_ec) {
      classify(entry.path(), source, folders, items);
    }
  }
}

std::vector<core::Song> read_scan_item(const ScanItem& item) {
  switch (item.kind) {
    case ScanKind::SongFolder:
      return {read_song_folder(item.path, item.source)};
    case ScanKind::Sng:
      return {read_sng_song(item.path, item.source)};
    case ScanKind::Package:
      return read_con_songs(item.path, item.source);
  }
  return {};
}

std::string scan_progress_json(std::uint64_t done, std::uint64_t total, std::string_view current) {
  return "{\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) +
         ",\"current\":" + core::json::quote(current) + "}";
}

void emit_scan_progress(core::EventSink& events, std::uint64_t done, std::uint64_t total,
                        std::string_view current) {
  try {
    events.emit("scan-progress", scan_progress_json(done, total, current));
  } catch (...) {
    // A page that cannot take the event does not stop the scan.
  }
}

namespace {

std::vector<core::Song> read_all(const std::vector<ScanItem>& items, core::EventSink* events) {
  std::vector<std::vector<core::Song>> per_item(items.size());
  std::atomic<std::uint64_t> done{0};
  const std::uint64_t total = items.size();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (auto i = range.begin(); i != range.end(); ++i) {
                        per_item[i] = read_scan_item(items[i]);
                        auto now = done.fetch_add(1) + 1;
                        if (events && (now % kProgressEvery == 0 || now == total)) {
                          emit_scan_progress(*events, now, total,
                                             per_item[i].empty() ? std::string_view()
                                                                 : per_item[i].front().name);
                        }
                      }
                    });
  std::size_t count = 0;
  for (const auto& songs : per_item) count += songs.size();
  std::vector<core::Song> out;
  out.reserve(count);
  for (auto& songs : per_item) {
    for (auto& song : songs) out.push_back(std::move(song));
  }
  return out;
}

}  // namespace

std::vector<core::Song> scan_items_parallel(const std::vector<ScanItem>& items) {
  return read_all(items, nullptr);
}

std::vector<core::Song> scan_items_parallel_with_progress(const std::vector<ScanItem>& items,
                                                          core::EventSink& events) {
  return read_all(items, &events);
}

std::vector<core::Song> scan_library_folders(const std::vector<std::string>& folders,
                                             core::EventSink& events) {
  FolderSet seen;
  std::vector<ScanItem> items;
  for (const auto& folder : folders) {
    if (!can_stat(core::path_from_utf8(folder))) continue;
    collect_scan_items(folder, folder, seen, items);
  }
  emit_scan_progress(events, 0, items.size(), "");
  return scan_items_parallel_with_progress(items, events);
}

std::vector<core::Song> scan_folder(std::string_view root) {
  if (!can_stat(core::path_from_utf8(root))) return {};
  FolderSet seen;
  std::vector<ScanItem> items;
  collect_scan_items(root, root, seen, items);
  return scan_items_parallel(items);
}

std::optional<core::Song> scan_candidate(const fs::path& path, std::string_view source) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return read_song_folder(path, source);
  auto raw = core::path_to_utf8(path.filename());
  auto dot = raw.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  auto ext = std::string_view(raw).substr(dot + 1);
  if (is_valid_utf8(ext) && ascii_iequals(ext, "sng")) return read_sng_song(path, source);
  return std::nullopt;
}

}  // namespace tarravel::library
