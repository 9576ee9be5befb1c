#pragma once
// The library scan: walks library folders, classifies song folders, .sng containers and possible
// STFS packages into ScanItems, and reads them in parallel into Song records (item order kept).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/event_sink.h"
#include "core/records.h"

namespace tarravel::library {

enum class ScanKind : std::uint8_t { SongFolder, Sng, Package };

// One unit of work: a song folder (path is the folder), a .sng file or a possible package file.
struct ScanItem {
  std::filesystem::path path;
  std::string source;  // copied into every Song read from the item
  ScanKind kind = ScanKind::SongFolder;

  bool operator==(const ScanItem&) const = default;
};

// Song folders already turned into items during one classification run, compared as paths are,
// element by element: doubled separators do not matter, letter case does.
class FolderSet {
 public:
  // True when the folder was not in the set yet.
  bool insert(const std::filesystem::path& folder);
  bool contains(const std::filesystem::path& folder) const;

 private:
  std::unordered_set<std::string> keys_;  // the path text with each run of separators as one
};

// The 38 lower-case extensions (no dot) whose files are never package candidates.
const std::vector<std::string_view>& skipped_extensions();
bool is_skipped_extension(std::string_view lower_extension);

// Appends the items found under `root` (walk order, the root itself first) to `items`. Unreadable
// entries are skipped; links below the root are not followed.
void collect_scan_items(std::string_view root, std::string_view source, FolderSet& folders,
                        std::vector<ScanItem>& items);

// Reads one item with the reader of its kind (zero or more songs for packages).
std::vector<core::Song> read_scan_item(const ScanItem& item);

// Reads all items on the work-stealing pool; songs of item 0 first, then item 1, and so on.
std::vector<core::Song> scan_items_parallel(const std::vector<ScanItem>& items);

// {"done":..,"total":..,"current":".."}
std::string scan_progress_json(std::uint64_t done, std::uint64_t total, std::string_view current);
void emit_scan_progress(core::EventSink& events, std::uint64_t done, std::uint64_t total,
                        std::string_view current);

// Told about a scan's items while they are read.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  // Once, with the number of items, after the first event and before any item is read.
  virtual void begin(std::size_t items) = 0;
  // Once per item, on the worker that read it, before the item counts as done. The observer
  // may take the songs; the scan returns what it leaves, in item order.
  virtual void item_read(std::size_t item, std::vector<core::Song>& songs) = 0;
};

// The whole scan of the library folders (settings order): missing folders are skipped, one
// first event {0, total, ""} is sent even with no items.
std::vector<core::Song> scan_library_folders(const std::vector<std::string>& folders,
                                             core::EventSink& events,
                                             ScanObserver* observer = nullptr);

// Songs under one root (fresh folder set, root text as source), no events. A root the file
// system cannot stat yields nothing.
std::vector<core::Song> scan_folder(std::string_view root);

// At most one Song for a freshly written path: a folder is read as a song folder, a file with
// the extension "sng" (any ASCII case) as a container; anything else gives nothing.
std::optional<core::Song> scan_candidate(const std::filesystem::path& path,
                                         std::string_view source);

}  // namespace tarravel::library
