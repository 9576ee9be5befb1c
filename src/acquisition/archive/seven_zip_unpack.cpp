#include "acquisition/archive/seven_zip_unpack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "acquisition/archive/archive_entries.h"
#include "acquisition/archive/archive_entry_writer.h"
#include "acquisition/archive/libarchive_adapter.h"
#include "acquisition/archive/seven_zip_layout.h"
#include "core/files.h"

namespace tarravel::archive {

namespace fs = std::filesystem;

namespace {

// The entries of [first, end) in archive order; the reader skips earlier ones without decoding
// them, as long as it has decoded nothing yet. Stops early once `abandon` says so.
template <class Abandon>
Status extract_7z_span(const fs::path& archive_path, const ArchiveFileProgress* progress,
                       const fs::path& destination, std::size_t first, std::size_t end,
                       UnpackBudget& budget, Abandon abandon) {
  Utf8Locale locale;
  std::optional<GrowingFile> growing;
  ArchiveHandle handle;
  if (handle.a == nullptr) return fail("7z: Not enough memory");
  archive_read_support_format_7zip(handle.a);
  if (open_archive(handle.a, archive_path, progress, growing) != ARCHIVE_OK) {
    return fail("7z: " + archive_error(handle.a));
  }
  for (std::size_t index = 0; index < end; ++index) {
    if (abandon()) return {};
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(handle.a, &entry);
    // An archive whose header gives no entry at all is damage, not an empty success.
    if (r == ARCHIVE_EOF && index == 0) return fail("7z: damaged archive");
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail("7z: " + archive_error(handle.a));
    if (index < first) continue;
    if (!budget.take_entry()) return fail(budget.text());
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFDIR && type != AE_IFREG) continue;  // links and devices are not written
    if (declared_too_large(entry, budget)) {
      budget.refuse();
      return fail(budget.text());
    }
    ArchiveEntry item{entry_name(entry), type == AE_IFDIR};
    if (auto written = write_entry(destination, item, data_reader(handle.a), &budget); !written) {
      return fail("7z: " + written.error().text);
    }
  }
  return {};
}

Status extract_7z_in_order(const fs::path& archive_path, const ArchiveFileProgress* progress,
                           const fs::path& destination, UnpackBudget& budget) {
  return extract_7z_span(archive_path, progress, destination, 0, SIZE_MAX, budget,
                         [] { return false; });
}

// A start header (the 24 bytes after the signature) of zeros is what an archiver leaves when
// it was stopped before it wrote the header: the reader would take it for an empty archive.
bool blank_start_header(const fs::path& archive_path, const ArchiveFileProgress* progress) {
  if (progress != nullptr && !progress->wait_for(0, 32)) return false;
  const core::FileHandle file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return false;
  std::array<unsigned char, 32> start{};
  const auto got = core::read_at(file.get(), start.data(), start.size(), 0);
  return got && *got == start.size() &&
         std::all_of(start.begin() + 8, start.end(), [](unsigned char b) { return b == 0; });
}

// Runs of consecutive entries that start where a folder starts, each at least `target` bytes
// of folder data (the last may be less), so that no folder is decoded by two readers.
std::vector<std::pair<std::size_t, std::size_t>> plan_spans(const SevenZipLayout& layout,
                                                            std::uint64_t target) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t start = 0;
  std::uint64_t bytes = 0;
  std::int64_t current = -1;
  for (std::size_t i = 0; i < layout.entry_folder.size(); ++i) {
    const std::int64_t folder = layout.entry_folder[i];
    if (folder < 0 || folder == current) continue;
    if (current >= 0 && bytes >= target) {
      spans.emplace_back(start, i);
      start = i;
      bytes = 0;
    }
    current = folder;
    bytes += layout.folder_size[static_cast<std::size_t>(folder)];
  }
  spans.emplace_back(start, layout.entry_folder.size());
  return spans;
}

// Whether the entries can be written in any order with the same result: no two of them meet
// at one path where a file is involved, and no file stands where another entry needs a folder.
// Also checks that the reader sees the entries the layout counted.
bool order_free(const fs::path& archive_path, const ArchiveFileProgress* progress,
                const fs::path& destination, std::size_t entries) {
  Utf8Locale locale;
  std::optional<GrowingFile> growing;
  ArchiveHandle handle;
  if (handle.a == nullptr) return false;
  archive_read_support_format_7zip(handle.a);
  if (open_archive(handle.a, archive_path, progress, growing) != ARCHIVE_OK) {
    return false;
  }
  std::vector<fs::path> paths;
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> seen;
  std::size_t count = 0;
  for (;; ++count) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(handle.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return false;
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFDIR && type != AE_IFREG) continue;
    fs::path target = archive_entry_path(destination, entry_name(entry));
    if (target == destination) return false;
    const bool fresh = seen.insert(target.native()).second;
    if (type == AE_IFREG && !(fresh && files.insert(target.native()).second)) return false;
    if (type == AE_IFDIR && files.contains(target.native())) return false;
    paths.push_back(std::move(target));
  }
  if (count != entries) return false;
  for (const auto& path : paths) {
    for (fs::path up = path.parent_path(); up != destination && up.has_relative_path();
         up = up.parent_path()) {
      if (files.contains(up.native())) return false;
    }
  }
  return true;
}

