#include "library/scan.h"

#include <atomic>
#include <system_error>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "core/json.h"
#include "core/text.h"
#include "core/unpack_temps.h"
#include "library/dta.h"
#include "library/folder_listing.h"
#include "library/sng.h"
#include "library/song_folder.h"

namespace tarravel::library {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProgressEvery = 32;

// Per item, the names of a song folder's plain files as the walk listed them; empty for other
// items (a song folder lists at least its chart or ini file).
using Listings = std::vector<std::vector<std::string>>;

// What a plain file named `raw` (its last path component) stands for: its parent as a song
// folder (SongFolder), itself as an item, or nothing.
std::optional<ScanKind> classify(std::string_view raw) {
  auto name =
      core::unicode_lower(core::is_valid_utf8(raw) ? std::string(raw) : core::utf8_lossy(raw));
  if (name == "song.ini" || chart_format_of(name)) {
    return ScanKind::SongFolder;
  }
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".sng") == 0) return ScanKind::Sng;
  auto dot = raw.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    auto ext = raw.substr(dot + 1);
    if (!ext.empty() && core::is_valid_utf8(ext) &&
        is_skipped_extension(core::unicode_lower(ext))) {
      return std::nullopt;
    }
  }
  return ScanKind::Package;
}

// Items of one folder's subtree in walk order: the folder's own items, with each sub-folder's
// items spliced in where the listing met that sub-folder.
struct WalkNode {
  std::string folder;  // the path as a join of the names from the root
  std::vector<ScanItem> items;
  // (number of this folder's items listed before the sub-folder, the sub-folder)
  std::vector<std::pair<std::size_t, std::unique_ptr<WalkNode>>> folders;
  // The folder's plain files in listing order, kept for its song-folder item: the reader then
  // need not list the folder again.
  std::vector<std::string> files;
  std::size_t song_item = SIZE_MAX;  // index of the folder's song-folder item in `items`
};

// Lists one folder into `node`; sub-folders go to the pool. Links are neither followed nor
// files. A folder that cannot be listed gives nothing; one that fails mid-listing keeps what it
// listed so far.
void walk_folder(WalkNode& node, std::string_view source, tbb::task_group& group) {
  list_folder(node.folder, [&](std::string_view name, EntryKind kind) {
    if (kind == EntryKind::Folder) {
      // An unpack still under way (or killed): its songs count once it is renamed into place.
      if (core::unpack_folder_owner(name)) return;
      auto& child =
          *node.folders.emplace_back(node.items.size(), std::make_unique<WalkNode>()).second;
      child.folder = join_name(node.folder, name);
      group.run([&child, source, &group] { walk_folder(child, source, group); });
      return;
    }
    if (kind != EntryKind::File) return;
    node.files.emplace_back(name);
    auto item_kind = classify(name);
    if (item_kind == ScanKind::SongFolder) {
      // Every file of one listing has the same parent: one item per folder. The parent is
      // taken from the file's path, as a root written with a trailing separator has it.
      if (node.song_item == SIZE_MAX) {
        node.song_item = node.items.size();
        node.items.push_back({fs::path(join_name(node.folder, name)).parent_path(),
                              std::string(source), *item_kind});
      }
    } else if (item_kind) {
      node.items.push_back(
          {fs::path(join_name(node.folder, name)), std::string(source), *item_kind});
    }
  });
  if (node.song_item == SIZE_MAX) std::vector<std::string>().swap(node.files);
}

// Appends the tree's items in walk order, and with `listings` each item's folder listing (empty
// but for song folders); a song folder already in `folders` (reached from an earlier root) is
// left out. `remember` false leaves the set unchanged, for a last root.
void append_walk_order(WalkNode& root, FolderSet& folders, bool remember,
                       std::vector<ScanItem>& items, Listings* listings) {
  struct Cursor {
    WalkNode* node;
    std::size_t item = 0;
    std::size_t folder = 0;
  };
  std::vector<Cursor> stack{{&root}};
  while (!stack.empty()) {
    Cursor& c = stack.back();
    WalkNode& node = *c.node;
    const bool more_folders = c.folder < node.folders.size();
    const std::size_t until = more_folders ? node.folders[c.folder].first : node.items.size();
    for (; c.item < until; ++c.item) {
      ScanItem& item = node.items[c.item];
      if (item.kind == ScanKind::SongFolder &&
          (remember ? !folders.insert(item.path) : folders.contains(item.path))) {
        continue;
      }
      items.push_back(std::move(item));
      if (listings) {
        listings->emplace_back();
        if (c.item == node.song_item) listings->back().swap(node.files);
      }
    }
    if (more_folders) {
      WalkNode* next = node.folders[c.folder++].second.get();
      stack.push_back({next});  // `c` is not used past this point
    } else {
      stack.pop_back();
    }
  }
}

// collect_scan_items with the choice of leaving the folder set as it was (see above), and of
// keeping the song folders' listings for their readers.
void collect_items(std::string_view root, std::string_view source, FolderSet& folders,
                   bool remember, std::vector<ScanItem>& items, Listings* listings = nullptr) {
  auto root_path = core::path_from_utf8(root);
  std::error_code ec;
  // The root is followed when it is a link; links below it are not.
  auto status = fs::status(root_path, ec);
  if (ec) return;
  if (fs::is_regular_file(status)) {
    auto filename = root_path.filename();
    auto kind = classify((filename.empty() ? root_path : filename).native());
    if (!root_path.has_parent_path()) kind.reset();
    std::size_t before = items.size();
    if (kind == ScanKind::SongFolder) {
      auto parent = root_path.parent_path();
      if (folders.insert(parent)) items.push_back({parent, std::string(source), *kind});
    } else if (kind) {
      items.push_back({root_path, std::string(source), *kind});
    }
    if (listings) listings->resize(listings->size() + (items.size() - before));
    return;
  }
  if (!fs::is_directory(status)) return;
  // Sub-folders are listed in parallel; the merge below restores the order of a sequential
  // depth-first walk, on which the first-reached rule and the item order rest.
  WalkNode tree;
  tree.folder = root_path.native();
  tbb::task_group group;
  walk_folder(tree, source, group);
  group.wait();
  append_walk_order(tree, folders, remember, items, listings);
}

