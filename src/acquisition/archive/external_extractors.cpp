#include "acquisition/archive/external_extractors.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/platform.h"

namespace tarravel::archive {

namespace fs = std::filesystem;

namespace {

// Long enough for a slow disk (2 MiB of archive a second, and two minutes on top), short
// enough that a program stuck on a question it cannot be asked gives the archive back.
std::chrono::milliseconds extractor_time_limit(const fs::path& archive) {
  std::error_code error;
  const auto size = fs::file_size(archive, error);
  const std::uint64_t mib = error ? 0 : size / (1024 * 1024);
  return std::chrono::seconds(120) + std::chrono::milliseconds(mib * 500);
}

// The bytes of the regular files under a folder, and its entries, links not followed; the walk
// stops once the entries pass `entry_stop`.
struct FolderSize {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
};

FolderSize folder_size(const fs::path& folder, std::uint64_t entry_stop) {
  FolderSize total;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator() && total.entries <= entry_stop;
       it.increment(error)) {
    ++total.entries;
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
      const auto size = it->file_size(ignored);
      if (!ignored) total.bytes += std::min<std::uint64_t>(size, UINT64_MAX - total.bytes);
    }
  }
  return total;
}

// Links an external program made could lead later writers, or the scan, out of the library;
// pipes and devices have no place in it either. Only regular files and folders stay.
void remove_links(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    const auto type = it->symlink_status(ignored).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory) {
      found.push_back(it->path());
    }
  }
  for (const auto& path : found) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

// Runs one program by name through the search path; true when it started and ended with
// status 0 within its time limit. It is ended early once what lies in the destination passes
// the unpack limit in bytes or entries (or what a shared budget has left), and the budget is
// refused.
bool run_program(const std::vector<std::string>& arguments, std::chrono::milliseconds limit,
                 const fs::path& destination, UnpackBudget& budget) {
  auto within = [&] {
    const FolderSize size = folder_size(destination, budget.entry_limit());
    if (size.entries > budget.entry_limit()) budget.refuse_entries();
    return budget.settle(size.bytes);
  };
  const auto run = platform::run_program(arguments, limit, std::chrono::milliseconds(250), within);
  remove_links(destination);
  if (!run.started || budget.refused() || !within()) return false;
  return !run.timed_out && !run.stopped && run.exit_status == 0;
}

// What lies under a folder: every entry's relative path with its last-write time, sorted.
using FolderSnapshot = std::vector<std::pair<fs::path, fs::file_time_type>>;

FolderSnapshot snapshot_folder(const fs::path& folder) {
  FolderSnapshot entries;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    entries.emplace_back(it->path().lexically_relative(folder), it->last_write_time(ignored));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Whether a run wrote anything: an entry that was not there before, or one rewritten since.
bool wrote_something(const FolderSnapshot& before, const fs::path& folder) {
  for (const auto& entry : snapshot_folder(folder)) {
    if (!std::binary_search(before.begin(), before.end(), entry)) return true;
  }
  return false;
}

}  // namespace

bool run_external_extractors(const fs::path& archive_path, const fs::path& destination,
                             UnpackBudget& budget) {
  // Absolute paths, so that neither can be read as an option by the programs.
  std::error_code error;
  fs::path archive_abs = fs::absolute(archive_path, error);
  if (error) archive_abs = archive_path;
  fs::path dest_abs = fs::absolute(destination, error);
  if (error) dest_abs = destination;
  // The programs get the paths' own bytes, not their text.
  const std::string& archive = archive_abs.native();
  const std::string& dest = dest_abs.native();
  const std::vector<std::vector<std::string>> programs = {
      {"7z", "x", "-y", "-o" + dest, archive},   {"bsdtar", "-xf", archive, "-C", dest},
      {"tar", "-xf", archive, "-C", dest},       {"unar", "-force-overwrite", "-o", dest, archive},
      {"unrar", "x", "-y", archive, dest + "/"},
  };
  // Status 0 alone is not enough: some extractors exit 0 having written nothing ("No files
  // extracted"), and the caller would then delete the archive.
  const auto limit = extractor_time_limit(archive_path);
  for (const auto& program : programs) {
    const FolderSnapshot before = snapshot_folder(destination);
    if (run_program(program, limit, destination, budget) && wrote_something(before, destination)) {
      return true;
    }
    if (budget.refused()) return false;
  }
  return false;
}

}  // namespace tarravel::archive
