// Time to first audio: the get_preview_audio answer for a folder song, a .sng container and a
// package song, measured through the dispatcher as the page sees it; and album art of a package
// texture. The container's preview shows the bytes it read (rchar of /proc/self/io).
#include <benchmark/benchmark.h>

#include <future>
#include <random>

#include "core/dispatcher.h"
#include "library/media/album_art.h"
#include "library/media/media_commands.h"
#include "support/builders.h"
#include "support/test_support.h"

namespace tarravel::library {
namespace {

namespace fs = std::filesystem;

struct Host {
  Host() : dispatcher(runtime, events, *core::loopback_service_config("{}")) {
    register_media_commands(dispatcher);
  }
  std::size_t call(const std::string& name, const std::string& args) {
    std::promise<std::size_t> done;
    auto answer = done.get_future();
    dispatcher.dispatch_command(
        {name, args, false, [&done](bool, std::string json) { done.set_value(json.size()); }});
    return answer.get();
  }
  core::Runtime runtime;
  core::NullEventSink events;
  core::Dispatcher dispatcher;
};

Host& host() {
  static Host h;
  return h;
}

std::string preview_args(const fs::path& path, std::uint64_t start_ms) {
  return R"({"path":")" + path.string() + R"(","previewStartMs":)" + std::to_string(start_ms) + "}";
}

void run_preview(benchmark::State& state, const fs::path& path, std::uint64_t start_ms) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = host().call("get_preview_audio", preview_args(path, start_ms));
  state.counters["answer_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

// The real three-stem folder (about 2 MiB of Ogg).
void BM_FirstAudio_FolderSong_Real(benchmark::State& state) {
  run_preview(state, testing::fixture_path("song_folders/dk15-Pony Canyon - Boxxle"), 30000);
}

// Six stems of 6 MiB each, the size of a full band song's stems.
void BM_FirstAudio_FolderSong_SixStems(benchmark::State& state) {
  static testing::TempDir dir;
  static bool made = false;
  if (!made) {
    std::mt19937 rng(1);
    std::string bytes(6 << 20, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    for (const char* stem : {"song", "guitar", "bass", "drums", "vocals", "keys"}) {
      dir.write(std::string(stem) + ".ogg", bytes);
    }
    made = true;
  }
  run_preview(state, dir.path(), 30000);
}

// A 300 MB container: 4 MiB of audio beside a video that is a hole in the file; only the audio
// and the index should be read.
void BM_FirstAudio_SngWithVideo(benchmark::State& state) {
  static testing::TempDir dir;
  static fs::path path;
  if (path.empty()) {
    std::mt19937 rng(3);
    testing::SngSpec spec;
    std::string audio(4 << 20, '\0');
    for (auto& b : audio) b = static_cast<char>(rng());
    spec.files = {{"notes.chart", "[Song]\n{\n}\n"}, {"song.ogg", audio}};
    path = dir / "video.sng";
    testing::write_sparse_sng(path, spec, {{"video.webm", (300u << 20) - (4u << 20)}});
  }
  std::uint64_t read = 0;
  for (auto _ : state) {
    const auto before = testing::process_reads().asked;
    benchmark::DoNotOptimize(host().call("get_preview_audio", preview_args(path, 30000)));
    read = testing::process_reads().asked - before;
  }
  state.counters["container_MiB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
  state.counters["read_MiB"] = static_cast<double>(read) / (1 << 20);
}

// A package holding the real Rock Band export of a song (MOGG version 10, about 2 MiB).
void BM_FirstAudio_PackageSong(benchmark::State& state) {
  static testing::TempDir dir;
  static fs::path path;
  if (path.empty()) {
    auto mogg = testing::read_file(
        testing::fixture_path("song_folders/dk15-Pony Canyon - Boxxle/RBN/boxxle.mogg"));
    auto dta = testing::read_file(
        testing::fixture_path("song_folders/dk15-Pony Canyon - Boxxle/RBN/songs.dta"));
    path = dir.write("boxxle_pkg",
                     testing::build_plain_stfs({{"songs.dta", dta}, {"boxxle.mogg", mogg}}));
  }
  run_preview(state, path, static_cast<std::uint64_t>(state.range(0)));
}

void BM_AlbumArt_PackageTexture(benchmark::State& state) {
  static testing::TempDir dir;
  static fs::path path;
  if (path.empty()) {
    auto texture =
        testing::read_file(testing::fixture_path("textures/lego-couldyoubeloved_keep.png_xbox"));
    path = dir.write(
        "art_pkg", testing::build_plain_stfs({{"songs.dta", "(x)"}, {"x_keep.png_xbox", texture}}));
  }
  std::string args = R"({"path":")" + path.string() + R"(","artPath":"x_keep.png_xbox"})";
  for (auto _ : state) benchmark::DoNotOptimize(host().call("get_album_art", args));
}

// The largest texture the art call accepts: 4096 x 4096 DXT1 of noise, decoded and encoded.
void BM_AlbumArt_LargestTexture(benchmark::State& state) {
  std::string texture(32, '\0');
  texture[0] = 1;
  texture[1] = 4;
  texture[8] = 0x10;   // width 4096
  texture[10] = 0x10;  // height 4096
  std::mt19937 rng(7);
  std::string blocks(1024 * 1024 * 8, '\0');
  for (auto& b : blocks) b = static_cast<char>(rng() & 0x0f);  // smooth-ish colours
  texture += blocks;
  std::size_t size = 0;
  for (auto _ : state) size = texture_album_art(texture, "big.png_xbox").value_or("").size();
  state.counters["url_MiB"] = static_cast<double>(size) / (1 << 20);
}

BENCHMARK(BM_AlbumArt_LargestTexture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstAudio_FolderSong_Real)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstAudio_FolderSong_SixStems)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstAudio_SngWithVideo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstAudio_PackageSong)
    ->Arg(0)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AlbumArt_PackageTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarravel::library

BENCHMARK_MAIN();
