/*
 * Tests the DTA reader in layers: the bracket parser and its key lookups, the rank-to-tier table,
 * genre formatting, and finally songs built from STFS packages. build_stfs assembles those
 * packages in memory from named files. Most package tests read them back with con_songs_from_bytes
 * or read_con_songs and compare the song fields. Some cases use damaged bytes or real song lists
 * from fixtures.
 */
#include "library/dta.h"

#include <gtest/gtest.h>

#include <clocale>

#include "core/text.h"
#include "library/song_folder.h"
#include "support/builders.h"

namespace tarravel::library {
namespace {

using testing::build_stfs;
using testing::StfsSpec;

// Reads the package straight from memory. Every song then carries path "/lib/pack", modified 77
// and source "SRC", and the assertions below check for these values.
std::vector<core::Song> songs_of(const std::vector<testing::StfsFile>& files,
                                 std::string_view path = "/lib/pack") {
  StfsSpec spec;
  spec.files = files;
  return con_songs_from_bytes(build_stfs(spec), path, 77, "SRC");
}

TEST(DtaParser, SyntaxRules) {
  // Expected top level: one list, the atom "top", and the unclosed list. The stray "]" after the
  // first list adds no node. The comment line ends at its newline, so its "(" opens nothing.
  auto nodes = dta_parse(
      "; comment (not a list\n"
      "(a \"quoted ; (x] atom\" 'sq' [b {c}) ) ]\n"
      "top (unclosed (deep");
  ASSERT_EQ(nodes.size(), 3u);
  const auto& first = nodes[0];
  ASSERT_TRUE(first.is_list);
  ASSERT_EQ(first.children.size(), 4u);
  // Inside double quotes, ";", "(" and "]" are plain text.
  EXPECT_EQ(first.children[1].atom, "quoted ; (x] atom");
  // Single quotes are stripped as well.
  EXPECT_EQ(first.children[2].atom, "sq");
  ASSERT_TRUE(first.children[3].is_list);  // '[' opens, ')' closes: closers need not match
  // children[3] is the bracket list [b {c}], and its second child {c} shows that braces also make
  // lists.
  EXPECT_EQ(first.children[3].children[1].children[0].atom, "c");
  EXPECT_EQ(nodes[1].atom, "top");
  // The two children are the atom "unclosed" and the list opened by "(deep".
  EXPECT_EQ(nodes[2].children.size(), 2u);  // unclosed lists end with the text

  // A comment with no newline runs to the end of the text, so (b) is never parsed.
  EXPECT_EQ(dta_parse("(a) ; trailing comment without newline (b)").size(), 1u);
  auto unterminated = dta_parse("(name \"runs to the end");
  // An unterminated quote takes the rest of the text as its atom.
  EXPECT_EQ(unterminated[0].children[1].atom, "runs to the end");
}

TEST(DtaParser, DeepNestingIsCutShortNotFatal) {
  // 200000 openers must not exhaust the stack. The test only requires that the deep part counts as
  // one node and that parsing resumes with the list after it.
  std::string deep(200000, '(');
  auto nodes = dta_parse(deep + "x" + std::string(200000, ')') + "(after 1)");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].children[0].atom, "after");
}

TEST(DtaParser, FindAndValueTakeTheFirstKeyIgnoringCase) {
  // "name" matches NAME because keys ignore case, and the first match wins over "second". The list
  // ((x) y) does not count as key x because its first element is a list, and the (x) inside
  // "nested" sits one level too deep.
  auto list = dta_parse("(key (NAME \"N\") (nested (x)) (empty) (name \"second\") ((x) y))")[0];
  EXPECT_EQ(dta_value(list, "name"), "N");
  EXPECT_FALSE(dta_value(list, "nested"));  // second element is a list
  EXPECT_FALSE(dta_value(list, "empty"));
  EXPECT_TRUE(dta_find(list, "empty"));
  EXPECT_FALSE(dta_find(list, "x"));
}

TEST(DtaRanks, TiersFromThresholds) {
  struct Case {
    const char* key;
    std::int64_t value;
    std::optional<std::int32_t> tier;
  };
  // The pair's second member is the tier. Zero, negative values, the capitalised "Guitar" (keys
  // are case-sensitive here) and "band" give no tier. For guitar, 50 and 139 both give tier 1 and
  // 176 gives tier 2; 409 and 100000 both give tier 6, the highest.
  for (auto c : {Case{"guitar", 0, {}}, Case{"guitar", 50, 1}, Case{"guitar", 139, 1},
                 Case{"guitar", 176, 2}, Case{"guitar", 409, 6}, Case{"guitar", 100000, 6},
                 Case{"Guitar", 300, {}}, Case{"band", 300, {}}, Case{"drum", 242, 4},
                 Case{"real_bass", 208, 2}, Case{"guitar", -5, {}}}) {
    auto tier = rank_tier(c.key, c.value);
    EXPECT_EQ(tier ? std::optional<std::int32_t>(tier->second) : std::nullopt, c.tier)
        << c.key << " " << c.value;
  }
  // The key "drum" is reported under the instrument name "drums".
  EXPECT_EQ(rank_tier("drum", 200)->first, "drums");
}

