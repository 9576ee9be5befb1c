// Scan throughput on a library made by bench_library_gen, beside the floor measured in the same
// run: reading the files the scan must read (charts, .sng files, packages) and hashing their
// bytes with MD5 and SHA-1 on all cores.
//   bench_library_scan LIBDIR [runs=3]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "core/text.h"
#include "library/scan.h"
#include "library/song_folder.h"

namespace fs = std::filesystem;
using namespace tarravel;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_library_scan LIBDIR [runs]\n");
    return 2;
  }
  std::string root = argv[1];
  int runs = argc > 2 ? std::stoi(argv[2]) : 3;

  library::FolderSet folders;
  std::vector<library::ScanItem> items;
  collect_scan_items(root, root, folders, items);
  std::vector<fs::path> hashed;
  std::uintmax_t hashed_bytes = 0;
  for (const auto& item : items) {
    auto path = item.kind == library::ScanKind::SongFolder ? item.path / "notes.chart" : item.path;
    std::error_code ec;
    hashed_bytes += fs::file_size(path, ec);
    hashed.push_back(path);
  }

  // Warm the page cache and measure the scan's own memory before the floor runs.
  auto warm = library::scan_items_parallel(items);
  long rss_after_scan = peak_rss_mib();
  const auto songs = warm.size();
  warm.clear();
  warm.shrink_to_fit();

  std::vector<double> scan_times, floor_times;
  for (int r = 0; r < runs; ++r) {
    core::NullEventSink sink;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> paths{root};
    auto result = library::scan_library_folders(paths, sink);
    scan_times.push_back(seconds_since(start));
    if (result.size() != songs) std::fprintf(stderr, "song count changed: %zu\n", result.size());

    std::atomic<std::size_t> sink_bytes{0};
    start = std::chrono::steady_clock::now();
    tbb::parallel_for(std::size_t{0}, hashed.size(), [&](std::size_t i) {
      auto bytes = library::read_whole_file(hashed[i]);
      if (!bytes) return;
      auto md5 = core::md5_hex(*bytes);
      auto sha1 = core::sha1_hex(*bytes);
      sink_bytes += md5.size() + sha1.size();
    });
    floor_times.push_back(seconds_since(start));
  }
  double scan = median(scan_times), floor = median(floor_times);
  std::printf("items %zu, songs %zu, hashed files %zu (%.1f MiB)\n", items.size(), songs,
              hashed.size(), hashed_bytes / 1048576.0);
  std::printf("scan  (walk + read + parse + hash): %.3f s median, %.0f songs/s\n", scan, songs / scan);
  std::printf("floor (read + MD5 + SHA-1 of the same files): %.3f s median, %.0f songs/s\n", floor,
              songs / floor);
  std::printf("scan / floor: %.2fx\n", scan / floor);
  std::printf("peak RSS after the scans: %ld MiB (library on disk: %.1f MiB hashed)\n", rss_after_scan,
              hashed_bytes / 1048576.0);
  return 0;
}
