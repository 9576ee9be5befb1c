// Writes a synthetic library shaped like a real one:
//   bench_library_gen OUTDIR [folders=20000] [sngs=2000] [packages=200]
// Song folders hold song.ini, a ~100 KB notes.chart, album.png and sparse stems (their sizes are
// real, their blocks are not on disk). .sng files carry a chart, album art and two to five
// stems of 3-12 MB each, one in twenty a 100 MB video: the audio and video are holes in the
// file, as they are never read by a scan. Packages carry songs.dta and per song a MIDI file, a
// texture and a 20-45 MB MOGG (a hole too): three in four hold one song, the rest 10-15.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include "support/builders.h"

namespace fs = std::filesystem;
namespace t = tarravel::testing;

namespace {

// Builds chart text with a fixed [Song] and [SyncTrack] header and one [ExpertSingle] section,
// then adds note lines until the text reaches target, so it ends at most one note line plus the
// closing brace past target.
std::string make_chart(std::mt19937_64& rng, std::size_t target, const std::string& name) {
  std::string out =
      "[Song]\n{\n  Name = \"" + name +
      "\"\n  Artist = \"Bench Band\"\n  Charter = \"gen\"\n"
      "  Resolution = 192\n}\n[SyncTrack]\n{\n  0 = TS 4\n  0 = B 120000\n}\n[ExpertSingle]\n{\n";
  std::uint64_t tick = 0;
  while (out.size() < target) {
    // Each note moves the tick forward by 48 to 239, so ticks strictly increase from the first
    // note.
    tick += 48 + rng() % 192;
    // Each note line draws a lane of 0 to 4 and a sustain of 0, 48, 96 or 144 ticks.
    out += "  " + std::to_string(tick) + " = N " + std::to_string(rng() % 5) + " " +
           std::to_string((rng() % 4) * 48) + "\n";
  }
  out += "}\n";
  return out;
}

// Writes a four-byte "OggS" header, then extends the file to the full size with resize_file, so
// the rest reads as zero bytes.
void sparse_file(const fs::path& path, std::uintmax_t size) {
  t::write_file(path, "OggS");
  fs::resize_file(path, size);
}

constexpr const char* kUsage =
    "usage: bench_library_gen OUTDIR [folders=20000] [sngs=2000] [packages=200]\n"
    "Writes song folders, .sng files and packages under OUTDIR (audio as sparse holes).\n";

// A count argument: decimal digits only.
std::optional<int> parse_count(const char* text) {
  int value = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  // Rejects an empty argument, trailing text after the digits, values that overflow int, and a
  // leading minus that from_chars accepts.
  if (ec != std::errc() || ptr != end || ptr == text || value < 0) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is checked across every argument before the count check, so "--help" prints usage and
  // succeeds even when too many arguments are given.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return 0;
    }
  }
  // Accepts OUTDIR plus at most three counts.
  if (argc < 2 || argc > 5) {
    std::cerr << kUsage;
    return 2;
  }
  fs::path out = argv[1];
  int counts[3] = {20000, 2000, 200};
  for (int i = 2; i < argc; ++i) {
    auto count = parse_count(argv[i]);
    if (!count) {
      std::cerr << "bench_library_gen: not a count: " << argv[i] << "\n" << kUsage;
      return 2;
    }
    // argv[2], argv[3] and argv[4] map to folders, sngs and packages in that order, so a later
    // count cannot be given without the earlier ones.
    counts[i - 2] = *count;
  }
  const auto [folders, sngs, packages] = counts;
  // A fixed seed gives the same library for the same counts, but every draw comes from one stream,
  // so changing the folder count also changes the .sng files and packages.
  std::mt19937_64 rng(42);
  std::uint64_t songs = 0;

  for (int i = 0; i < folders; ++i) {
    // Folders spread over 500 artist directories; for example, i = 1234 goes to "Artist 234/Song
    // 1234".
    auto dir =
        out / "folders" / ("Artist " + std::to_string(i % 500)) / ("Song " + std::to_string(i));
    auto name = "Song " + std::to_string(i);
    t::write_file(dir / "song.ini",
                  "[song]\nname = " + name + "\nartist = Artist " + std::to_string(i % 500) +
                      "\nalbum = Album\ngenre = Rock\nyear = 2001\ncharter = gen\n"
                      "diff_guitar = 3\ndiff_bass = 2\nsong_length = 201000\n"
                      "preview_start_time = 30000\n");
    // The chart target is 90000 to 109999 bytes.
    t::write_file(dir / "notes.chart", make_chart(rng, 90000 + rng() % 20000, name));
    t::write_file(dir / "album.png", std::string(2048, 'p'));
    sparse_file(dir / "song.ogg", 3'000'000);
    sparse_file(dir / "guitar.ogg", 2'500'000);
    // Only every third folder (i = 0, 3, 6, ...) gets a drums stem.
    if (i % 3 == 0) sparse_file(dir / "drums.ogg", 2'000'000);
    ++songs;
  }

  std::uint64_t sng_bytes = 0;
  for (int i = 0; i < sngs; ++i) {
    t::SngSpec spec;
    auto name = "Packed " + std::to_string(i);
    spec.metadata = {
        {"name", name}, {"artist", "Sng Band"}, {"diff_guitar", "4"}, {"song_length", "180000"}};
    spec.files = {{"notes.chart", make_chart(rng, 90000 + rng() % 20000, name)},
                  {"album.png", std::string(2048, 'p')}};
    std::vector<std::pair<std::string, std::uint64_t>> holes;
    // Two to five stems; kStems holds five names, so k stays in range.
    const int stems = 2 + static_cast<int>(rng() % 4);
    for (int k = 0; k < stems; ++k) {
      static constexpr const char* kStems[] = {"song", "guitar", "bass", "drums", "vocals"};
      // Stem sizes run from 3,000,000 to 12,000,000 bytes inclusive.
      holes.push_back({std::string(kStems[k]) + ".ogg", 3'000'000 + rng() % 9'000'001});
    }
    // Folders with i = 0, 20, 40, ... get the 100 MB video.
    if (i % 20 == 0) holes.push_back({"video.webm", 100'000'000});
    auto path = out / "sng" / (name + ".sng");
    t::write_sparse_sng(path, spec, holes);
    // file_size is the apparent size, so the sparse stems and video count toward the total.
    sng_bytes += fs::file_size(path);
    ++songs;
  }

  std::uint64_t package_bytes = 0;
  for (int p = 0; p < packages; ++p) {
    // Every fourth package (p % 4 == 3) holds 10 to 15 songs; the rest hold one.
    int count = p % 4 == 3 ? 10 + static_cast<int>(rng() % 6) : 1;
    t::StfsSpec spec;
    std::vector<std::pair<std::string, std::uint32_t>> moggs;
    std::string dta;
    for (int s = 0; s < count; ++s) {
      // A key such as "p7s3" is unique per package and song, and it names the song's directory and
      // files.
      auto key = "p" + std::to_string(p) + "s" + std::to_string(s);
      dta += "(" + key + " (name \"Pack Song " + key +
             "\") (artist \"Pack Band\") (genre pop_rock)\n"
             " (song (name songs/" +
             key + "/" + key +
             ") (vocal_parts 2))\n"
             " (rank (guitar 250) (bass 300) (drum 200) (vocals 180) (band 250))\n"
             " (year_released 1995) (song_length 200000))\n";
      std::string midi =
          "MThd" + std::string(30000 + rng() % 10000, static_cast<char>('a' + s % 26));
      midi += key;
      spec.files.push_back({"songs/" + key + "/" + key + ".mid", midi});
      spec.files.push_back(
          {"songs/" + key + "/gen/" + key + "_keep.png_xbox", std::string(4096, 't')});
      // MOGG sizes run from 20,000,000 to 45,000,000 bytes.
      moggs.push_back({"songs/" + key + "/" + key + ".mogg",
                       static_cast<std::uint32_t>(20'000'000 + rng() % 25'000'001)});
    }
    dta += ";Song authored by Bench\n";
    // songs.dta gathers every song's entry, so it can only be added once the loop ends; it is
    // inserted as the first file.
    spec.files.insert(spec.files.begin(), {"songs/songs.dta", dta});
    auto path = out / "packages" / ("pack" + std::to_string(p));
    t::write_sparse_stfs(path, spec, moggs);
    package_bytes += fs::file_size(path);
    songs += static_cast<std::uint64_t>(count);
  }
  // Dividing by 1048576 truncates to whole MiB.
  std::cout << "wrote " << songs << " songs under " << out << " (.sng files " << sng_bytes / 1048576
            << " MiB, packages " << package_bytes / 1048576 << " MiB, their audio sparse)\n";
  return 0;
}