TEST(DtaGenre, ReformattedWithSpacesAndCapitals) {
  // Underscores and hyphens become spaces and each word's first letter is capitalised. The rest of
  // the word is kept, so "hipHop" stays one word.
  EXPECT_EQ(format_genre("pop_rock"), "Pop Rock");
  EXPECT_EQ(format_genre("numetal"), "Numetal");
  EXPECT_EQ(format_genre("new-wave"), "New Wave");
  EXPECT_EQ(format_genre("hipHop"), "HipHop");
  // Capitalisation also covers UTF-8 letters, and ß becomes the two letters SS.
  EXPECT_EQ(format_genre("\xC3\xA9lectro_\xC3\x9F"), "\xC3\x89lectro SS");
  EXPECT_EQ(format_genre(""), "");
}

// A desktop start-up adopts the user's locale; a Turkic one must not change the capitals.
TEST(DtaGenre, SameCapitalsUnderATurkicLocale) {
  // The name is copied into a string because a later setlocale call may overwrite the text it
  // returns.
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  const char* set = nullptr;
  // Locale names are spelled differently across systems; the loop stops at the first one accepted.
  for (auto name : {"tr_TR.UTF-8", "tr_TR.utf8", "az_AZ.UTF-8", "az_AZ.utf8"}) {
    if ((set = std::setlocale(LC_CTYPE, name))) break;
  }
  if (!set) GTEST_SKIP() << "no Turkic locale on this machine";
  auto indie = format_genre("indie_rock");
  auto italo = format_genre("italo-disco");
  // The locale is restored before the checks, so a failed check cannot leave it changed for later
  // tests.
  std::setlocale(LC_CTYPE, saved.c_str());
  // Under Turkic rules "i" uppercases to a dotted capital, so a plain "I" shows that format_genre
  // does not follow the locale.
  EXPECT_EQ(indie, "Indie Rock");
  EXPECT_EQ(italo, "Italo Disco");
}

TEST(PackageSongs, ThreeSongsShareThePackageFields) {
  // Three entries. "one" fills most fields. In "two" the fields sit outside (song ...) and
  // song_length is negative. In the third entry the first element is a list, so it has no key. The
  // first ";Song authored by" comment holds extra spaces and a CR.
  std::string dta =
      "(one (name \"First\") (artist \"A\") (genre pop_rock) (year_released 1999)\n"
      " (song (name songs/one/one) (vocal_parts 3)) (rank (vocals 300) (guitar 176) (band 50))\n"
      " (song_length 1234) (game_origin ugc) (album_name \"Alb\"))\n"
      ";Song authored by  Someone Nice \r\n"
      "(two (song (name songs/two/two)) (vocal_parts 2) (year 2001) (song_length -4))\n"
      ";Song authored by Later Person\n"
      "((odd) (name \"Odd\"))\n";
  auto songs = songs_of({{"songs/songs.dta", dta},
                         {"songs/one/one.mid", "MIDI-ONE"},
                         {"songs/one/gen/one.png_xbox", "t"},
                         {"songs/one/gen/one_keep.png_xbox", "k"},
                         {"songs/zzz/gen/other.PNG_XBOX", "o"}});
  ASSERT_EQ(songs.size(), 3u);
  for (const auto& s : songs) {
    EXPECT_EQ(s.path, "/lib/pack");
    // The first authored-by comment, trimmed, names the charter of every song; the later comment
    // is ignored.
    EXPECT_EQ(s.charter, "Someone Nice");
    EXPECT_EQ(s.format, core::SongFormat::Con);
    EXPECT_TRUE(s.packed);
    EXPECT_EQ(s.modified, 77u);
    EXPECT_EQ(s.source, "SRC");
    // Packed songs get no SHA-1.
    EXPECT_EQ(s.hash_sha1, "");
    // All songs of one package report the same size; a later test shows that this is the package's
    // byte count.
    EXPECT_EQ(s.size_bytes, songs[0].size_bytes);
  }
  const auto& one = songs[0];
  EXPECT_EQ(one.id, "/lib/pack|one");
  EXPECT_EQ(one.name, "First");
  EXPECT_EQ(one.genre, "Pop Rock");
  EXPECT_EQ(one.year, "1999");
  EXPECT_EQ(one.album, "Alb");
  // The icon comes from game_origin.
  EXPECT_EQ(one.icon, "ugc");
  EXPECT_EQ(one.song_length_ms, 1234u);
  // vocals 300 gives tier 4 and guitar 176 gives tier 2; band has no tier, so it is dropped.
  // vocal_parts 3 adds vocals_harm at vocals' tier.
  EXPECT_EQ(one.difficulties, (std::map<std::string, std::int32_t>{
                                  {"guitar", 2}, {"vocals", 4}, {"vocals_harm", 4}}));
  EXPECT_EQ(one.stems, (std::vector<std::string>{"guitar", "vocals", "vocals_harm"}));
  // A texture named with "_keep" in the song's own gen folder wins, and only its file name is
  // kept.
  EXPECT_EQ(one.art_path, "one_keep.png_xbox");
  // With a MIDI file present, the hash is the MD5 of its bytes.
  EXPECT_EQ(one.hash, core::md5_hex("MIDI-ONE"));

  const auto& two = songs[1];
  // With no name field, the name falls back to the key.
  EXPECT_EQ(two.name, "two");
  EXPECT_EQ(two.year, "2001");
  // A negative song_length becomes 0.
  EXPECT_EQ(two.song_length_ms, 0u);
  // With no ranks, vocal_parts 2 still gives vocals_harm, at tier 1.
  EXPECT_EQ(two.difficulties, (std::map<std::string, std::int32_t>{{"vocals_harm", 1}}));
  EXPECT_EQ(two.art_path, "one.png_xbox");  // the package's first texture, another song's
  // With no MIDI file, the hash is the MD5 of the song id.
  EXPECT_EQ(two.hash, core::md5_hex("/lib/pack|two"));

  const auto& odd = songs[2];
  // An entry without a key still becomes a song, and its id ends in an empty key.
  EXPECT_EQ(odd.id, "/lib/pack|");
  EXPECT_EQ(odd.name, "Odd");
}