// The file system can give the metadata of the path.
bool can_stat(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// The set's key of a folder: equal for two paths exactly when their elements are equal.
std::string folder_key(const fs::path& folder) {
  const std::string& text = folder.native();
  std::string key;
  key.reserve(text.size());
  for (char c : text) {
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key += c;
  }
  return key;
}

}  // namespace

bool FolderSet::insert(const fs::path& folder) { return keys_.insert(folder_key(folder)).second; }

bool FolderSet::contains(const fs::path& folder) const {
  // The common single library folder asks an empty set, and needs no key for it.
  return !keys_.empty() && keys_.count(folder_key(folder)) != 0;
}

const std::vector<std::string_view>& skipped_extensions() {
  static const std::vector<std::string_view> list{
      "ogg", "opus", "mp3",  "wav",  "flac", "m4a",  "ogv", "mp4", "webm", "avi",
      "png", "jpg",  "jpeg", "webp", "bmp",  "gif",  "ico", "svg", "ini",  "chart",
      "mid", "midi", "sng",  "txt",  "md",   "json", "dat", "db",  "bak",  "log",
      "zip", "rar",  "7z",   "exe",  "dll",  "pdf",  "ttf", "otf"};
  return list;
}

bool is_skipped_extension(std::string_view ext) {
  const auto& list = skipped_extensions();
  return std::find(list.begin(), list.end(), ext) != list.end();
}

void collect_scan_items(std::string_view root, std::string_view source, FolderSet& folders,
                        std::vector<ScanItem>& items) {
  collect_items(root, source, folders, true, items);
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
  std::string text;
  core::json::Emitter out(text);
  out.begin_object();
  out.field("done");
  out.u64(done);
  out.field("total");
  out.u64(total);
  out.field("current");
  out.str(current);
  out.end_object();
  return text;
}

void emit_scan_progress(core::EventSink& events, std::uint64_t done, std::uint64_t total,
                        std::string_view current) {
  core::emit_event(events, "scan-progress", scan_progress_json(done, total, current));
}

namespace {

std::vector<core::Song> read_all(const std::vector<ScanItem>& items, core::EventSink* events,
                                 ScanObserver* observer = nullptr,
                                 const Listings* listings = nullptr) {
  std::vector<std::vector<core::Song>> per_item(items.size());
  std::atomic<std::uint64_t> done{0};
  const std::uint64_t total = items.size();
  auto read_one = [&](std::size_t i) {
    if (listings && !(*listings)[i].empty()) {
      per_item[i] = {read_song_folder_files(items[i].path, items[i].source, (*listings)[i])};
    } else {
      per_item[i] = read_scan_item(items[i]);
    }
    // The event's name is copied first: the observer may take the songs.
    std::string first = !events || per_item[i].empty() ? std::string() : per_item[i].front().name;
    if (observer) observer->item_read(i, per_item[i]);
    auto now = done.fetch_add(1) + 1;
    if (events && (now % kProgressEvery == 0 || now == total)) {
      emit_scan_progress(*events, now, total, first);
    }
  };
  if (observer) {
    // The observer takes the items in order as they finish, so the workers take them in order
    // too, each the next one not yet taken: halves split off for idle workers would finish
    // their first items only at the end.
    std::atomic<std::size_t> next{0};
    const auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    // One loop per worker (the simple partitioner makes each its own task).
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, workers, 1),
        [&](const tbb::blocked_range<std::size_t>&) {
          for (std::size_t i; (i = next++) < items.size();) {
            if (tbb::is_current_task_group_canceling()) return;
            read_one(i);
          }
        },
        tbb::simple_partitioner());
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (auto i = range.begin(); i != range.end(); ++i) read_one(i);
                      });
  }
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

std::vector<core::Song> scan_library_folders(const std::vector<std::string>& folders,
                                             core::EventSink& events, ScanObserver* observer) {
  FolderSet seen;
  std::vector<ScanItem> items;
  Listings listings;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (!can_stat(core::path_from_utf8(folders[i]))) continue;
    // No later root looks at what the last one adds to the set.
    collect_items(folders[i], folders[i], seen, i + 1 < folders.size(), items, &listings);
  }
  emit_scan_progress(events, 0, items.size(), "");
  if (observer) observer->begin(items.size());
  return read_all(items, &events, observer, &listings);
}

std::vector<core::Song> scan_folder(std::string_view root) {
  if (!can_stat(core::path_from_utf8(root))) return {};
  FolderSet seen;
  std::vector<ScanItem> items;
  Listings listings;
  collect_items(root, root, seen, true, items, &listings);
  return read_all(items, nullptr, nullptr, &listings);
}

std::optional<core::Song> scan_candidate(const fs::path& path, std::string_view source) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return read_song_folder(path, source);
  const std::string raw = path.filename().native();
  auto dot = raw.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  auto ext = std::string_view(raw).substr(dot + 1);
  if (core::is_valid_utf8(ext) && core::ascii_iequals(ext, "sng")) {
    return read_sng_song(path, source);
  }
  return std::nullopt;
}

}  // namespace tarravel::library
