/*
 * Exercises preview audio, album art and record reads taken from inside SNG containers and STFS
 * packages. For SNG files, the tests check which entries are picked, how the byte budget is
 * charged, and that a ranged entry read gives the same bytes as a whole-file read. For packages,
 * they check that the first MOGG in the file table is decoded to WAV, and that damaged input gives
 * an empty result. The process read counter is used to show that large unused entries are never
 * read. Named pipes are used to show that media paths never open a FIFO.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/text.h"

#include "library/dta.h"
#include "library/media/album_art.h"
#include "library/media/mogg.h"
#include "library/media/preview.h"
#include "library/sng.h"
#include "support/builders.h"
#include "support/test_support.h"

namespace tarravel::library {
namespace {

using testing::PlainStfsFile;
using testing::SngFile;
using testing::TempDir;

// The ".SNG" upper-case extension is still read as an SNG. song.ogg and Guitar.MP3 are sent in
// index order. preview.ogg is left out when other stems exist, and the empty drums.ogg and the
// non-audio entries are dropped. The requested start, 4200, is passed back unchanged as the
// offset.
TEST(SngPreview, SendsChosenEntriesUnmaskedInIndexOrder) {
  TempDir dir;
  auto path =
      dir.write("song.SNG", testing::build_sng({{"name", "x"}}, {{"notes.chart", "chart"},
                                                                 {"song.ogg", "song bytes"},
                                                                 {"album.png", "art"},
                                                                 {"preview.ogg", "p"},
                                                                 {"Guitar.MP3", "guitar bytes"},
                                                                 {"drums.ogg", ""}}));
  auto result = build_preview_audio(path, 4200);
  EXPECT_EQ(
      result,
      (PreviewResult{{audio_data_url("song bytes", "ogg"), audio_data_url("guitar bytes", "mp3")},
                     4200}));

  // Here preview.opus is the only entry sent; other.mp3 is not used.
  auto other =
      dir.write("b.sng", testing::build_sng({}, {{"other.mp3", "o"}, {"preview.opus", "p"}}));
  EXPECT_EQ(build_preview_audio(other, 0).urls,
            std::vector<std::string>{audio_data_url("p", "opus")});

  // With no audio, a missing file or a damaged header, the URL list is empty but the requested
  // offset is still returned.
  auto silent = dir.write("c.sng", testing::build_sng({}, {{"notes.chart", "c"}}));
  EXPECT_EQ(build_preview_audio(silent, 900), (PreviewResult{{}, 900}));
  EXPECT_EQ(build_preview_audio(dir.path() / "missing.sng", 900), (PreviewResult{{}, 900}));
  auto damaged = dir.write("d.sng", "SNGPKG but nothing else");
  EXPECT_EQ(build_preview_audio(damaged, 900), (PreviewResult{{}, 900}));
}

// With a budget of 50: song takes 40, and guitar would make 70, so it is skipped. Bass brings the
// total to exactly 50 and is kept, so the limit is inclusive. The empty keys.ogg gives no item.
TEST(SngPreview, BudgetIsCheckedByEntrySizesBeforeUnmasking) {
  auto bytes = testing::build_sng({}, {{"song.ogg", std::string(40, 's')},
                                       {"guitar.ogg", std::string(30, 'g')},
                                       {"bass.ogg", std::string(10, 'b')},
                                       {"keys.ogg", ""}});
  auto package = sng_parse(bytes);
  // Items come back in the order requested, not the order in which they fit.
  auto items = read_sng_stems_parallel(bytes, package,
                                       {"song.ogg", "guitar.ogg", "bass.ogg", "keys.ogg"}, 50);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].url, audio_data_url(std::string(40, 's'), "ogg"));
  EXPECT_EQ(items[1].url, audio_data_url(std::string(10, 'b'), "ogg"));
}

TEST(SngPreview, EntryOutsideTheContainerUsesNoBudget) {
  // guitar.ogg's data comes first, song.ogg's last; cutting one byte puts song.ogg out of range.
  auto bytes = testing::build_sng(
      {}, {{"guitar.ogg", std::string(30, 'g')}, {"song.ogg", std::string(40, 's')}});
  // Removing one byte means song.ogg's recorded size no longer fits inside the bytes.
  bytes.pop_back();
  auto package = sng_parse(bytes);
  ASSERT_EQ(package.entries.size(), 2u);
  // If the dropped song.ogg were charged, 40 + 30 = 70 would push guitar over the budget of 50.
  // Guitar is kept, so entries out of range use no budget.
  auto items = read_sng_stems_parallel(bytes, package, {"song.ogg", "guitar.ogg"}, 50);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].url, audio_data_url(std::string(30, 'g'), "ogg"));
}

// Reads a fixture MOGG that the tests treat as unencrypted.
std::string plain_mogg() {
  return testing::read_file(testing::fixture_path("mogg/dxsl-button_error.mogg"));
}

TEST(PackagePreview, FirstMoggOfTheTableDecodedToWavFromTheStart) {
  TempDir dir;
  auto first = plain_mogg();
  auto second = testing::read_file(testing::fixture_path("mogg/dxsl-button_select_guitar_04.mogg"));
  // "songs" and "decoy.mogg" are folder entries (third field true), so the decoy is skipped even
  // though its name ends in .mogg. "a.MOGG" matches despite the case.
  auto path = dir.write("pkg", testing::build_plain_stfs({{"songs", "", true},
                                                          {"decoy.mogg", "", true},
                                                          {"songs.dta", "(a) (b)"},
                                                          {"a.MOGG", first},
                                                          {"b.mogg", second}}));
  // The expected WAV is decoded straight from the MOGG, with start 0 and the same kPreviewBudget
  // the preview uses.
  auto expected = mogg_preview_wav(first, 0, kPreviewBudget);
  ASSERT_TRUE(expected);
  // Whatever song is asked about, the package's first MOGG plays, with offset 0.
  auto result = build_preview_audio(path, 0);
  EXPECT_EQ(result, (PreviewResult{{audio_data_url(*expected, "wav")}, 0}));
}

TEST(PackagePreview, MoggSpreadOverHashTableGapsDecodesAsTheWholeFile) {
  // About 490 blocks: the file runs across the package's hash-table gaps at blocks 170 and 340.
  TempDir dir;
  auto mogg = testing::read_file(
      testing::fixture_path("song_folders/dk15-Pony Canyon - Boxxle/RBN/boxxle.mogg"));
  // More than 341 blocks of 4096 bytes guarantees that the file crosses the gap at block 340 as
  // well as the one at block 170.
  ASSERT_GT(mogg.size(), 341u * 4096);
  auto path = dir.write(
      "pkg", testing::build_plain_stfs({{"songs.dta", "(boxxle)"}, {"boxxle.mogg", mogg}}));
  // The start of 20000 ms is applied while decoding, but the result reports offset 0 because the
  // WAV already begins at that point.
  auto expected = mogg_preview_wav(mogg, 20000, kPreviewBudget);
  ASSERT_TRUE(expected);
  EXPECT_TRUE(build_preview_audio(path, 20000) ==
              (PreviewResult{{audio_data_url(*expected, "wav")}, 0}));
}

// For packages, every failure gives the default PreviewResult with offset 0 and no URLs, unlike
// SNG failures, which keep the requested offset.
TEST(PackagePreview, UnplayablePackagesGiveTheEmptyResult) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t start_ms;
  } cases[] = {
      {"encrypted MOGG",
       testing::build_plain_stfs({{"a.mogg", testing::read_file(testing::fixture_path(
                                                 "mogg/dxsl-shellmusic_daylate.mogg"))}}),
       0},
      {"seven-byte MOGG",
       testing::build_plain_stfs({{"a.mogg", std::string("\x0a\0\0\0\x08\0\0", 7)}}), 0},
      {"no MOGG", testing::build_plain_stfs({{"songs.dta", "(a)"}, {"a.mog", plain_mogg()}}), 0},
      {"start beyond the end", testing::build_plain_stfs({{"a.mogg", plain_mogg()}}), 600000},
      {"not a package", plain_mogg(), 0},
      {"cut package",
       testing::build_plain_stfs({{"a.mogg", plain_mogg()}}).substr(0, 0xC000 + 4096 + 100), 0},
  };
  for (const auto& c : cases) {
    auto path = dir.write(c.name, c.bytes);
    EXPECT_EQ(build_preview_audio(path, c.start_ms), PreviewResult{}) << c.name;
  }
  // A missing path also gives offset 0, even though 5 was asked for.
  EXPECT_EQ(build_preview_audio(dir.path() / "missing", 5), PreviewResult{});
}

TEST(ContainerArt, SngEntriesAndPackageTextures) {
  TempDir dir;
  auto sng = dir.write("s.sng", testing::build_sng({}, {{"Album.JPG", "jpeg bytes"}}));
  // Asking for "Album.JPG" finds the SNG entry of that name, while "album.png" has no entry and
  // gives nothing.
  EXPECT_EQ(get_album_art(sng, "Album.JPG"), make_data_url("image/jpeg", "jpeg bytes"));
  EXPECT_EQ(get_album_art(sng, "album.png"), std::nullopt);

  auto texture =
      testing::read_file(testing::fixture_path("textures/dxsl-ui_picture_keep.png_xbox"));
  auto pkg = dir.write("pkg", testing::build_plain_stfs({{"songs.dta", "(x)"},
                                                         {"x_keep.png_xbox", texture},
                                                         {"bad.png_xbox", texture.substr(0, 40)}}));
  // "X_KEEP.png_xbox" finds the lower-case entry, so package texture names are matched without
  // regard to case.
  EXPECT_EQ(get_album_art(pkg, "X_KEEP.png_xbox"), texture_album_art(texture, "x_keep.png_xbox"));
  EXPECT_TRUE(get_album_art(pkg, "x_keep.png_xbox"));
  // A texture cut to 40 bytes gives nothing. A package with no art path named also gives nothing;
  // no folder-name search is done.
  EXPECT_EQ(get_album_art(pkg, "bad.png_xbox"), std::nullopt);
  EXPECT_EQ(get_album_art(pkg, "missing.png_xbox"), std::nullopt);
  EXPECT_EQ(get_album_art(pkg, std::nullopt), std::nullopt);
  EXPECT_EQ(get_album_art(dir.path() / "missing", "a.png_xbox"), std::nullopt);
}

TEST(ContainerArt, RangedEntryReadMatchesTheWholeFileRead) {
  TempDir dir;
  std::vector<SngFile> files;
  // Forty small stems make the index long enough that the smaller heads end before the art
  // entries.
  for (int i = 0; i < 40; ++i) files.push_back({"stem" + std::to_string(i) + ".ogg", "x"});
  files.push_back({"album.png", "picture"});
  files.push_back({"video.webm", std::string(3000, 'v')});
  // "ALBUM.PNG" follows "album.png", so a case-blind lookup returns whichever comes first in the
  // index.
  files.push_back({"ALBUM.PNG", "second"});
  files.push_back({"cut.jpg", "tail"});
  auto bytes = testing::build_sng({{"name", "n"}}, files);
  auto path = dir.write("s.sng", bytes);
  // Heads that hold the whole index, cut it before the art entry, or hold the whole file.
  ASSERT_GT(bytes.size(), 3000u);
  // Whatever the head size (one holding the whole index, one cutting it, or the whole file), the
  // ranged read must give the same answer as reading the whole file.
  for (std::size_t head : {std::size_t{1500}, std::size_t{700}, std::size_t{120}, bytes.size()}) {
    for (const char* name : {"Album.png", "video.webm", "missing.png", "cut.jpg"}) {
      EXPECT_EQ(sng_read_entry_ranged(path, name, head), sng_read_file(path, name))
          << name << " head " << head;
    }
  }
  // With both spellings present, "album.png" gets the earlier entry's "picture" and not "second".
  EXPECT_EQ(sng_read_entry_ranged(path, "album.png", 1500), "picture");
  // An entry whose range runs past the end of the file gives nothing.
  auto cut = dir.write("cut.sng", bytes.substr(0, bytes.size() - 2));
  // cut.jpg is the last entry, so removing two bytes makes its range run past the end of the file.
  EXPECT_EQ(sng_read_entry_ranged(cut, "cut.jpg", 1500), std::nullopt);
  EXPECT_EQ(sng_read_entry_ranged(dir.path() / "none.sng", "album.png", 700), std::nullopt);
}

// The preview, the art and the record of a container with a 300 MB video read what they use:
// never the video (a hole in the file).
TEST(ContainerReads, OnlyTheEntriesUsedAreRead) {
  TempDir dir;
  testing::SngSpec spec;
  spec.metadata = {{"name", "Big"}};
  // The audio is filled with a pattern that changes with position, so bytes taken from the wrong
  // place would not compare equal.
  std::string audio(4 << 20, '\0');
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7 + i / 4096);
  spec.files = {{"notes.chart", "[Song]"}, {"song.ogg", audio}, {"album.png", "picture"}};
  const auto path = dir / "big.sng";
  // The 300 MiB video is written as a sparse hole, so reading any of it would show up as a huge
  // read count.
  testing::write_sparse_sng(path, spec, {{"video.webm", std::uint64_t{300} << 20}});
  // Measures the bytes the process asked to read while the call runs, as the change in the
  // process-wide counter.
  auto bytes_read = [](const auto& call) {
    const auto before = testing::process_reads().asked;
    call();
    return testing::process_reads().asked - before;
  };

  PreviewResult preview;
  // The preview may read the 4 MiB audio plus at most 64 KiB for the header and index.
  EXPECT_LT(bytes_read([&] { preview = sng_preview(path, 5); }), audio.size() + (64 << 10));
  ASSERT_EQ(preview.urls.size(), 1u);
  EXPECT_EQ(testing::data_url_payload(preview.urls[0], "audio/ogg"), audio);
  std::optional<std::string> art;
  EXPECT_LT(bytes_read([&] { art = get_album_art(path, "album.png"); }), 64u << 10);
  EXPECT_EQ(art, make_data_url("image/png", "picture"));
  core::Song song;
  EXPECT_LT(bytes_read([&] { song = read_sng_song(path, ""); }), 64u << 10);
  // The record's hash is the MD5 of the chart text, and the only stem is "song".
  EXPECT_EQ(song.hash, core::md5_hex("[Song]"));
  EXPECT_EQ(song.stems, (std::vector<std::string>{"song"}));

  // A package's texture and songs: its 20 MB of audio is not read.
  std::string mogg(20 << 20, 'm');
  auto texture =
      testing::read_file(testing::fixture_path("textures/dxsl-ui_picture_keep.png_xbox"));
  auto pkg = dir.write("pkg", testing::build_plain_stfs({{"songs.dta", "(x (song (name a/x)))"},
                                                         {"x.mogg", mogg},
                                                         {"x.mid", "MThd"},
                                                         {"x_keep.png_xbox", texture}}));
  EXPECT_LT(bytes_read([&] { art = get_album_art(pkg, "x_keep.png_xbox"); }),
            texture.size() + (64 << 10));
  EXPECT_EQ(art, texture_album_art(texture, "x_keep.png_xbox"));
  std::vector<core::Song> songs;
  // Reading the package's songs stays under 64 KiB; the hash is taken from the .mid entry's bytes,
  // not from the audio.
  EXPECT_LT(bytes_read([&] { songs = read_con_songs(pkg, ""); }), 64u << 10);
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0].hash, core::md5_hex("MThd"));
}

// Opening a FIFO for reading blocks until a writer appears, so any open would hang the test. The
// FIFOs carry audio, art, SNG and package names.
TEST(MediaPaths, NamedPipesAreNeverOpened) {
  TempDir dir;
  for (const char* name : {"song.ogg", "album.png", "pipe.sng", "pipe"}) {
    ASSERT_EQ(::mkfifo((dir.path() / name).c_str(), 0600), 0) << name;
  }
  // A folder whose audio and art names are pipes gives no URLs but keeps the offset, like an SNG
  // with no audio.
  EXPECT_EQ(build_preview_audio(dir.path(), 1), (PreviewResult{{}, 1}));
  EXPECT_EQ(build_preview_audio(dir.path() / "pipe.sng", 1), (PreviewResult{{}, 1}));
  // "pipe" has no .sng extension, so it goes down the package path and gives the package's empty
  // result with offset 0.
  EXPECT_EQ(build_preview_audio(dir.path() / "pipe", 1), PreviewResult{});
  EXPECT_EQ(get_album_art(dir.path(), std::nullopt), std::nullopt);
  EXPECT_EQ(get_album_art(dir.path() / "pipe.sng", "album.png"), std::nullopt);
  EXPECT_EQ(get_album_art(dir.path() / "pipe", "a.png_xbox"), std::nullopt);
}

}  // namespace
}  // namespace tarravel::library
