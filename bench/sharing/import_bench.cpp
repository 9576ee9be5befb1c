// Setlist import of a large package: a 1.5 GiB .setlistx of carried song folders (each a nested
// zip with a large audio file), written in a moment as stored entries over sparse zeros. The
// import runs in a child process of its own so that its peak resident memory is its own, side
// by side with `unzip -q` of the same package, round after round, with the ratio.
//
//   sharing_import_bench [MiB] [rounds]     (default 1536 MiB, 3 rounds after one warm-up)
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/child_measure.h"
#include "common/spawn_quiet.h"
#include "core/app_state.h"
#include "core/event_sink.h"
#include "sharing/setlist_import.h"

namespace fs = std::filesystem;
using namespace tarravel;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;
// Audio bytes carried by each song; the song count is the requested MiB divided by this, so the
// default 1536 MiB gives 12 songs.
constexpr std::uint64_t kSongMiB = 128;

// A piece of a stored zip: bytes as given, or a run of zeros left as a hole in the file.
struct Piece {
  // Read only when zeros is 0; a piece with a nonzero zeros count is a hole of that length, and
  // its bytes are ignored.
  std::string bytes;
  std::uint64_t zeros = 0;
  std::uint64_t size() const { return zeros != 0 ? zeros : bytes.size(); }
};
using Pieces = std::vector<Piece>;

// Computes the CRC-32 in file order, feeding holes from one shared 1 MiB zero block in chunks; a
// 128 MiB hole takes 128 calls, no buffer of its size is built, and each length fits crc32's uInt.
std::uint32_t crc_of(const Pieces& pieces) {
  static const std::string block(kMiB, '\0');
  uLong crc = crc32(0, nullptr, 0);
  for (const auto& p : pieces) {
    if (p.zeros == 0) {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(p.bytes.data()),
                  static_cast<uInt>(p.bytes.size()));
      continue;
    }
    for (std::uint64_t left = p.zeros; left > 0;) {
      const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, block.size()));
      crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), n);
      left -= n;
    }
  }
  return static_cast<std::uint32_t>(crc);
}

std::uint64_t size_of(const Pieces& pieces) {
  std::uint64_t total = 0;
  for (const auto& p : pieces) total += p.size();
  return total;
}

// Appends the low `bytes` bytes of value, least significant first; higher bits are dropped.
void le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A zip of stored entries (no zip64: every size and offset stays below 4 GiB).
Pieces stored_zip(const std::vector<std::pair<std::string, Pieces>>& entries) {
  // Each entry becomes a local header piece followed by its own pieces unchanged, so holes stay
  // holes; central records collect in `central`, and `offset` tracks where the next local header
  // starts.
  Pieces out;
  std::string central;
  std::uint64_t offset = 0;
  for (const auto& [name, data] : entries) {
    const std::uint32_t crc = crc_of(data);
    const std::uint64_t size = size_of(data);
    // Local header: version 10, no flags, method 0 (stored), time, date, CRC, the same size twice
    // since nothing is compressed, name length and no extra field: 30 bytes before the name.
    std::string local = "PK\x03\x04";
    le(local, 10, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0x21, 2);
    le(local, crc, 4), le(local, size, 4), le(local, size, 4);
    le(local, name.size(), 2), le(local, 0, 2);
    local += name;
    std::string record = "PK\x01\x02";
    le(record, 0x031E, 2), le(record, 10, 2), le(record, 0, 2), le(record, 0, 2), le(record, 0, 2);
    le(record, 0x21, 2), le(record, crc, 4), le(record, size, 4), le(record, size, 4);
    le(record, name.size(), 2), le(record, 0, 2), le(record, 0, 2), le(record, 0, 2);
    le(record, 0, 2), le(record, 0100644u << 16, 4), le(record, offset, 4);
    record += name;
    central += record;
    // A 15-byte name with 100 data bytes moves offset by 30 + 15 + 100 = 145; after the last entry
    // it is where the central directory starts.
    offset += local.size() + size;
    out.push_back({local, 0});
    out.insert(out.end(), data.begin(), data.end());
  }
  std::string end = "PK\x05\x06";
  le(end, 0, 2), le(end, 0, 2), le(end, entries.size(), 2), le(end, entries.size(), 2);
  le(end, central.size(), 4), le(end, offset, 4), le(end, 0, 2);
  out.push_back({central + end, 0});
  return out;
}

// Writes only the byte pieces, each with pwrite at its running offset, so zero pieces become
// holes; a failed or short write marks failure, but later pieces are still written.
bool write_sparse(const fs::path& path, const Pieces& pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::uint64_t at = 0;
  bool ok = true;
  for (const auto& p : pieces) {
    if (p.zeros == 0 && ::pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(at)) !=
                            static_cast<ssize_t>(p.bytes.size())) {
      ok = false;
    }
    at += p.size();
  }
  // Sets the final length so a run of zeros at the end of the file still counts toward its size.
  if (::ftruncate(fd, static_cast<off_t>(at)) != 0) ok = false;
  return ::close(fd) == 0 && ok;
}

// Quotes without escaping, which is enough for the names built here: letters, digits, spaces,
// slashes and dots.
std::string json_text(const std::string& text) { return "\"" + text + "\""; }

