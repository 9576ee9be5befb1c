// Share package export and bundle reading on synthetic song folders, against the raw cost of
// reading the same bytes and deflating them once at level 6 (the export deflates a folder twice:
// into its nested archive, then as an entry of the package).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sharing/setlist_package.h"

namespace fs = std::filesystem;
using namespace tarravel;

namespace {

constexpr int kSongs = 20;

struct Library {
  fs::path root;
  std::vector<core::Song> songs;
  core::Setlist setlist;
  std::vector<fs::path> files;

  Library() {
    root = fs::temp_directory_path() / ("tarravel-sharing-bench-" + std::to_string(::getpid()));
    std::mt19937 rng(7);
    setlist = {"bench", "Bench", {}, std::nullopt};
    for (int i = 0; i < kSongs; ++i) {
      fs::path folder = root / ("Song " + std::to_string(i));
      fs::create_directories(folder);
      // Audio-like (incompressible) stems plus a text chart and an ini, about 4 MiB a song.
      for (const char* stem : {"song.ogg", "guitar.ogg"}) {
        std::string bytes(2 << 20, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        write(folder / stem, bytes);
      }
      std::string chart;
      while (chart.size() < (256 << 10)) chart += "  " + std::to_string(rng() % 100000) + " = N 0 0\n";
      write(folder / "notes.chart", chart);
      write(folder / "song.ini", "[song]\nname = Song\nartist = Someone\n");
      core::Song song;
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
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    files.push_back(path);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

std::uint64_t total_bytes() {
  std::uint64_t total = 0;
  for (const auto& f : library().files) total += fs::file_size(f);
  return total;
}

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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}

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
  if (!sharing::export_setlist_package(lib.setlist, lib.songs, {}, dest)) {
    state.SkipWithError("export failed");
    return;
  }
  std::ifstream in(dest, std::ios::binary);
  std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    std::size_t got = 0;
    for (int i = 0; i < kSongs; ++i) {
      auto bundle = sharing::read_zip_entry(package, "songs/" + std::to_string(i) + ".zip");
      got += bundle ? bundle->size() : 0;
    }
    benchmark::DoNotOptimize(got);
  }
}

}  // namespace

BENCHMARK(BM_RawReadAndDeflate)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportPackage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadEveryBundle)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