TEST(PackageSongs, NoPackageOrNoDtaGivesNothing) {
  // A three-byte file, a file of unknown format, a package without songs.dta, a songs.dta with no
  // list, and a missing path each give an empty result, not an error.
  testing::TempDir dir;
  testing::write_file(dir / "three", "CON");
  testing::write_file(dir / "other", "ABCD" + std::string(5000, '\0'));
  StfsSpec no_dta;
  no_dta.files = {{"songs/x.mid", "m"}};
  testing::write_file(dir / "nodta", build_stfs(no_dta));
  StfsSpec empty_dta;
  empty_dta.files = {{"songs/songs.dta", "; nothing here\nbare atoms only"}};
  testing::write_file(dir / "emptydta", build_stfs(empty_dta));
  for (auto name : {"three", "other", "nodta", "emptydta", "missing"}) {
    EXPECT_TRUE(read_con_songs(dir / name, "").empty()) << name;
  }
  // Real files of other formats give no songs either.
  for (auto neg :
       {"negatives/not-stfs-garage-00000064", "negatives/lfs-pointer-smoothcriminal.mogg",
        "negatives/not-sngpkg-sng-png-text.sng", "stfs/garage-explore_2.bin"}) {
    EXPECT_TRUE(read_con_songs(testing::fixture_path(neg), "").empty()) << neg;
  }
}

// A package file gives the songs of its bytes in memory, whole or damaged: a MIDI file spread
// over hash-table gaps, cut short, a song list cut off, a file table outside the file.
TEST(PackageSongs, FilesGiveTheSongsOfTheirBytes) {
  std::string midi = "MThd";
  // The MIDI file is made large enough to span many blocks of the package.
  for (int i = 0; midi.size() < 900000; ++i) midi += std::to_string(i);
  StfsSpec spec;
  spec.files = {{"songs/songs.dta",
                 "(one (name \"One\") (song (name songs/one/one)))\n(two (name \"Two\"))\n"},
                {"songs/one/one.mid", midi},
                {"songs/one/gen/one_keep.png_xbox", std::string(5000, 't')}};
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t songs;
    bool midi_hashed;
  };
  // texture_at marks a cut 8192 bytes before the end; in the "midi cut" case the file stops 100
  // bytes before it.
  const auto whole = build_stfs(spec);
  auto shift_zero = spec;
  shift_zero.header_size = 0xAD0E;
  auto far_table = whole;
  far_table[0x37E] = '\x40';  // the file table's first block lies past the end
  const auto texture_at = whole.size() - 8192;
  std::vector<Case> cases{
      {"whole", whole, 2, true},
      {"one table per gap", build_stfs(shift_zero), 2, true},
      {"texture cut", whole.substr(0, whole.size() - 100), 2, true},
      {"midi cut", whole.substr(0, texture_at - 100), 2, false},
      {"song list cut", whole.substr(0, 0xC000 + 4096 + 10), 0, false},
      {"table outside", far_table, 0, false},
      {"header only", whole.substr(0, 2000), 0, false},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    auto path = dir.write(c.name, c.bytes);
    auto songs = read_con_songs(path, "SRC");
    ASSERT_EQ(songs.size(), c.songs) << c.name;
    if (c.songs == 0) continue;
    auto modified = songs[0].modified;
    // Reading from disk must equal reading the same bytes in memory, given the file's path text
    // and modification time.
    EXPECT_EQ(songs, con_songs_from_bytes(c.bytes, path_text(path), modified, "SRC")) << c.name;
    // When the MIDI file is incomplete, the hash falls back to the MD5 of the song id.
    EXPECT_EQ(songs[0].hash, core::md5_hex(c.midi_hashed ? midi : songs[0].id)) << c.name;
    // size_bytes is the length of the file as read, even when it is cut short.
    EXPECT_EQ(songs[0].size_bytes, c.bytes.size()) << c.name;
    EXPECT_EQ(songs[0].art_path, "one_keep.png_xbox") << c.name;
  }
}