// `songs` carried song folders of kSongMiB each, and the manifest that lists them.
Pieces make_package(int songs) {
  // Each song is a stored zip of an ini, an empty chart and a kSongMiB audio hole, nested whole as
  // songs/<i>.zip in the outer stored zip, so the package stays sparse throughout.
  std::vector<std::pair<std::string, Pieces>> entries;
  std::string list;
  for (int i = 0; i < songs; ++i) {
    const std::string folder = "Song " + std::to_string(i) + "/";
    Pieces bundle = stored_zip({
        {folder + "song.ini", {{"[song]\nname = Song " + std::to_string(i) + "\n", 0}}},
        {folder + "notes.chart", {{"[Song]\n{\n}\n", 0}}},
        {folder + "song.ogg", {{"", kSongMiB * kMiB}}},
    });
    const std::string entry = "songs/" + std::to_string(i) + ".zip";
    entries.emplace_back(entry, std::move(bundle));
    if (i > 0) list += ",";
    list += "{\"name\":" + json_text("Song " + std::to_string(i)) +
            ",\"artist\":\"\",\"album\":\"\",\"charter\":\"\",\"hash\":\"\",\"bundle\":" +
            json_text(entry) + ",\"fileName\":" + json_text("Song " + std::to_string(i)) + "}";
  }
  entries.emplace_back("setlist.json",
                       Pieces{{"{\"version\":1,\"name\":\"Bench\",\"songs\":[" + list + "]}", 0}});
  return stored_zip(entries);
}

// Sorts a copy and takes the upper middle for an even count, so {3, 1, 2, 4} gives 3; callers pass
// only non-empty vectors.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1536;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // At least one song: 100 MiB divides to 0 and is raised to 1; the file ends a little larger than
  // songs times 128 MiB because of headers and the manifest.
  const int songs = static_cast<int>(std::max<std::uint64_t>(1, mib / kSongMiB));
  char pattern[] = "/tmp/tarravel-import-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path package = root / "big.setlistx";
  const double made_at = bench::now();
  if (!write_sparse(package, make_package(songs))) {
    std::printf("could not write the package\n");
    return 1;
  }
  std::printf("import of a package of %d songs, %.1f MiB (made in %.1f s)\n", songs,
              static_cast<double>(fs::file_size(package)) / kMiB, bench::now() - made_at);

  std::vector<double> imports, unzips, ratios;
  long peak = 0;
  // Runs rounds + 1 passes; pass 0 is the warm-up, printed but not counted.
  for (int round = 0; round <= rounds; ++round) {
    const fs::path lib = root / "lib";
    const fs::path out = root / "unzipped";
    // Both output folders are emptied each round, so neither side finds files from the round
    // before.
    fs::remove_all(lib);
    fs::remove_all(out);
    fs::create_directories(out);
    // The import state and its data folder are built inside the child, which reports 0 only when
    // import_setlist succeeded with no missing song.
    bench::Measure imported = bench::in_child([&] {
      core::AppState state;
      state.data_dir = root / "data";
      fs::create_directories(state.data_dir);
      core::ServiceConfig services;
      services.connect_to = {"::127.0.0.1:9"};
      core::NullEventSink events;
      auto result =
          sharing::import_setlist(state, events, services, package.string(), lib.string());
      return result && result->missing == 0 ? 0 : 1;
    });
    const double started = bench::now();
    const pid_t pid =
        bench::spawn_quiet({"unzip", "-q", package.string(), "-d", out.string()}, root.c_str());
    bench::Measure unzipped = bench::wait_child(pid, started);
    // A round where either side failed is printed and dropped, the warm-up included.
    if (imported.status != 0 || unzipped.status != 0) {
      std::printf("round %d failed (import status %d, unzip status %d)\n", round, imported.status,
                  unzipped.status);
      continue;
    }
    const double ratio = imported.seconds / unzipped.seconds;
    std::printf(
        "%-9s import_setlist %7.3f s peak %6ld MiB   unzip -q %7.3f s peak %6ld MiB   "
        "ratio %5.2f\n",
        round == 0 ? "warm-up" : ("round " + std::to_string(round)).c_str(), imported.seconds,
        imported.peak_kib / 1024, unzipped.seconds, unzipped.peak_kib / 1024, ratio);
    if (round == 0) continue;
    imports.push_back(imported.seconds);
    unzips.push_back(unzipped.seconds);
    ratios.push_back(ratio);
    // Peak is the largest over counted rounds, kept in KiB and shown in MiB.
    peak = std::max(peak, imported.peak_kib);
  }
  if (!ratios.empty()) {
    std::printf(
        "%-9s import_setlist %7.3f s   unzip -q %7.3f s   ratio %5.2f (median of %zu)  "
        "peak %ld MiB (limit 400)\n",
        "median", median(imports), median(unzips), median(ratios), ratios.size(), peak / 1024);
  }
  fs::remove_all(root);
  // Exit status is 0 only while the peak stays below 400 MiB, the limit printed above; 409600 KiB
  // is exactly 400 and fails.
  return peak / 1024 < 400 ? 0 : 1;
}
