// Share package export and bundle reading on synthetic song folders (20 songs, about 86 MB).
// First the export against `zip -r -q` of the same folders, side by side in one run, round after
// round, with the ratio; then the raw cost of reading the same bytes and deflating them once at
// level 6 (the export deflates a folder twice: into its nested archive, then as an entry of the
// package) and the reading of every bundle back.
//
//   sharing_bench [rounds] [google benchmark flags]     (default 5 rounds, after one warm-up)
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/spawn_quiet.h"
#include "sharing/setlist_package.h"

namespace fs = std::filesystem;
using namespace tarravel;

namespace {

constexpr int kSongs = 20;

// Builds the synthetic folders once in its constructor and deletes them in its destructor; `files`
// records every path written, so total_bytes can sum the input.
struct Library {
  fs::path root;
  std::vector<core::Song> songs;
  core::Setlist setlist;
  std::vector<fs::path> files;

  Library() {
    root = fs::temp_directory_path() / ("tarravel-sharing-bench-" + std::to_string(::getpid()));
    // A fixed seed makes the folder contents the same from run to run, so the printed package
    // fingerprints can be compared.
    std::mt19937 rng(7);
    setlist = {"bench", "Bench", {}, std::nullopt};
    for (int i = 0; i < kSongs; ++i) {
      fs::path folder = root / ("Song " + std::to_string(i));
      fs::create_directories(folder);
      // Audio-like (incompressible) stems plus a text chart and an ini, about 4 MiB a song.
      for (const char* stem : {"song.ogg", "guitar.ogg"}) {
        // Two stems of 2 MiB of random bytes each, which deflate cannot shrink; with the chart,
        // that is about 4.25 MiB a song.
        std::string bytes(2 << 20, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        write(folder / stem, bytes);
      }
      std::string chart;
      // Grows to at least 256 KiB of short numbered lines, the compressible part of each song.
      while (chart.size() < (256 << 10))
        chart += "  " + std::to_string(rng() % 100000) + " = N 0 0\n";
      write(folder / "notes.chart", chart);
      write(folder / "song.ini", "[song]\nname = Song\nartist = Someone\n");
      core::Song song;
      // The id is the folder path, and it is what the setlist refers to the song by.
      song.id = song.path = folder.string();
      song.name = "Song " + std::to_string(i);
      songs.push_back(song);
      setlist.song_ids.push_back(song.id);
    }
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    files.push_back(path);
  }
};

// Built on first use and shared by the zip comparison and the three benchmarks, so the folders are
// written once per run.
Library& library() {
  static Library lib;
  return lib;
}

// Sums only the written inputs; packages and zips written later under the same root are not in
// `files`.
std::uint64_t total_bytes() {
  std::uint64_t total = 0;
  for (const auto& f : library().files) total += fs::file_size(f);
  return total;
}

// Reads each file whole and deflates it at level 6 into a compressBound buffer; compress2 sets
// size to the real packed length, which is summed so the work is kept.
void BM_RawReadAndDeflate(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    std::uint64_t out = 0;
    for (const auto& f : lib.files) {
      std::ifstream in(f, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      uLongf size = compressBound(bytes.size());
      std::string packed(size, '\0');
      compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 6);
      out += size;
    }
    benchmark::DoNotOptimize(out);
  }
  // Throughput is input size times iterations, the same basis as BM_ExportPackage, so their rates
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}

// Each iteration writes the same destination again; a failed export stops the benchmark with its
// message.
void BM_ExportPackage(benchmark::State& state) {
  auto& lib = library();
  fs::path dest = lib.root / "bench.setlistx";
  for (auto _ : state) {
    auto done = sharing::export_setlist_package(lib.setlist, lib.songs, {}, dest);
    if (!done) state.SkipWithError(done.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}

void BM_ReadEveryBundle(benchmark::State& state) {
  auto& lib = library();
  fs::path dest = lib.root / "read.setlistx";
  // The package is exported and loaded into memory once before timing, so the loop measures only
  // reading each bundle out of it.
  if (!sharing::export_setlist_package(lib.setlist, lib.songs, {}, dest)) {
    state.SkipWithError("export failed");
    return;
  }
  std::ifstream in(dest, std::ios::binary);
  std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    std::size_t got = 0;
    for (int i = 0; i < kSongs; ++i) {
      // Bundles are looked up by their index in the setlist; one not found adds nothing to the
      // count.
      auto bundle = sharing::read_zip_entry(package, "songs/" + std::to_string(i) + ".zip");
      got += bundle ? bundle->size() : 0;
    }
    benchmark::DoNotOptimize(got);
  }
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a program in `folder`; seconds, or -1 when it could not run or failed.
double run_in(const fs::path& folder, const std::vector<std::string>& arguments) {
  const double started = now();
  const pid_t pid = tarravel::bench::spawn_quiet(arguments, folder.c_str());
  if (pid < 0) return -1;
  int status = 0;
  // Waits for the child; a signal or a nonzero exit code both give -1, so only a clean exit yields
  // a time.
  waitpid(pid, &status, 0);
  const double seconds = now() - started;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Size and CRC-32 of the whole file, so the packages of two runs can be matched or told apart.
std::string fingerprint(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto crc =
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  char text[64];
  std::snprintf(text, sizeof text, "%zu bytes, CRC-32 %08lx", bytes.size(), crc);
  return text;
}

// Sorts a copy and takes the upper middle for an even count; called only with non-empty vectors.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The export row: export_setlist_package of the 20 folders against `zip -r -q` of the same
// folders. Round 0 is a warm-up and is not counted; the order of the two sides alternates.
void compare_with_zip(int rounds) {
  auto& lib = library();
  char pattern[] = "/tmp/tarravel-sharing-out-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  const fs::path out = pattern;
  const fs::path package = out / "bench.setlistx";
  const fs::path zipped = out / "floor.zip";
  std::vector<std::string> zip_command = {"zip", "-r", "-q", zipped.string()};
  // zip gets only the folder names and runs with the library root as its working folder, so the
  // archive holds relative paths such as Song 0/song.ogg.
  for (const auto& song : lib.songs) zip_command.push_back(fs::path(song.path).filename().string());
  std::printf("export of %d song folders, %.1f MB\n", kSongs,
              static_cast<double>(total_bytes()) / 1e6);
  std::vector<double> project, floor, ratios;
  // rounds + 1 passes: round 0 runs export first, round 1 runs zip first, and so on.
  for (int round = 0; round <= rounds; ++round) {
    double exported = 0;
    double zipped_seconds = 0;
    auto run_export = [&] {
      const double started = now();
      auto done = sharing::export_setlist_package(lib.setlist, lib.songs, {}, package);
      exported = done ? now() - started : -1;
    };
    auto run_zip = [&] {
      // The old archive is removed first, since zip given an existing archive updates it instead
      // of writing a new one.
      fs::remove(zipped);
      zipped_seconds = run_in(lib.root, zip_command);
    };
    if (round % 2 == 1) {
      run_zip();
      run_export();
    } else {
      run_export();
      run_zip();
    }
    if (exported < 0 || zipped_seconds < 0) {
      std::printf("round %d failed (export %.3f, zip %.3f)\n", round, exported, zipped_seconds);
      continue;
    }
    std::printf("%-10s export_setlist_package %8.3f s   zip -r -q %8.3f s   ratio %5.2f\n",
                round == 0 ? "warm-up" : ("round " + std::to_string(round)).c_str(), exported,
                zipped_seconds, exported / zipped_seconds);
    if (round == 0) continue;
    project.push_back(exported);
    floor.push_back(zipped_seconds);
    ratios.push_back(exported / zipped_seconds);
  }
  // Printed only when a round succeeded; the range shows how far single rounds stray from the
  // median.
  if (!ratios.empty()) {
    std::printf(
        "%-10s export_setlist_package %8.3f s   zip -r -q %8.3f s   ratio %5.2f  "
        "(ratios %.2f-%.2f)\n",
        "median", median(project), median(floor), median(ratios),
        *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()));
  }
  std::printf("package: %s\n", fingerprint(package).c_str());
  fs::remove_all(out);
}

}  // namespace

BENCHMARK(BM_RawReadAndDeflate)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportPackage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadEveryBundle)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
int main(int argc, char** argv) {
  int rounds = 5;
  // A first argument not starting with a dash is the round count, taken off argv so
  // benchmark::Initialize sees only its own flags; 0 or text becomes 1.
  if (argc > 1 && argv[1][0] != '-') {
    rounds = std::max(1, std::atoi(argv[1]));
    --argc;
    ++argv;
  }
  // The comparison runs first and so also pays for building the library, which the benchmarks
  // after it reuse.
  compare_with_zip(rounds);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
