// Times the library store at 50,000 songs: load, save and the get_cached_songs answer, against a
// plain in-situ RapidJSON parse of the same bytes. Prints medians and ratios.
//   bench_core_store [songs] [runs]
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <future>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/app_state.h"
#include "core/dispatcher.h"

using namespace tarravel::core;

namespace {

std::string pick(std::mt19937& rng, std::size_t min_len, std::size_t max_len) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uniform_int_distribution<std::size_t> len(min_len, max_len);
  std::uniform_int_distribution<std::size_t> ch(0, sizeof kLetters - 2);
  std::string s(len(rng), ' ');
  for (auto& c : s) c = kLetters[ch(rng)];
  return s;
}

std::string hex(std::mt19937& rng, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(n, '0');
  for (auto& c : s) c = kHex[rng() & 15];
  return s;
}

// Songs shaped like a real scan: long paths, a full set of parts and stems.
std::vector<Song> make_library(std::size_t count) {
  std::mt19937 rng(42);
  std::vector<Song> songs(count);
  const char* parts[] = {"bass", "drums", "guitar", "guitarghl", "keys", "rhythm", "vocals", "band"};
  for (std::size_t i = 0; i < count; ++i) {
    Song& s = songs[i];
    s.artist = pick(rng, 6, 24);
    s.name = pick(rng, 6, 32);
    s.path = "/home/player/Clone Hero/Songs/" + s.artist + " - " + s.name + " (" +
             std::to_string(i) + ")";
    s.id = s.path;
    s.hash = hex(rng, 32);
    s.hash_sha1 = hex(rng, 40);
    s.album = pick(rng, 4, 28);
    s.genre = pick(rng, 4, 12);
    s.year = std::to_string(1960 + rng() % 64);
    s.charter = pick(rng, 3, 16);
    s.song_length_ms = 120000 + rng() % 300000;
    s.preview_start_ms = rng() % 60000;
    for (const char* p : parts) s.difficulties[p] = static_cast<std::int32_t>(rng() % 7) - 1;
    s.format = static_cast<SongFormat>(rng() % 3);
    s.packed = s.format == SongFormat::Sng;
    s.has_album_art = rng() % 4 != 0;
    if (s.packed) s.art_path = "album.jpg";
    s.stems = {"song", "guitar", "bass", "drums", "vocals"};
    s.size_bytes = 5'000'000 + rng() % 40'000'000;
    s.modified = 1'600'000'000 + rng() % 100'000'000;
    s.source = "/home/player/Clone Hero/Songs";
    s.icon = pick(rng, 3, 10);
  }
  return songs;
}

// `work` may hand back what it built so that freeing it stays outside the timing.
double median_ms(int runs, const std::function<std::shared_ptr<void>()>& work) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    auto keep = work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    keep.reset();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50'000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  auto root = std::filesystem::temp_directory_path() /
              ("tarravel-bench-core-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);

  auto loaded = load_app_state(root);
  if (!loaded) return 1;
  Runtime runtime;
  NullEventSink events;
  Dispatcher dispatcher(runtime, events, ServiceConfig{});
  dispatcher.set_state(std::move(*loaded));
  register_state_commands(dispatcher);
  AppState& state = *dispatcher.state();
  state.library_songs.replace(make_library(count));

  double save = median_ms(runs, [&] {
    if (!save_library_file(state)) std::abort();
    return nullptr;
  });
  const auto file = state.data_dir / "library.json";
  const std::string bytes = read_file(file);
  // The parts of a save: the copy under the lock, the store text, the file write.
  double copy_ms = median_ms(runs, [&] {
    return std::make_shared<std::vector<Song>>(state.library_songs.copy());
  });
  const auto snapshot = state.library_songs.copy();
  double serialize = median_ms(runs, [&] {
    return std::make_shared<std::string>(pretty_song_list(snapshot));
  });
  double write = median_ms(runs, [&] {
    if (!write_file_atomically(file, bytes)) std::abort();
    return nullptr;
  });

  double load = median_ms(runs, [&] {
    auto fresh = load_app_state(root);
    if (!fresh) std::abort();
    std::shared_ptr<AppState> kept(std::move(*fresh));
    if (kept->library_songs.with([](auto& songs) { return songs.size(); }) != count) std::abort();
    return kept;
  });
  double parse_only = median_ms(runs, [&] {
    auto songs = parse_song_list_document(bytes);
    if (!songs || songs->size() != count) std::abort();
    return std::make_shared<std::vector<Song>>(std::move(*songs));
  });
  // The plain parses work on a copy of the file, as the store load does.
  double plain = median_ms(runs, [&] {
    auto copy = std::make_shared<std::string>(bytes);
    auto doc = std::make_shared<rapidjson::Document>();
    doc->ParseInsitu(copy->data());
    if (doc->HasParseError() || doc->Size() != count) std::abort();
    return std::make_shared<std::pair<decltype(copy), decltype(doc)>>(copy, doc);
  });
  double plain_validated = median_ms(runs, [&] {
    auto copy = std::make_shared<std::string>(bytes);
    auto doc = std::make_shared<rapidjson::Document>();
    doc->ParseInsitu<rapidjson::kParseValidateEncodingFlag>(copy->data());
    if (doc->HasParseError() || doc->Size() != count) std::abort();
    return std::make_shared<std::pair<decltype(copy), decltype(doc)>>(copy, doc);
  });
  std::size_t answer_size = 0;
  double answer = median_ms(runs, [&] {
    CommandCall call;
    call.name = "get_cached_songs";
    call.respond = [&](bool ok, std::string json) {
      if (!ok) std::abort();
      answer_size = json.size();
    };
    dispatcher.dispatch_command(std::move(call));
    return nullptr;
  });

  std::printf("songs %zu, library.json %.1f MB, get_cached_songs answer %.1f MB, median of %d\n",
              count, bytes.size() / 1e6, answer_size / 1e6, runs);
  std::printf("plain RapidJSON in-situ parse        %8.1f ms\n", plain);
  std::printf("plain parse with UTF-8 validation    %8.1f ms  (%.2fx plain)\n", plain_validated,
              plain_validated / plain);
  std::printf("parse_song_list_document             %8.1f ms  (%.2fx plain)\n", parse_only,
              parse_only / plain);
  std::printf("load_app_state (read + parse)        %8.1f ms  (%.2fx plain)\n", load, load / plain);
  std::printf("save_library_file (copy+write+fsync) %8.1f ms  (%.2fx plain)\n", save, save / plain);
  std::printf("  of which: copy %.1f ms, store text %.1f ms, write+fsync+rename %.1f ms\n", copy_ms,
              serialize, write);
  std::printf("get_cached_songs answer              %8.1f ms  (%.2fx plain)\n", answer,
              answer / plain);

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