struct Declared {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
};

// The sizes the reader's header walk declares for the file entries, and the entries it counts,
// until either passes its stop; none when the archive does not open (the extraction then
// reports why).
Declared declared_7z_total(const fs::path& archive_path, const ArchiveFileProgress* progress,
                           std::uint64_t stop, std::uint64_t entry_stop) {
  Utf8Locale locale;
  std::optional<GrowingFile> growing;
  ArchiveHandle handle;
  Declared total;
  if (handle.a == nullptr) return total;
  archive_read_support_format_7zip(handle.a);
  if (open_archive(handle.a, archive_path, progress, growing) != ARCHIVE_OK) return total;
  archive_entry* entry = nullptr;
  while (total.bytes <= stop && total.entries <= entry_stop &&
         archive_read_next_header(handle.a, &entry) == ARCHIVE_OK) {
    ++total.entries;
    if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry) &&
        archive_entry_size(entry) > 0) {
      total.bytes +=
          std::min(static_cast<std::uint64_t>(archive_entry_size(entry)), UINT64_MAX - total.bytes);
    }
  }
  return total;
}

}  // namespace

Status extract_7z(const fs::path& archive_path, const ArchiveFileProgress* progress,
                  const fs::path& destination, UnpackBudget& budget) {
  constexpr std::uint64_t kWindowBudget = 768ull << 20;
  if (blank_start_header(archive_path, progress)) return fail("7z: damaged archive");
  std::optional<SevenZipLayout> layout;
  if (progress == nullptr ||
      (progress->wait_for(0, 32) &&
       progress->wait_for(progress->tail_start(), progress->size() - progress->tail_start()))) {
    layout = read_7z_layout(archive_path);
  }
  std::uint64_t total = 0;
  if (layout) {
    for (auto size : layout->folder_size) total += std::min(size, UINT64_MAX - total);
  }
  // The header's counts decide before anything is written.
  const Declared declared =
      layout ? Declared{total, layout->entry_folder.size()}
             : declared_7z_total(archive_path, progress, budget.limit(), budget.entry_limit());
  if (!budget.admits_entries(declared.entries)) return fail(budget.text());
  if (!budget.fits(declared.bytes)) {
    budget.refuse();
    return fail(budget.text());
  }
  if (!layout || layout->folder_size.size() < 2) {
    return extract_7z_in_order(archive_path, progress, destination, budget);
  }
  std::size_t workers = std::min<std::size_t>(
      {std::max(1u, std::thread::hardware_concurrency()), 8, layout->folder_size.size()});
  if (layout->largest_window > 0) {
    workers = std::min<std::uint64_t>(
        workers, std::max<std::uint64_t>(1, kWindowBudget / layout->largest_window));
  }
  // A few runs per reader even out uneven folders; each run costs one more header read.
  const auto spans = plan_spans(*layout, total / (workers * 4) + 1);
  if (workers < 2 || spans.size() < 2 ||
      !order_free(archive_path, progress, destination, layout->entry_folder.size())) {
    return extract_7z_in_order(archive_path, progress, destination, budget);
  }
  workers = std::min(workers, spans.size());

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed_at{SIZE_MAX};
  std::vector<Status> results(spans.size());
  auto work = [&] {
    for (;;) {
      const std::size_t run = next.fetch_add(1);
      if (run >= spans.size() || run > failed_at.load()) return;
      try {
        results[run] =
            extract_7z_span(archive_path, progress, destination, spans[run].first,
                            spans[run].second, budget, [&] { return failed_at.load() < run; });
      } catch (const std::exception& error) {  // out of memory, on a thread of our own
        results[run] = fail(std::string("7z: ") + error.what());
      }
      if (!results[run]) {
        std::size_t seen = failed_at.load();
        while (run < seen && !failed_at.compare_exchange_weak(seen, run)) {
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads, same result
    }
  }
  work();
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    if (!result) return result;
  }
  return {};
}

}  // namespace tarravel::archive
