// The scan_library command through the dispatcher on a library made by bench_library_gen, beside
// its floor measured in the same run: a plain walk of the same tree on all cores, then reading
// exactly the bytes the records need (song.ini and charts of song folders; header, index and
// chart of each .sng file, or the whole file when it has no chart; header, file table, songs.dta
// and MIDI files of each package) and hashing the charts, MIDI files and chartless containers
// with MD5 and SHA-1 (OpenSSL) on all cores. Runs warm, then with the page cache of every file
// dropped (posix_fadvise DONTNEED) before each scan and each floor.
//
// Bytes read come from the process's I/O counters in /proc/self/io. rchar (the bytes the read
// calls returned, from the page cache or not) is what the readers ask for, the same warm or
// evicted, and is set against the bytes the records need; read_bytes (what the disk delivered,
// readahead included) is shown for the evicted runs.
//   bench_library_scan LIBDIR [runs=5] [--record DIR]
// --record writes the first warm scan's answer, events (in arrival order) and library.json to DIR.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "core/dispatcher.h"
#include "library/file_ranges.h"
#include "library/library_commands.h"
#include "library/scan.h"
#include "library/sng.h"
#include "library/stfs.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace tarravel;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Stats {
  double median, min, max;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

class RecordingSink final : public core::EventSink {
 public:
  void emit(std::string_view, std::string payload) override {
    std::lock_guard lock(mutex_);
    payloads_.push_back(std::move(payload));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::move(payloads_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> payloads_;
};

// The plain walk: every folder listed once on the pool, file types from the listing.
void plain_walk(int dir_fd, tbb::task_group& group, std::atomic<std::size_t>& entries) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  std::size_t seen = 0;
  while (auto* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' &&
        (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0))) {
      continue;
    }
    ++seen;
    if (entry->d_type == DT_DIR) {
      int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) group.run([child, &group, &entries] { plain_walk(child, group, entries); });
    }
  }
  ::closedir(dir);
  entries += seen;
}

std::size_t plain_walk(const std::string& root) {
  std::atomic<std::size_t> entries{0};
  tbb::task_group group;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  group.run([fd, &group, &entries] { plain_walk(fd, group, entries); });
  group.wait();
  return entries;
}

unsigned digest(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr);
  return out[0];
}

// One file's byte ranges that the records need, and whether they are hashed.
struct FloorRange {
  std::uint64_t offset, length;
  bool hashed;
};
struct FloorFile {
  fs::path path;
  std::vector<FloorRange> ranges;
};

std::uint64_t le_field(int fd, std::uint64_t at) {
  unsigned char b[8] = {};
  if (::pread(fd, b, 8, static_cast<off_t>(at)) != 8) return 0;
  std::uint64_t v = 0;
  for (int i = 8; i-- > 0;) v = (v << 8) | b[i];
  return v;
}

// Header, metadata and index (by the container's own length fields), then the chart; the whole
// file when there is no chart inside it.
std::vector<FloorRange> sng_ranges(const fs::path& path) {
  library::FileRanges file;
  if (!file.open(path)) return {};
  auto package = library::sng_read_package(file);
  const library::SngEntry* chart = nullptr;
  if (package) {
    chart = library::sng_find_entry(*package, "notes.chart");
    if (!chart) chart = library::sng_find_entry(*package, "notes.mid");
  }
  if (!chart || chart->offset > file.size() || chart->size > file.size() - chart->offset) {
    return {{0, file.size(), true}};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::uint64_t metadata = le_field(fd, 26);
  const std::uint64_t index = le_field(fd, 34 + metadata);
  ::close(fd);
  return {{0, std::min(file.size(), 34 + metadata + 8 + index), false},
          {chart->offset, chart->size, true}};
}

// Header, file-table blocks, songs.dta and the MIDI files, a range per run of adjacent blocks.
std::vector<FloorRange> package_ranges(const fs::path& path) {
  library::FileRanges file;
  if (!file.open(path)) return {};
  auto package = library::stfs_open(file);
  if (!package) return {{0, std::min<std::uint64_t>(file.size(), 4), false}};
  std::vector<FloorRange> ranges{{0, library::kStfsMinSize, false}};
  std::string fields(5, '\0');
  file.read_into(0x37C, 5, fields.data());
  const unsigned count =
      static_cast<unsigned char>(fields[0]) | (static_cast<unsigned char>(fields[1]) << 8);
  const std::uint32_t first = library::read_u24_le(fields, 2);
  for (unsigned i = 0; i < count; ++i) {
    if (auto at = library::stfs_block_offset(*package, std::uint64_t{first} + i)) {
      ranges.push_back({*at, library::kStfsBlockSize, false});
    }
  }
  for (const auto& entry : library::stfs_list_files(*package)) {
    const bool dta = entry.name == "songs.dta";
    if (entry.is_folder || !(dta || entry.name.ends_with(".mid"))) continue;
    auto blocks = library::stfs_file_blocks(*package, entry);
    if (!blocks) continue;
    std::uint64_t left = library::stfs_file_length(entry);
    for (std::size_t i = 0; i < blocks->size();) {
      std::size_t end = i + 1;
      while (end < blocks->size() && (*blocks)[end] == (*blocks)[end - 1] + 4096) ++end;
      const auto take = std::min<std::uint64_t>((end - i) * 4096, left);
      ranges.push_back({(*blocks)[i], take, !dta});
      left -= take;
      i = end;
    }
  }
  return ranges;
}

std::uint64_t needed_bytes(const FloorFile& file) {
  std::uint64_t total = 0;
  for (const auto& r : file.ranges) total += r.length;
  return total;
}

double run_floor(const std::string& root, const std::vector<FloorFile>& files) {
  std::atomic<unsigned> sink{0};
  auto start = Clock::now();
  plain_walk(root);
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    int fd = ::open(files[i].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string bytes;
    for (const auto& r : files[i].ranges) {
      bytes.resize(static_cast<std::size_t>(r.length));
      std::size_t used = 0;
      while (used < bytes.size()) {
        auto n = ::pread(fd, bytes.data() + used, bytes.size() - used,
                         static_cast<off_t>(r.offset + used));
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
      }
      if (r.hashed) sink += digest(EVP_md5(), bytes) + digest(EVP_sha1(), bytes);
    }
    ::close(fd);
  });
  return seconds_since(start);
}

