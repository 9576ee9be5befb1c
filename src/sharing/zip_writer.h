#pragma once
// The package's zip writer, for the package's own files: entries made lazily in order, or ahead
// on all cores within a memory budget, each Deflate level 6 dated 1980-01-01 00:00 with Unix mode
// 0o100644. A failing entry stops the write and is reported with its index.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarravel::sharing {

// An entry of 4 GiB or more would need the large-file form the package never uses.
inline constexpr std::uint64_t kLargeEntry = std::uint64_t{1} << 32;
inline constexpr const char* kLargeFileText = "Large file option has not been set";
// An archive without entries is its 22-byte end record alone.
inline constexpr std::string_view kEmptyArchive("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                                                22);

// The first failure of a lazily produced entry: which entry and the page's text for it.
struct PackageEntryFailure {
  std::optional<std::size_t> index;
  std::string message;
};

using Producer = std::function<Result<std::string>()>;

struct PlannedEntry {
  std::string name;
  Producer produce;
  // About how many bytes the entry's data will hold, known before it is made; nothing for the
  // entries that are too small to count.
  std::function<std::uint64_t()> weight = {};
};

// Makes the entries of one package ahead of the writer, on worker threads.
class EntryMaker;

// Writes `entries` as an archive into `archive` and closes it. A failing entry stops the write
// and is reported with its index. Without a maker each entry is made and deflated in turn.
Status write_entries(zip_t* archive, const std::vector<PlannedEntry>& entries,
                     PackageEntryFailure& failure, EntryMaker* maker = nullptr);

// The package's entries are made ahead on all cores; the writer stores them in order.
Status write_package_file(const std::filesystem::path& dest,
                          const std::vector<PlannedEntry>& entries, PackageEntryFailure& failure);

}  // namespace tarravel::sharing
