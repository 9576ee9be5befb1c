/*
 * Tests the reader that turns a plain song folder into a song record. Metadata comes from song.ini
 * and the chart's [Song] section, format and hashes from the chart file, stems and album art from
 * file names, and size and newest modification time from all files. Real fixture folders pin exact
 * results, and small temporary folders isolate single rules. The helpers it relies on are checked
 * too: metadata aliases and number parsing, the ini and chart section parsers, text decoding by
 * byte-order mark and UTF-8 validity, whole and prefix file reads that refuse FIFOs and devices,
 * and file time conversion.
 */
#include "library/song_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.h"

#include "support/builders.h"

namespace tarravel::library {
namespace {

using testing::TempDir;
using testing::write_file;

// Expected record for one fixture folder; some_difficulties lists only the entries to check, not
// the whole map.
struct RealFolder {
  const char* folder;
  const char* name;
  const char* artist;
  const char* album;
  const char* charter;
  core::SongFormat format;
  const char* md5;
  const char* sha1;
  std::uint64_t size;
  std::uint64_t length;
  std::uint64_t preview;
  std::vector<std::string> stems;
  bool art;
  std::map<std::string, std::int32_t> some_difficulties;
};

TEST(SongFolder, RealFoldersScanToTheirSongs) {
  // Each row is a fixture folder and the record it must give; a difficulty of -1 is stored as
  // written, and preview and album may be 0 or empty.
  const std::vector<RealFolder> cases = {
      {"dk15-Anode - Oid STD",
       "Oid STD",
       "Anode",
       "Unknown Album",
       "donnaken15",
       core::SongFormat::Chart,
       "211fc94fbd8dcca59a026a8627839244",
       "bb967286b08a4606fb304de2c23f97b801e48272",
       122893,
       208566,
       0,
       {},
       false,
       {{"guitar", -1}, {"drums_real", -1}}},
      {"dk15-Aphex Twin - boxenergy4remix",
       "box",
       "afx",
       "rephlex",
       "user",
       core::SongFormat::Chart,
       "7c8f1ade479ca5bb9e12f1d197edbd44",
       "0b7ed5e7a2fa32bd45b4236c56ba9276c680c3a3",
       41360,
       424962,
       0,
       {},
       false,
       {{"guitar", 9}}},
      {"dk15-Jinxtengu - 1009",
       "1009",
       "Jinxtengu",
       "",
       "donnaken15",
       core::SongFormat::Chart,
       "83e92c1c9703bf6e95279747345444c8",
       "5dbadcdf698972191e4c586cf74dddcd353f4ca6",
       766210,
       100205,
       0,
       {},
       false,
       {{"guitar", 6}}},
      {"dk15-Pony Canyon - Boxxle",
       "Boxxle",
       "Pony Canyon",
       "Boxxle",
       "donnaken15",
       core::SongFormat::Chart,
       "78b74506c5f0f46edfb9784e007bbc45",
       "cf730b163665cfb71115398ca6768c8ea356e5be",
       2298974,
       59071,
       3732,
       {"drums", "guitar", "rhythm"},
       true,
       {{"band", 6}, {"rhythm", 3}}},
      {"dk15-THPS2 GBC - Skate Street",
       "Skate Street",
       "Natsume",
       "Tony Hawk's Pro Skater 2",
       "donnaken15",
       core::SongFormat::Midi,
       "172ddc4fd223304c2ddfe0c1cfa9ca24",
       "fedc8876008df923518216e8817381f334a3d609",
       2152891,
       300000,
       0,
       {"song"},
       false,
       {{"bass", -1}}},
      {"maclaudio-PUP - Scorpion Hill",
       "Scorpion Hill",
       "PUP",
       "Morbid Stuff",
       "",
       core::SongFormat::Midi,
       "7ee14e15849fcffbef4581632128dbca",
       "90d6105541923391ab4ed715349932075693523f",
       391170,
       312154,
       107242,
       {},
       false,
       {{"vocals_harm", -1}}},
      {"uluxite-The Rare Occasions - Sparrow",
       "Sparrow",
       "The Rare Occasions",
       "Big Whoop",
       "Uxie",
       core::SongFormat::Chart,
       "5216d2b498cb7d0dce428378787c1a38",
       "de09830e9b8dfd064d3bd57d303556ca450c0204",
       1851349,
       85905,
       0,
       {"song"},
       true,
       {{"keys", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto path = testing::fixture_path(std::string("song_folders/") + c.folder);
    auto song = read_song_folder(path, "LIB");
    EXPECT_EQ(song.id, path.string());
    EXPECT_EQ(song.path, path.string());
    EXPECT_EQ(song.name, c.name);
    EXPECT_EQ(song.artist, c.artist);
    EXPECT_EQ(song.album, c.album);
    EXPECT_EQ(song.charter, c.charter);
    EXPECT_EQ(song.format, c.format);
    EXPECT_EQ(song.hash, c.md5);
    EXPECT_EQ(song.hash_sha1, c.sha1);
    EXPECT_EQ(song.size_bytes, c.size);
    EXPECT_EQ(song.song_length_ms, c.length);
    EXPECT_EQ(song.preview_start_ms, c.preview);
    EXPECT_EQ(song.stems, c.stems);
    EXPECT_EQ(song.has_album_art, c.art);
    // art_path stays unset for folders even where album art exists.
    EXPECT_FALSE(song.art_path.has_value());
    EXPECT_FALSE(song.packed);
    EXPECT_EQ(song.source, "LIB");
    EXPECT_GT(song.modified, 0u);
    // Only the listed difficulties are checked, and at() fails the test if one is absent.
    for (const auto& [key, value] : c.some_difficulties)
      EXPECT_EQ(song.difficulties.at(key), value) << key;
  }
}

TEST(SongFolder, RealFolderDetails) {
  auto boxxle =
      read_song_folder(testing::fixture_path("song_folders/dk15-Pony Canyon - Boxxle"), "");
  EXPECT_EQ(boxxle.genre, "Electronic");
  EXPECT_EQ(boxxle.year, "1989");
  EXPECT_EQ(boxxle.icon, "gameboy");
  // icon = (blank) in the ini: nothing falls back to it.
  auto anode = read_song_folder(testing::fixture_path("song_folders/dk15-Anode - Oid STD"), "");
  EXPECT_EQ(anode.icon, "");
  // All nine difficulties from the ini are stored, the -1 ones included.
  EXPECT_EQ(anode.difficulties.size(), 9u);
}

TEST(SongFolder, FolderContentsDecideFormatHashAndName) {
  TempDir dir;
  // Only song.ini: no chart, no hash, name from the ini.
  write_file(dir / "a/song.ini", "[song]\nname = Only Ini\n");
  auto a = read_song_folder(dir / "a", "");
  EXPECT_EQ(a.format, core::SongFormat::None);
  EXPECT_EQ(a.hash, "");
  EXPECT_EQ(a.name, "Only Ini");

  // A blank name does not fall through to title; the chart's [Song] supplies it.
  write_file(dir / "b/song.ini", "[song]\nname =   \ntitle = Not This\n");
  write_file(dir / "b/notes.chart",
             "[Song]\n{\n  Name = \"From Chart\"\n  Artist = \"Band\"\n  Year = \", 2342\"\n  "
             "Player2 = bass\n}\n[SyncTrack]\n{\n}\n");
  auto b = read_song_folder(dir / "b", "");
  EXPECT_EQ(b.name, "From Chart");
  EXPECT_EQ(b.artist, "Band");
  // Year is kept exactly as written, leading comma and all.
  EXPECT_EQ(b.year, ", 2342");
  EXPECT_EQ(b.format, core::SongFormat::Chart);

  // No ini and no [Song] name: the folder's own name.
  write_file(dir / "Folder Name/notes.mid", "MThd");
  auto c = read_song_folder(dir / "Folder Name", "");
  EXPECT_EQ(c.name, "Folder Name");
  EXPECT_EQ(c.format, core::SongFormat::Midi);
  // The hash covers notes.mid's bytes.
  EXPECT_EQ(c.hash, core::md5_hex("MThd"));

  // Stems: extension case folds, duplicates count once, only stem names count.
  for (auto name : {"guitar.ogg", "Guitar.OPUS", "song.backup.ogg", "preview.mp3", "drums_3.wav",
                    "vocals.txt", "Album.PNG"}) {
    write_file(dir / "d" / name, "x");
  }
  auto d = read_song_folder(dir / "d", "");
  // guitar.ogg and Guitar.OPUS merge into one stem; song.backup.ogg, vocals.txt and Album.PNG
  // yield none, and the result is sorted.
  EXPECT_EQ(d.stems, (std::vector<std::string>{"drums_3", "guitar", "preview"}));
  EXPECT_TRUE(d.has_album_art);
  // Seven one-byte files give 7, so every file counts toward the size, not only audio.
  EXPECT_EQ(d.size_bytes, 7u);
}

TEST(SongFolder, EachChartNameGivesItsFormatAndTheChartIsPreferred) {
  struct Case {
    std::vector<const char*> files;  // each holds its own name
    core::SongFormat format;
    const char* hashed;
  } cases[] = {
      {{"notes.chart"}, core::SongFormat::Chart, "notes.chart"},
      {{"NOTES.MID"}, core::SongFormat::Midi, "NOTES.MID"},
      {{"notes.midi"}, core::SongFormat::Midi, "notes.midi"},
      {{"Notes.Midi", "song.ini"}, core::SongFormat::Midi, "Notes.Midi"},
      {{"notes.midi", "Notes.Chart"}, core::SongFormat::Chart, "Notes.Chart"},
      {{"notes.mid.bak", "notes.chart.txt"}, core::SongFormat::None, nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Each file holds its own name, so the expected hash shows which file was hashed.
    for (auto file : c.files) write_file(dir / "s" / file, file);
    auto song = read_song_folder(dir / "s", "");
    SCOPED_TRACE(c.files.front());
    EXPECT_EQ(song.format, c.format);
    // Names with extra suffixes are not charts, so the format is None and the hash stays empty.
    EXPECT_EQ(song.hash, c.hashed ? core::md5_hex(c.hashed) : "");
  }
}

TEST(SongFolder, ChartPrefixCutInsideACharacterIsLatin1) {
  TempDir dir;
  // 65535 - head.size() filler bytes place the two bytes of é at offsets 65535 and 65536.
  std::string head = "[Song]\n{\n  Name = \"Caf\xC3\xA9\"\n}\n";
  std::string chart = head + std::string(65535 - head.size(), 'x') + "\xC3\xA9";  // cut after 0xC3
  write_file(dir / "s/notes.chart", chart);
  // The chart prefix read ends on the lone 0xC3, so it is invalid UTF-8 and decodes as Latin-1: C3
  // A9 in the name becomes C3 83 C2 A9.
  EXPECT_EQ(read_song_folder(dir / "s", "").name, "Caf\xC3\x83\xC2\xA9");
  write_file(dir / "s/notes.chart", chart.substr(0, 65535));  // whole and valid: UTF-8
  // At 65535 bytes the file is read whole, is valid UTF-8, and decodes as such.
  EXPECT_EQ(read_song_folder(dir / "s", "").name, "Caf\xC3\xA9");
}

TEST(SongFolder, IniPastTheBoundKeepsTheLinesWithinIt) {
  const std::size_t bound = kSongTextLimit;
  // `head`, then a comment line up to character `start`, then `line`.
  auto padded = [](const std::string& head, std::size_t start, const std::string& line) {
    // Padding makes line start at byte start: head, one '#', start - head.size() - 2 fillers and a
    // newline.
    return head + "#" + std::string(start - head.size() - 2, 'x') + "\n" + line;
  };
  // Builds UTF-16LE behind its FF FE mark, each ASCII char followed by a zero byte.
  auto utf16le = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  // The line 'artist = Cut é' starts 14 bytes before the bound, so the bound falls just after
  // 0xC3; 'artist = Last Line' is exactly 18 bytes and ends at the bound. A line crossing the
  // bound is dropped, while one ending at it is kept.
  struct Case {
    const char* what;
    std::string bytes;
    const char* name;
    const char* artist;
  } cases[] = {
      // Cut inside a character of the cut line: the rest is still UTF-8 as a whole.
      {"utf-8", padded("name = Caf\xC3\xA9\n", bound - 14, "artist = Cut \xC3\xA9\nalbum = X\n"),
       "Caf\xC3\xA9", ""},
      // After the mark, the line starts 10 bytes before the bound.
      {"utf-16", utf16le(padded("name = Uni\n", bound / 2 - 6, "artist = Straddles\n")), "Uni", ""},
      {"the bound exactly", padded("name = Whole\n", bound - 18, "artist = Last Line"), "Whole",
       "Last Line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "s/song.ini", c.bytes);
    auto song = read_song_folder(dir / "s", "");
    EXPECT_EQ(song.name, c.name);
    EXPECT_EQ(song.artist, c.artist);
    // album lies past the bound in the first case and is absent in the others, so it is always
    // empty.
    EXPECT_EQ(song.album, "");
  }
}

TEST(SongFolder, ModifiedIsTheNewestFile) {
  TempDir dir;
  write_file(dir / "s/song.ini", "");
  write_file(dir / "s/guitar.ogg", "");
  using namespace std::chrono;
  // Converts Unix seconds to a file_clock time for last_write_time.
  auto at = [](std::int64_t secs) { return file_clock::from_sys(sys_seconds(seconds(secs))); };
  std::filesystem::last_write_time(dir / "s/song.ini", at(1600000000));
  std::filesystem::last_write_time(dir / "s/guitar.ogg", at(1700000000));
  EXPECT_EQ(read_song_folder(dir / "s", "").modified, 1700000000u);
  // A time before 1970 counts as 0, so the ini's time becomes the newest.
  std::filesystem::last_write_time(dir / "s/guitar.ogg", at(-1000));
  EXPECT_EQ(read_song_folder(dir / "s", "").modified, 1600000000u);
}

TEST(FileReading, WholeFilePrefixAndThingsThatAreNotFiles) {
  TempDir dir;
  write_file(dir / "f", "abcdef");
  // An empty file gives an engaged empty string, and a prefix longer than the file gives the whole
  // file.
  EXPECT_EQ(read_whole_file(dir / "f"), "abcdef");
  EXPECT_EQ(read_file_prefix(dir / "f", 4), "abcd");
  EXPECT_EQ(read_file_prefix(dir / "f", 100), "abcdef");
  write_file(dir / "empty", "");
  EXPECT_EQ(read_whole_file(dir / "empty"), "");
  EXPECT_FALSE(read_whole_file(dir / "missing"));
  EXPECT_FALSE(read_whole_file(dir.path()));  // a folder
  // A FIFO where a file was expected must not block the reader.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // value_or accepts either no value or an empty string from the FIFO; what matters is that the
  // read returns.
  EXPECT_FALSE(read_whole_file(dir / "fifo").value_or("").size());
  EXPECT_FALSE(read_file_prefix(dir / "fifo", 4).value_or("").size());
  // Nor a device that never ends.
  EXPECT_FALSE(read_whole_file("/dev/zero"));
  EXPECT_FALSE(read_file_prefix("/dev/zero", 4));
}

TEST(SongFolder, UnreadableChartKeepsFormatButNoHash) {
  // Root can read a file without permission bits, so the check wouldn't hold.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  write_file(dir / "s/notes.chart", "[Song]\n");
  std::filesystem::permissions(dir / "s/notes.chart", std::filesystem::perms::none);
  auto song = read_song_folder(dir / "s", "");
  // The format comes from the file name alone; the unreadable bytes leave both hashes empty.
  EXPECT_EQ(song.format, core::SongFormat::Chart);
  EXPECT_EQ(song.hash, "");
  EXPECT_EQ(song.hash_sha1, "");
}

TEST(SongFolder, MissingFolderStillYieldsASong) {
  auto song = read_song_folder("/nonexistent/tarravel/Some Song", "src");
  // The name falls back to the last path component even though nothing exists there.
  EXPECT_EQ(song.name, "Some Song");
  EXPECT_EQ(song.format, core::SongFormat::None);
  EXPECT_EQ(song.size_bytes, 0u);
}

TEST(Metadata, ApplyFollowsAliasAndNumberRules) {
  struct Case {
    Metadata map;
    std::uint64_t length;
    std::string charter;
  };
  // song_length accepts a leading + and surrounding spaces but gives 0 for decimals, negatives, a
  // value one past the 64-bit maximum and a bare +. When song_length is present it decides even if
  // invalid, and a present but empty charter likewise blocks frets.
  const std::vector<Case> cases = {
      {{{"song_length", "+1500"}}, 1500, ""},
      {{{"song_length", "12.5"}, {"length", "99"}}, 0, ""},  // first alias decides
      {{{"length", " 42 "}}, 42, ""},
      {{{"song_length", "-5"}}, 0, ""},
      {{{"song_length", "18446744073709551616"}}, 0, ""},
      {{{"song_length", "+"}}, 0, ""},
      {{{"charter", ""}, {"frets", "F"}}, 0, ""},
      {{{"frets", " F "}}, 0, "F"},
  };
  for (const auto& c : cases) {
    core::Song song;
    apply_metadata(song, c.map);
    EXPECT_EQ(song.song_length_ms, c.length);
    EXPECT_EQ(song.charter, c.charter);
  }
  core::Song song;
  song.name = "Kept";
  // The ini parse lower-cases keys, reads keys from every section, lets the later duplicate win,
  // skips ; and # lines, and drops diff_bass because x is not a number.
  apply_metadata(song, parse_ini_metadata(
                           "[song]\nName=Other\nDiff_Guitar = -1\ndiff_bass = x\ndiff_ = 3\n"
                           "[other]\nartist = First\nartist = Second\n; c = d\n#e=f\nkey=a=b\n"));
  // A name already set on the song is not replaced by the ini's.
  EXPECT_EQ(song.name, "Kept");
  EXPECT_EQ(song.artist, "Second");
  // diff_ with nothing after the prefix gives an empty difficulty key.
  EXPECT_EQ(song.difficulties, (std::map<std::string, std::int32_t>{{"", 3}, {"guitar", -1}}));
  // Ini difficulties win over later ones.
  apply_metadata(song, {{"diff_guitar", "5"}, {"diff_drums", "2147483648"}});
  EXPECT_EQ(song.difficulties.at("guitar"), -1);
  // 2147483648 is beyond the 32-bit range, so no drums difficulty is stored.
  EXPECT_EQ(song.difficulties.count("drums"), 0u);
}

TEST(Metadata, CarriageReturnsAloneMakeOneLine) {
  // A bare carriage return doesn't end a line, so the text forms one line and yields no keys.
  EXPECT_TRUE(parse_ini_metadata("[song]\rname = X\rartist = Y\r").empty());
  // With CRLF endings, the carriage return is stripped along with the trailing space.
  EXPECT_EQ(parse_ini_metadata("[song]\r\nname = X \r\n").at("name"), "X");
}

TEST(Metadata, ChartSongSectionEndsAtNextSection) {
  // Only [song] sections count, matched without regard to case; the junk before them and the
  // [SyncTrack] section after are ignored.
  auto map = parse_chart_song_section(
      "junk\n[song]\n{\nName = \"A \"\"B\"\"\"\nPlayer2 = bass\n\n[SONG]\nCharter = "
      "C\n}\n[SyncTrack]\nArtist = Z\n");
  // Outer quotes are removed and inner doubled quotes kept; Player2 is absent, and the second
  // [SONG] section adds its charter.
  EXPECT_EQ(map, (Metadata{{"name", "A \"\"B"}, {"charter", "C"}}));
  EXPECT_TRUE(parse_chart_song_section("[SyncTrack]\nName = X\n").empty());
}

TEST(TextDecoding, EncodingsByMarkAndValidity) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // A UTF-8 mark is removed and invalid bytes after it replaced; FF FE and FE FF select little-
  // and big-endian UTF-16, where a surrogate pair becomes one 4-byte sequence and a lone surrogate
  // U+FFFD. Unmarked text is UTF-8 only when valid as a whole, so 0xF1 and a cut sequence fall
  // back to Latin-1.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBFhi\xFF", "hi\xEF\xBF\xBD"},
      {std::string("\xFF\xFEh\0i\0!", 7), "hi"},  // odd last byte dropped
      {std::string("\xFE\xFF\0h\xD8\x3D\xDE\x00", 8), "h\xF0\x9F\x98\x80"},
      {std::string("\xFF\xFE\x00\xD8x\0", 6), "\xEF\xBF\xBDx"},  // unpaired surrogate
      {"Pi\xC3\xB1"
       "a",
       "Pi\xC3\xB1"
       "a"},
      {"Pi\xF1"
       "a",
       "Pi\xC3\xB1"
       "a"},                             // Latin-1
      {"\xE2\x82", "\xC3\xA2\xC2\x82"},  // cut UTF-8 is not valid as a whole
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text_bytes(c.bytes), c.text);
}

TEST(TextDecoding, LossyUtf8ReplacesEachInvalidSequence) {
  // A lead byte without its continuation becomes one U+FFFD, and the next byte is kept.
  EXPECT_EQ(core::utf8_lossy("a\xC3(b"), "a\xEF\xBF\xBD(b");
  // An encoded surrogate is replaced byte by byte, giving three replacements.
  EXPECT_EQ(core::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // A truncated 4-byte sequence becomes a single replacement.
  EXPECT_EQ(core::utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_TRUE(core::is_valid_utf8("\xF0\x9F\x98\x80"));
  // The overlong encoding C0 80 is invalid.
  EXPECT_FALSE(core::is_valid_utf8("\xC0\x80"));
}

TEST(SongFolder, FileTimesBefore1970CountAsZero) {
  using namespace std::chrono;
  // 200 days before 1970 clamps to 0 in the unsigned result.
  auto before = file_clock::from_sys(sys_seconds(seconds(-86400 * 200)));
  EXPECT_EQ(file_time_seconds(before), 0u);
  auto after = file_clock::from_sys(sys_seconds(seconds(1700000000)));
  EXPECT_EQ(file_time_seconds(after), 1700000000u);
}

}  // namespace
}  // namespace tarravel::library