void evict(const std::vector<fs::path>& all_files) {
  tbb::parallel_for(std::size_t{0}, all_files.size(), [&](std::size_t i) {
    int fd = ::open(all_files[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  });
}

struct Scan {
  double seconds;
  std::string answer;
  std::vector<std::string> events;
};

Scan run_scan(core::Dispatcher& dispatcher, RecordingSink& sink) {
  std::promise<std::pair<bool, std::string>> answer;
  core::CommandCall call;
  call.name = "scan_library";
  call.respond = [&](bool ok, std::string json) { answer.set_value({ok, std::move(json)}); };
  auto start = Clock::now();
  dispatcher.dispatch_command(std::move(call));
  auto [ok, json] = answer.get_future().get();
  double seconds = seconds_since(start);
  if (!ok) {
    std::fprintf(stderr, "scan_library failed: %s\n", json.c_str());
    std::exit(1);
  }
  return {seconds, std::move(json), sink.take()};
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

void print_row(const char* label, const std::vector<double>& scan,
               const std::vector<double>& floor) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < scan.size(); ++i) ratios.push_back(scan[i] / floor[i]);
  auto s = stats(scan), f = stats(floor), r = stats(ratios);
  std::printf(
      "%-7s scan_library %.3f s (%.3f-%.3f), floor %.3f s (%.3f-%.3f), ratio %.2fx "
      "(per run %.2f-%.2f)\n",
      label, s.median, s.min, s.max, f.median, f.min, f.max, s.median / f.median, r.min, r.max);
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  int runs = 5;
  fs::path record;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--record" && i + 1 < argc) {
      record = argv[++i];
    } else if (root.empty()) {
      root = arg;
    } else {
      runs = std::max(1, std::stoi(arg));
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: bench_library_scan LIBDIR [runs] [--record DIR]\n");
    return 2;
  }

  // What the floor reads: the files the scan's readers read, found with the scan's own rules.
  library::FolderSet folders;
  std::vector<library::ScanItem> items;
  collect_scan_items(root, root, folders, items);
  std::vector<FloorFile> files;
  // Bytes the records need, by item kind (song folders, .sng files, packages).
  std::uint64_t need[3] = {0, 0, 0};
  std::vector<library::ScanItem> by_kind[3];
  for (const auto& item : items) {
    std::error_code ec;
    const auto kind = static_cast<std::size_t>(item.kind);
    by_kind[kind].push_back(item);
    if (item.kind == library::ScanKind::SongFolder) {
      for (const char* name : {"song.ini", "notes.chart", "notes.mid"}) {
        auto file = item.path / name;
        if (!fs::is_regular_file(file, ec)) continue;
        files.push_back({file, {{0, fs::file_size(file, ec), std::strcmp(name, "song.ini") != 0}}});
        need[kind] += needed_bytes(files.back());
      }
    } else {
      auto ranges =
          item.kind == library::ScanKind::Sng ? sng_ranges(item.path) : package_ranges(item.path);
      files.push_back({item.path, std::move(ranges)});
      need[kind] += needed_bytes(files.back());
    }
  }
  const std::uint64_t need_total = need[0] + need[1] + need[2];
  std::vector<fs::path> all_files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_regular_file()) all_files.push_back(it->path());
  }
  // The walk alone beside the plain walk, interleaved, after the walk above warmed the pool.
  std::size_t entries = 0;
  std::vector<double> walk_runs, plain_walk_runs;
  for (int r = 0; r < 5; ++r) {
    library::FolderSet again;
    std::vector<library::ScanItem> found;
    auto walk_start = Clock::now();
    collect_scan_items(root, root, again, found);
    walk_runs.push_back(seconds_since(walk_start));
    auto plain_start = Clock::now();
    entries = plain_walk(root);
    plain_walk_runs.push_back(seconds_since(plain_start));
  }

  auto data = fs::temp_directory_path() / ("tarravel-bench-scan-" + std::to_string(::getpid()));
  fs::create_directories(data);
  core::Runtime runtime;
  RecordingSink sink;
  core::Dispatcher dispatcher(runtime, sink, core::ServiceConfig{});
  auto state = std::make_unique<core::AppState>();
  state->data_dir = data;
  state->app_settings.with([&](core::Settings& s) { s.library_paths = {root}; });
  dispatcher.set_state(std::move(state));
  library::register_library_commands(dispatcher);

  // A first scan warms the page cache and gives the figures every later scan must repeat.
  auto first = run_scan(dispatcher, sink);
  long rss_after_scan = peak_rss_mib();
  if (!record.empty()) {
    fs::create_directories(record);
    write_text(record / "answer.json", first.answer);
    std::string events;
    for (const auto& e : first.events) events += e + "\n";
    write_text(record / "events.txt", events);
    fs::copy_file(data / "library.json", record / "library.json",
                  fs::copy_options::overwrite_existing);
  }

  // Each kind's readers alone, warm: what they read beside what their records need.
  std::uint64_t kind_read[3] = {0, 0, 0};
  for (std::size_t k = 0; k < 3; ++k) {
    if (by_kind[k].empty()) continue;
    const auto before = testing::process_reads().asked;
    (void)library::scan_items_parallel(by_kind[k]);
    kind_read[k] = testing::process_reads().asked - before;
  }

  std::vector<double> warm_scan, warm_floor, cold_scan, cold_floor;
  std::uint64_t warm_asked = 0, cold_asked = 0, cold_storage = 0;
  for (int r = 0; r < runs; ++r) {
    const auto before = testing::process_reads();
    auto scan = run_scan(dispatcher, sink);
    warm_asked = testing::process_reads().asked - before.asked;
    if (scan.answer != first.answer) std::fprintf(stderr, "warm scan %d answered differently\n", r);
    warm_scan.push_back(scan.seconds);
    warm_floor.push_back(run_floor(root, files));
  }
  for (int r = 0; r < runs; ++r) {
    evict(all_files);
    const auto before = testing::process_reads();
    auto scan = run_scan(dispatcher, sink);
    const auto after = testing::process_reads();
    cold_asked = after.asked - before.asked;
    cold_storage = after.storage - before.storage;
    if (scan.answer != first.answer)
      std::fprintf(stderr, "evicted scan %d answered differently\n", r);
    cold_scan.push_back(scan.seconds);
    evict(all_files);
    cold_floor.push_back(run_floor(root, files));
  }

  auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
  std::printf(
      "items %zu, songs answer %.1f MB, floor reads %zu files (%.1f MiB the records need), walk "
      "sees %zu entries, %d runs\n",
      items.size(), first.answer.size() / 1e6, files.size(), mib(need_total), entries, runs);
  static constexpr const char* kKinds[] = {"song folders", ".sng files", "packages"};
  for (std::size_t k = 0; k < 3; ++k) {
    if (by_kind[k].empty()) continue;
    std::uint64_t on_disk = 0;
    for (const auto& item : by_kind[k]) {
      std::error_code ec;
      if (item.kind != library::ScanKind::SongFolder) on_disk += fs::file_size(item.path, ec);
    }
    std::printf("bytes read (rchar), %-12s %zu items: %.1f MiB read, %.1f MiB needed, %.2fx",
                kKinds[k], by_kind[k].size(), mib(kind_read[k]), mib(need[k]),
                need[k] ? static_cast<double>(kind_read[k]) / static_cast<double>(need[k]) : 0.0);
    if (on_disk) std::printf(" (files hold %.1f MiB)", mib(on_disk));
    std::printf("\n");
  }
  std::printf(
      "bytes read by scan_library: warm %.1f MiB (rchar), evicted %.1f MiB (rchar) and %.1f MiB "
      "from the disk (read_bytes); records need %.1f MiB, %.2fx\n",
      mib(warm_asked), mib(cold_asked), mib(cold_storage), mib(need_total),
      need_total ? static_cast<double>(warm_asked) / static_cast<double>(need_total) : 0.0);
  std::printf("walk alone (median of 5): collect_scan_items %.3f s, plain parallel walk %.3f s\n",
              stats(walk_runs).median, stats(plain_walk_runs).median);
  print_row("warm", warm_scan, warm_floor);
  print_row("evicted", cold_scan, cold_floor);
  std::printf("peak RSS after the first scan: %ld MiB\n", rss_after_scan);

  std::error_code ec;
  fs::remove_all(data, ec);
  return 0;
}
