// The library store at 50,000 songs beside floors measured in the same run on the same bytes:
//   load_app_state       vs read + RapidJSON in-situ DOM parse with UTF-8 validation
//   save_library_file    vs RapidJSON pretty writer of the same document + write + fsync
//   get_cached_songs     vs RapidJSON compact writer of the same document
// Each run times the project and then its floor; medians, spreads and ratios are printed.
//   bench_core_store [SONGS | LIBRARY.json] [runs=7]
// A file argument (a library.json written by a scan) is used as the store instead of a
// generated library.
#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/dispatcher.h"

using namespace tarravel::core;

namespace {

// A random length in [min_len, max_len], each character drawn from the 53 letters and the space;
// the -2 keeps the terminating NUL out of the range.
std::string pick(std::mt19937& rng, std::size_t min_len, std::size_t max_len) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uniform_int_distribution<std::size_t> len(min_len, max_len);
  std::uniform_int_distribution<std::size_t> ch(0, sizeof kLetters - 2);
  std::string s(len(rng), ' ');
  for (auto& c : s) c = kLetters[ch(rng)];
  return s;
}

// Each digit takes the low four bits of one draw from the generator.
std::string hex(std::mt19937& rng, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(n, '0');
  for (auto& c : s) c = kHex[rng() & 15];
  return s;
}

