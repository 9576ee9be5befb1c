// Writes small seed inputs for the library fuzzers into the folder given as argument.
#include <filesystem>
#include <iostream>

#include "support/builders.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds OUTDIR\n";
    return 2;
  }
  namespace t = tarravel::testing;
  std::filesystem::path out = argv[1];
  t::SngSpec sng;
  sng.metadata = {{"name", "Seed"}, {"artist", "Band"}, {"diff_guitar", "3"}};
  // A chart named notes.chart, which the sng fuzzer looks up first when it hashes, plus an audio
  // and an image entry with short bodies.
  sng.files = {{"notes.chart", "[Song]\n{\n}\n"}, {"guitar.ogg", "OggS"}, {"album.png", "png"}};
  t::write_file(out / "sng/seed.sng", t::build_sng(sng));

  t::StfsSpec pkg;
  pkg.files = {{"songs/songs.dta",
                "(abc (name \"A\") (song (name songs/abc/abc) (vocal_parts 2))"
                " (rank (guitar 200) (vocals 300)) (genre pop_rock))\n"
                ";Song authored by Seed\n"},
               {"songs/abc/abc.mid", "MThd"},
               {"songs/abc/gen/abc_keep.png_xbox", "tex"}};
  t::write_file(out / "stfs/seed-con", t::build_stfs(pkg));
  // A second package from the same files, differing only in magic and header size, gives the STFS
  // corpus a seed of each kind.
  pkg.magic = "LIVE";
  pkg.header_size = 0xAD0E;
  t::write_file(out / "stfs/seed-live", t::build_stfs(pkg));
  // The dta seed is the package's songs.dta text itself, so both corpora start from the same song
  // record.
  t::write_file(out / "dta/seed.dta", pkg.files[0].data);
  return 0;
}