TEST(PackageSongs, RealSongsDtaFilesInBuiltPackages) {
  struct Case {
    const char* file;
    std::size_t songs;
    const char* first_key;
    const char* first_name;
    std::map<std::string, std::int32_t> first_difficulties;
  };
  const std::vector<Case> cases = {
      {"dta/rb4-ondisc-songs.dta",
       65,
       "recession",
       "Recession",
       {{"bass", 6}, {"drums", 6}, {"guitar", 5}, {"vocals", 4}, {"vocals_harm", 4}}},
      {"dta/dk15-Replace Me-songs.dta",
       1,
       "replaceme",
       "Replace Me",
       {{"bass", 1}, {"drums", 1}, {"guitar", 1}, {"vocals", 1}}},
      {"song_folders/dk15-Pony Canyon - Boxxle/RBN/songs.dta", 1, "boxxle", "Boxxle", {}},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    StfsSpec spec;
    spec.files = {{"songs/songs.dta", testing::read_fixture(c.file)}};
    testing::write_file(dir / "pkg", build_stfs(spec));
    auto songs = read_con_songs(dir / "pkg", "L");
    ASSERT_EQ(songs.size(), c.songs);
    // The id joins the package path, "|" and the song key.
    EXPECT_EQ(songs[0].id, (dir / "pkg").string() + "|" + c.first_key);
    EXPECT_EQ(songs[0].name, c.first_name);
    if (!c.first_difficulties.empty()) {
      EXPECT_EQ(songs[0].difficulties, c.first_difficulties);
    }
  }
}

TEST(PackageSongs, LargeRealFilesKeepEveryRankedSong) {
  struct Case {
    const char* file;
    std::size_t ranked;
  };
  for (auto c : {Case{"dta/rb4-dlc-songs.dta", 157}, Case{"dta/tbrb-deluxe-songs.dta", 45},
                 Case{"dta/rb4-ondisc-songs.dta", 65}}) {
    SCOPED_TRACE(c.file);
    auto songs = songs_of({{"songs/songs.dta", testing::read_fixture(c.file)}});
    // Counts songs that have at least one tier from the rank list.
    std::size_t ranked = 0;
    for (const auto& s : songs) {
      auto d = s.difficulties;
      d.erase("vocals_harm");  // harmonies come from vocal_parts, not from the rank list
      ranked += d.empty() ? 0 : 1;
    }
    EXPECT_EQ(ranked, c.ranked);
    for (const auto& s : songs) {
      for (const auto& [name, tier] : s.difficulties) {
        // Every tier from real files stays between 1 and 6.
        EXPECT_GE(tier, 1);
        EXPECT_LE(tier, 6);
      }
    }
  }
  // Latin-1 bytes come out as UTF-8 text.
  auto dlc = songs_of({{"songs/songs.dta", testing::read_fixture("dta/rb4-dlc-songs.dta")}});
  // The fixture stores a name in Latin-1, and the check looks for its UTF-8 form in any name or
  // artist.
  bool found = false;
  for (const auto& s : dlc)
    found = found ||
            s.name.find(
                "Pi\xC3\xB1"
                "a") != std::string::npos ||
            s.artist.find(
                "Pi\xC3\xB1"
                "a") != std::string::npos;
  EXPECT_TRUE(found);
  // Scripts and other games' song lists do not fail: they give unranked records or none.
  for (auto file : {"dta/rbb-stage1-songs.dta", "dta/gh80s-encore-config-songs.dta"}) {
    auto songs = songs_of({{"songs/songs.dta", testing::read_fixture(file)}});
    for (const auto& s : songs) EXPECT_TRUE(s.difficulties.empty()) << file;
  }
}

}  // namespace
}  // namespace tarravel::library