// Songs shaped like a real scan: long paths, a full set of parts and stems.
std::vector<Song> make_library(std::size_t count) {
  // The fixed seed makes every run build the same library, and so the same store bytes.
  std::mt19937 rng(42);
  std::vector<Song> songs(count);
  const char* parts[] = {"bass", "drums",  "guitar", "guitarghl",
                         "keys", "rhythm", "vocals", "band"};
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
    // Each part gets a difficulty from -1 to 5.
    for (const char* p : parts) s.difficulties[p] = static_cast<std::int32_t>(rng() % 7) - 1;
    s.format = static_cast<SongFormat>(rng() % 3);
    // Only Sng songs are marked packed, and only those get an art_path.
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

using Clock = std::chrono::steady_clock;

// `work` may hand back what it built so that freeing it stays outside the timing.
double time_ms(const std::function<std::shared_ptr<void>()>& work) {
  auto start = Clock::now();
  // The result is held until the clock has stopped, so its destruction is not timed.
  auto keep = work();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  keep.reset();
  return ms;
}

struct Row {
  const char* label;
  std::function<std::shared_ptr<void>()> project;
  std::function<std::shared_ptr<void>()> floor;
  const char* floor_label;
  std::vector<double> project_ms, floor_ms;
};

struct Spread {
  double median, min, max;
};

// Expects at least one value; with an even count the median is the upper middle one, so four
// values give index 2.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The plain read: one exact-size buffer (with room for the in-situ terminator).
std::shared_ptr<std::string> plain_read(const std::filesystem::path& file) {
  // One byte more than the file, so the loop reads until read returns 0; the string then shrinks
  // to the bytes read and keeps its own NUL after the last one, which the in-situ parse needs.
  auto bytes = std::make_shared<std::string>();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Any failure here or in the write below aborts, since a partial floor would make the ratio
  // meaningless.
  if (fd < 0) std::abort();
  bytes->resize(std::filesystem::file_size(file) + 1);
  std::size_t used = 0;
  for (;;) {
    auto n = ::read(fd, bytes->data() + used, bytes->size() - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes->resize(used);
  return bytes;
}

void plain_write_fsync(const std::filesystem::path& file, const char* data, std::size_t size) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  // Loops over short writes until every byte is written.
  while (size > 0) {
    auto n = ::write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) std::abort();
}

long rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmRSS is given in kB; dividing by 1024 gives MiB, and -1 means the line was not found.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10) / 1024;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source = argc > 1 ? argv[1] : "50000";
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  // The process id keeps concurrent runs in separate folders.
  auto root = std::filesystem::temp_directory_path() /
              ("tarravel-bench-core-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);

  auto loaded = load_app_state(root);
  if (!loaded) return 1;
  Runtime runtime;
  NullEventSink events;
  Dispatcher dispatcher(runtime, events, ServiceConfig{});
  // The dispatcher owns the state from here on; the saves and commands below all act on that
  // instance.
  dispatcher.set_state(std::move(*loaded));
  register_state_commands(dispatcher);
  AppState& state = *dispatcher.state();
  if (std::filesystem::is_regular_file(source)) {
    auto songs = parse_song_list_document(read_file(source));
    if (!songs) {
      std::fprintf(stderr, "%s: %s\n", source.c_str(), songs.error().c_str());
      return 1;
    }
    state.library_songs.replace(std::move(*songs));
  } else {
    state.library_songs.replace(make_library(std::strtoul(source.c_str(), nullptr, 10)));
  }
  const std::size_t count = state.library_songs.copy().size();
  // Saved once before timing, so library.json exists for the load row and for the floors'
  // document.
  if (!save_library_file(state)) std::abort();
  const auto file = state.data_dir / "library.json";
  const std::string bytes = read_file(file);

  // The floors' document, parsed once.
  rapidjson::Document document;
  // Parsed with Parse rather than in situ, so `bytes` stays intact; the two writer floors reuse
  // this document in every run, and its size must equal the song count.
  document.Parse<rapidjson::kParseValidateEncodingFlag>(bytes.data(), bytes.size());
  if (document.HasParseError() || document.Size() != count) std::abort();
  const auto floor_file = root / "floor.json";

  std::size_t answer_size = 0, floor_answer_size = 0;
  std::vector<Row> rows;
  rows.push_back({"load_app_state (read + parse)",
                  [&]() -> std::shared_ptr<void> {
                    auto fresh = load_app_state(root);
                    if (!fresh) std::abort();
                    // Kept as a shared_ptr so the loaded state is freed after the clock stops.
                    std::shared_ptr<AppState> kept(std::move(*fresh));
                    if (kept->library_songs.read([](const auto& s) { return s.size(); }) != count)
                      std::abort();
                    return kept;
                  },
                  [&]() -> std::shared_ptr<void> {
                    auto text = plain_read(file);
                    auto doc = std::make_shared<rapidjson::Document>();
                    doc->ParseInsitu<rapidjson::kParseValidateEncodingFlag>(text->data());
                    if (doc->HasParseError() || doc->Size() != count) std::abort();
                    // The buffer is kept alongside the document because in-situ strings point into
                    // it.
                    return std::make_shared<std::pair<decltype(text), decltype(doc)>>(text, doc);
                  },
                  "read + in-situ DOM parse, UTF-8 validated",
                  {},
                  {}});
  rows.push_back({"save_library_file",
                  [&]() -> std::shared_ptr<void> {
                    if (!save_library_file(state)) std::abort();
                    // Nothing is built here, so there is nothing to free.
                    return nullptr;
                  },
                  [&]() -> std::shared_ptr<void> {
                    auto out = std::make_shared<rapidjson::StringBuffer>();
                    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(*out);
                    writer.SetIndent(' ', 2);
                    document.Accept(writer);
                    plain_write_fsync(floor_file, out->GetString(), out->GetSize());
                    return out;
                  },
                  "pretty writer + write + fsync",
                  {},
                  {}});
  rows.push_back({"get_cached_songs answer",
                  [&]() -> std::shared_ptr<void> {
                    auto kept = std::make_shared<std::string>();
                    CommandCall call;
                    call.name = "get_cached_songs";
                    // Records the answer's length for the header line and keeps the answer so it
                    // is freed outside the timing.
                    call.respond = [&](bool ok, std::string json) {
                      if (!ok) std::abort();
                      answer_size = json.size();
                      *kept = std::move(json);
                    };
                    dispatcher.dispatch_command(std::move(call));
                    return kept;
                  },
                  [&]() -> std::shared_ptr<void> {
                    auto out = std::make_shared<rapidjson::StringBuffer>();
                    rapidjson::Writer<rapidjson::StringBuffer> writer(*out);
                    document.Accept(writer);
                    // Recorded to print beside the project's answer size.
                    floor_answer_size = out->GetSize();
                    return out;
                  },
                  "compact writer",
                  {},
                  {}});

  // Each run times every row's project and then its floor, in row order, so both sides of a row
  // meet similar cache state.
  for (int r = 0; r < runs; ++r) {
    for (auto& row : rows) {
      row.project_ms.push_back(time_ms(row.project));
      row.floor_ms.push_back(time_ms(row.floor));
    }
  }

  std::printf(
      "songs %zu, library.json %.1f MB, get_cached_songs answer %.1f MB (floor's %.1f MB), "
      "%d runs, RSS %ld MiB\n",
      count, bytes.size() / 1e6, answer_size / 1e6, floor_answer_size / 1e6, runs, rss_mib());
  for (const auto& row : rows) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < row.project_ms.size(); ++i) {
      // The per-run ratios give only the printed spread; the headline ratio divides the two
      // medians.
      ratios.push_back(row.project_ms[i] / row.floor_ms[i]);
    }
    auto p = spread(row.project_ms), f = spread(row.floor_ms), q = spread(ratios);
    std::printf(
        "%-30s %7.1f ms (%.1f-%.1f)  floor %7.1f ms (%.1f-%.1f)  ratio %.2fx (per run "
        "%.2f-%.2f)  [floor: %s]\n",
        row.label, p.median, p.min, p.max, f.median, f.min, f.max, p.median / f.median, q.min,
        q.max, row.floor_label);
  }

  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing at exit.
  std::filesystem::remove_all(root, ec);
  return 0;
}
