// Writes a synthetic library shaped like a real one:
//   bench_library_gen OUTDIR [folders=20000] [sngs=2000] [packages=200]
// Song folders hold song.ini, a ~100 KB notes.chart, album.png and sparse stems (their sizes are
// real, their blocks are not on disk); .sng files carry a chart and small stems; packages carry
// 10-50 songs with a songs.dta and a MIDI file each.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "support/builders.h"

namespace fs = std::filesystem;
namespace t = tarravel::testing;

namespace {

std::string make_chart(std::mt19937_64& rng, std::size_t target, const std::string& name) {
  std::string out =
      "[Song]\n{\n  Name = \"" + name +
      "\"\n  Artist = \"Bench Band\"\n  Charter = \"gen\"\n"
      "  Resolution = 192\n}\n[SyncTrack]\n{\n  0 = TS 4\n  0 = B 120000\n}\n[ExpertSingle]\n{\n";
  std::uint64_t tick = 0;
  while (out.size() < target) {
    tick += 48 + rng() % 192;
    out += "  " + std::to_string(tick) + " = N " + std::to_string(rng() % 5) + " " +
           std::to_string((rng() % 4) * 48) + "\n";
  }
  out += "}\n";
  return out;
}

void sparse_file(const fs::path& path, std::uintmax_t size) {
  t::write_file(path, "OggS");
  fs::resize_file(path, size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_library_gen OUTDIR [folders] [sngs] [packages]\n";
    return 2;
  }
  fs::path out = argv[1];
  int folders = argc > 2 ? std::stoi(argv[2]) : 20000;
  int sngs = argc > 3 ? std::stoi(argv[3]) : 2000;
  int packages = argc > 4 ? std::stoi(argv[4]) : 200;
  std::mt19937_64 rng(42);
  std::uint64_t songs = 0;

  for (int i = 0; i < folders; ++i) {
    auto dir =
        out / "folders" / ("Artist " + std::to_string(i % 500)) / ("Song " + std::to_string(i));
    auto name = "Song " + std::to_string(i);
    t::write_file(dir / "song.ini",
                  "[song]\nname = " + name + "\nartist = Artist " + std::to_string(i % 500) +
                      "\nalbum = Album\ngenre = Rock\nyear = 2001\ncharter = gen\n"
                      "diff_guitar = 3\ndiff_bass = 2\nsong_length = 201000\n"
                      "preview_start_time = 30000\n");
    t::write_file(dir / "notes.chart", make_chart(rng, 90000 + rng() % 20000, name));
    t::write_file(dir / "album.png", std::string(2048, 'p'));
    sparse_file(dir / "song.ogg", 3'000'000);
    sparse_file(dir / "guitar.ogg", 2'500'000);
    if (i % 3 == 0) sparse_file(dir / "drums.ogg", 2'000'000);
    ++songs;
  }

  for (int i = 0; i < sngs; ++i) {
    t::SngSpec spec;
    auto name = "Packed " + std::to_string(i);
    spec.metadata = {
        {"name", name}, {"artist", "Sng Band"}, {"diff_guitar", "4"}, {"song_length", "180000"}};
    spec.files = {{"notes.chart", make_chart(rng, 90000 + rng() % 20000, name)},
                  {"song.ogg", std::string(8192, 's')},
                  {"guitar.ogg", std::string(8192, 'g')},
                  {"album.png", std::string(2048, 'p')}};
    t::write_file(out / "sng" / (name + ".sng"), t::build_sng(spec));
    ++songs;
  }

  for (int p = 0; p < packages; ++p) {
    int count = 10 + static_cast<int>(rng() % 41);
    t::StfsSpec spec;
    std::string dta;
    for (int s = 0; s < count; ++s) {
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
    }
    dta += ";Song authored by Bench\n";
    spec.files.insert(spec.files.begin(), {"songs/songs.dta", dta});
    t::write_file(out / "packages" / ("pack" + std::to_string(p)), t::build_stfs(spec));
    songs += static_cast<std::uint64_t>(count);
  }
  std::cout << "wrote " << songs << " songs under " << out << "\n";
  return 0;
}
