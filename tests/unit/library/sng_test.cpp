/*
 * Exercises the packed song container: build_sng writes containers in memory, sng_parse reads
 * their head, metadata pairs and file index, and sng_extract and read_sng_song pull out entries,
 * hashes and a song record. The tests work out byte offsets by hand from a 42-byte head. Metadata
 * pairs start at offset 42, each with 4-byte lengths. A 16-byte index head follows them, then
 * entries made of a name-length byte, the name and two 8-byte fields. Truncated, oversized and
 * corrupted inputs must give partial results rather than faults, and an unusable chart makes the
 * record hash the whole file and take its name from the file stem.
 */
#include "library/sng.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/builders.h"

namespace tarravel::library {
namespace {

using testing::build_sng;
using testing::SngSpec;

// Mixed-case keys and entry names let the tests check that metadata keys are lower-cased and entry
// lookups fold case; song.backup.ogg is audio that yields no stem.
SngSpec small_spec() {
  SngSpec spec;
  spec.metadata = {
      {"Name", "Title"}, {"ARTIST", "Band"}, {"diff_guitar", "4"}, {"song_length", "1234"}};
  spec.files = {{"NOTES.CHART", "[Song]\n{\n}\n"},
                {"notes.mid", "MThd"},
                {"Guitar.OGG", "g"},
                {"album.jpg", "j"},
                {"Album.PNG", "p"},
                {"song.backup.ogg", "b"}};
  return spec;
}

TEST(SngContainer, ParsesMetadataEntriesAndMask) {
  auto spec = small_spec();
  auto bytes = build_sng(spec);
  auto package = sng_parse(bytes);
  EXPECT_EQ(package.mask, spec.mask);
  // The keys were written as Name and ARTIST, so a lookup by lower-case key shows the parser folds
  // keys.
  EXPECT_EQ(package.metadata.at("name"), "Title");
  EXPECT_EQ(package.metadata.at("artist"), "Band");
  ASSERT_EQ(package.entries.size(), spec.files.size());
  // Entries keep their written names and order, and each extracts to exactly its written bytes.
  for (std::size_t i = 0; i < spec.files.size(); ++i) {
    EXPECT_EQ(package.entries[i].name, spec.files[i].name);
    EXPECT_EQ(sng_extract(bytes, package, spec.files[i].name), spec.files[i].data);
  }
  // NOTES.CHART is found under notes.chart because names compare case-insensitively.
  EXPECT_EQ(sng_extract(bytes, package, "notes.chart"), spec.files[0].data);  // case folded
  EXPECT_FALSE(sng_extract(bytes, package, "missing.ogg"));
}

TEST(SngContainer, SongFromContainerTakesMetadataHashesAndArt) {
  testing::TempDir dir;
  auto spec = small_spec();
  testing::write_file(dir / "My Song.sng", build_sng(spec));
  auto song = read_sng_song(dir / "My Song.sng", "SRC");
  // The id is the container's path string, and the second argument to read_sng_song comes back
  // unchanged as source.
  EXPECT_EQ(song.id, (dir / "My Song.sng").string());
  EXPECT_EQ(song.format, core::SongFormat::Sng);
  EXPECT_TRUE(song.packed);
  EXPECT_EQ(song.name, "Title");
  EXPECT_EQ(song.artist, "Band");
  EXPECT_EQ(song.song_length_ms, 1234u);
  // diff_guitar becomes the guitar difficulty, with the prefix removed and the value parsed as a
  // number.
  EXPECT_EQ(song.difficulties.at("guitar"), 4);
  // Both hashes cover NOTES.CHART's plain data, not the container, and that chart is taken over
  // notes.mid.
  EXPECT_EQ(song.hash, core::md5_hex(spec.files[0].data));
  EXPECT_EQ(song.hash_sha1, core::sha1_hex(spec.files[0].data));
  // Of album.jpg and Album.PNG, the entry Album.PNG is taken, with its written case kept.
  EXPECT_EQ(song.art_path, "Album.PNG");
  EXPECT_TRUE(song.has_album_art);
  // Only guitar counts; song.backup.ogg yields no stem.
  EXPECT_EQ(song.stems, std::vector<std::string>{"guitar"});
  // size_bytes is the size of the whole container file.
  EXPECT_EQ(song.size_bytes, build_sng(spec).size());
  EXPECT_GT(song.modified, 0u);
  EXPECT_EQ(song.source, "SRC");
}

TEST(SngContainer, RealSongFolderPackedAsContainer) {
  testing::TempDir dir;
  // The container packs a real fixture folder, so the hashes and stems below equal those the
  // folder reader gives for the same folder.
  auto spec = testing::sng_spec_from_folder(
      testing::fixture_path("song_folders/dk15-Pony Canyon - Boxxle"));
  testing::write_file(dir / "boxxle.sng", build_sng(spec));
  auto song = read_sng_song(dir / "boxxle.sng", "");
  EXPECT_EQ(song.name, "Boxxle");
  EXPECT_EQ(song.artist, "Pony Canyon");
  EXPECT_EQ(song.preview_start_ms, 3732u);
  EXPECT_EQ(song.hash, "78b74506c5f0f46edfb9784e007bbc45");
  EXPECT_EQ(song.hash_sha1, "cf730b163665cfb71115398ca6768c8ea356e5be");
  EXPECT_EQ(song.stems, (std::vector<std::string>{"drums", "guitar", "rhythm"}));
  EXPECT_EQ(song.art_path, "album.jpg");
  // sng_read_file opens the container by path and folds the case of the entry name; a container
  // that doesn't exist gives no value.
  EXPECT_EQ(sng_read_file(dir / "boxxle.sng", "GUITAR.ogg"),
            testing::read_fixture("song_folders/dk15-Pony Canyon - Boxxle/guitar.ogg"));
  EXPECT_FALSE(sng_read_file(dir / "absent.sng", "guitar.ogg"));
}

TEST(SngContainer, TruncationKeepsWhatWasRead) {
  SngSpec spec;
  spec.metadata = {{"name", "A"}, {"artist", "B"}, {"album", "C"}};
  spec.files = {{"notes.chart", "chart"}, {"guitar.ogg", "g"}, {"song.ogg", "s"}};
  auto bytes = build_sng(spec);
  // Pairs are 4 + key + 4 + value bytes from offset 42.
  std::size_t third_pair = 42 + (8 + 4 + 1) + (8 + 6 + 1) + 5;
  // The cut falls 5 bytes into the third pair: name/A takes 4+4+4+1=13 bytes and artist/B
  // 4+6+4+1=15. Only two pairs are complete, and the partial one and the whole index are dropped.
  auto cut_meta = sng_parse(std::string_view(bytes).substr(0, third_pair));
  EXPECT_EQ(cut_meta.metadata.size(), 2u);
  EXPECT_TRUE(cut_meta.entries.empty());

  // The three pairs take 13+15+14=42 bytes, and a 16-byte head holding index length and entry
  // count comes before the first entry.
  std::size_t entries_at = 42 + 42 + 16;
  // notes.chart's entry is 1+11+16=28 bytes, so this cut lands 5 bytes into guitar.ogg's entry and
  // only the first entry survives.
  std::size_t second_entry_mid = entries_at + (1 + 11 + 16) + 5;
  auto cut_index = sng_parse(std::string_view(bytes).substr(0, second_entry_mid));
  EXPECT_EQ(cut_index.metadata.size(), 3u);
  ASSERT_EQ(cut_index.entries.size(), 1u);
  EXPECT_EQ(cut_index.entries[0].name, "notes.chart");

  // Every prefix parses without fault, and entries only grow with the prefix.
  std::size_t last = 0;
  // Every length from 0 to the full size is parsed; the entry count never drops as the prefix
  // grows, and it reaches all three at full size.
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    auto p = sng_parse(std::string_view(bytes).substr(0, n));
    EXPECT_GE(p.entries.size(), last);
    last = p.entries.size();
  }
  EXPECT_EQ(last, 3u);
}

TEST(SngContainer, OnlyAWholeFileCountsAsWhole) {
  testing::TempDir dir;
  auto spec = testing::sng_spec_from_folder(
      testing::fixture_path("song_folders/dk15-Pony Canyon - Boxxle"));
  // The real fixture gives a large container and the small spec a 300-byte data entry, so cuts can
  // land in the head, the index or the data.
  const std::string real = build_sng(spec);
  SngSpec small;
  small.metadata = {{"name", "A"}};
  small.files = {{"notes.chart", "chart"}, {"song.ogg", std::string(300, 's')}};
  const std::string tiny = build_sng(small);
  for (const auto& bytes : {real, tiny}) {
    testing::write_file(dir / "x.sng", bytes);
    EXPECT_TRUE(sng_file_is_whole(dir / "x.sng"));
  }
  // Every cut of the small container, and a few of the real one, falls short.
  for (std::size_t n = 0; n < tiny.size(); ++n) {
    // Each strict prefix of the small container must be rejected, the empty file included.
    testing::write_file(dir / "x.sng", tiny.substr(0, n));
    EXPECT_FALSE(sng_file_is_whole(dir / "x.sng")) << n;
  }
  for (std::size_t n : {std::size_t{100}, real.size() / 2, real.size() - 1}) {
    testing::write_file(dir / "x.sng", real.substr(0, n));
    EXPECT_FALSE(sng_file_is_whole(dir / "x.sng")) << n;
  }
  // A file without the container magic and a path that doesn't exist both count as not whole.
  EXPECT_FALSE(sng_file_is_whole(testing::fixture_path("negatives/not-sngpkg-sng-png-text.sng")));
  EXPECT_FALSE(sng_file_is_whole(dir / "missing.sng"));
}

TEST(SngContainer, HostileHeadersGiveEmptyParts) {
  auto bytes = build_sng(small_spec());
  // with_count writes v as 8 little-endian bytes at offset at in a copy and parses that copy;
  // offset 34 holds the metadata pair count, just before the pairs at 42.
  auto with_count = [&](std::size_t at, std::uint64_t v) {
    auto b = bytes;
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return sng_parse(b);
  };
  // One above the cap of 100000 pairs discards the header, so neither metadata nor entries are
  // kept.
  auto too_many = with_count(34, 100001);
  EXPECT_TRUE(too_many.metadata.empty());
  EXPECT_TRUE(too_many.entries.empty());
  // 100000 is accepted: the real pairs are read, then the index bytes, until input runs out.
  auto at_cap = with_count(34, 100000);
  EXPECT_EQ(at_cap.metadata.at("name"), "Title");
  EXPECT_TRUE(at_cap.entries.empty());

  // Six magic bytes and 35 zeros make 41 bytes, one short of the 42-byte head, so nothing is read.
  EXPECT_TRUE(sng_parse("SNGPKG" + std::string(35, '\0')).metadata.empty());
  auto not_sng = sng_parse(testing::read_fixture("negatives/not-sngpkg-sng-png-text.sng"));
  EXPECT_TRUE(not_sng.entries.empty());
  // A non-container leaves the mask value-initialised.
  EXPECT_EQ(not_sng.mask, SngMask{});

  // A key length near 4 GiB must not be trusted.
  auto b = bytes;
  // Offset 42 is the first pair's 4-byte key length; 0xFFFFFFFF far exceeds the bytes left, so
  // this pair and every later one are dropped.
  b[42] = b[43] = b[44] = b[45] = '\xFF';
  EXPECT_TRUE(sng_parse(b).metadata.empty());
}

TEST(SngContainer, WholeFileHashedWithoutUsableChart) {
  testing::TempDir dir;
  // These 41 bytes carry the magic but can't hold a head, so the name comes from the file stem and
  // the whole file is hashed.
  std::string short_file = "SNGPKG" + std::string(35, '\x01');
  testing::write_file(dir / "tiny.sng", short_file);
  auto tiny = read_sng_song(dir / "tiny.sng", "");
  EXPECT_EQ(tiny.name, "tiny");
  EXPECT_EQ(tiny.hash, core::md5_hex(short_file));

  SngSpec spec;
  spec.files = {{"notes.chart", "abc"}};
  auto bytes = build_sng(spec);
  // Point the chart past the end of the file.
  auto offset_at = bytes.size() - 3 - 8 - 8;
  // With the chart's offset moved beyond the file, the chart can't be read, so both hashes cover
  // every byte of the file.
  bytes[offset_at] = '\x7F';
  testing::write_file(dir / "bad.sng", bytes);
  auto bad = read_sng_song(dir / "bad.sng", "");
  EXPECT_EQ(bad.hash, core::md5_hex(bytes));
  EXPECT_EQ(bad.hash_sha1, core::sha1_hex(bytes));

  // notes.midi is not a chart entry; notes.mid is.
  spec.files = {{"notes.midi", "m1"}, {"notes.mid", "m2"}};
  testing::write_file(dir / "mid.sng", build_sng(spec));
  // The hash is of notes.mid's data m2, so notes.midi was passed over.
  EXPECT_EQ(read_sng_song(dir / "mid.sng", "").hash, core::md5_hex("m2"));

  // A container that doesn't exist still gives a song named after its file stem, with an empty
  // hash.
  auto missing = read_sng_song(dir / "missing.sng", "");
  EXPECT_EQ(missing.hash, "");
  EXPECT_EQ(missing.name, "missing");
}

// Damaged containers, each as the record reader has always answered it: which bytes are
// hashed (the whole file, the chart's plain bytes), which metadata and entries count.
TEST(SngContainer, MalformedContainersKeepTheirRecords) {
  // Whole hashes the entire file, Chart hashes the plain bytes held in chart, and Empty hashes the
  // empty chart string.
  enum class Hashed { Whole, Chart, Empty };
  struct Case {
    const char* name;
    std::string bytes;
    Hashed hashed;
    std::string chart;  // plain chart bytes when Chart
    const char* title;
    std::vector<std::string> stems;
    std::optional<std::string> art;
  };
  // put overwrites one 8-byte field with v in little-endian order.
  auto put = [](std::string& bytes, std::size_t at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) bytes[at + k] = static_cast<char>(v >> (8 * k));
  };
  SngSpec spec;
  spec.metadata = {{"name", "Cut"}};
  spec.files = {{"notes.chart", "chart!"}, {"guitar.ogg", "gg"}, {"album.png", "p"}};
  const auto whole = build_sng(spec);
  const auto parsed = sng_parse(whole);
  // Offsets of the fields: index length and count follow the one pair.
  const std::size_t index_at = 42 + 4 + 4 + 4 + 3;
  const std::size_t first_entry = index_at + 16;
  // notes.chart's entry is 28 bytes, so guitar.ogg's entry starts at 101; inside an entry the
  // 8-byte size follows the name and the 8-byte offset follows the size.
  const std::size_t second_entry = first_entry + 1 + 11 + 16;

  std::vector<Case> cases;
  // The file ends inside the index: the entries before the cut count, the chart's data is gone.
  cases.push_back({"index past the end",
                   whole.substr(0, second_entry + 5),
                   Hashed::Whole,
                   "",
                   "Cut",
                   {},
                   std::nullopt});
  // guitar.ogg has 10 characters, so this cut ends right after the second entry: guitar counts as
  // a stem, album.png's entry and all data are gone, and the whole file is hashed.
  cases.push_back({"index cut after two entries",
                   whole.substr(0, second_entry + 1 + 10 + 16),
                   Hashed::Whole,
                   "",
                   "Cut",
                   {"guitar"},
                   std::nullopt});
  {
    auto b = whole;
    put(b, index_at + 8, 100001);  // more entries than any container holds
    cases.push_back({"entry count over the cap", b, Hashed::Whole, "", "Cut", {}, std::nullopt});
  }
  {
    auto b = whole;
    // The four extra entries read from data bytes don't disturb the three real ones, whose chart,
    // stem and art all stay.
    put(b, index_at + 8, 7);  // more entries than written: data bytes are read as entries
    cases.push_back(
        {"entry count past the index", b, Hashed::Chart, "chart!", "Cut", {"guitar"}, "album.png"});
  }
  {
    auto b = whole;
    // 42+4+4 is the first pair's value length; once it runs past the end no metadata is kept, and
    // the title falls back to the file stem, which here is the case name.
    put(b, 42 + 4 + 4, std::uint64_t{0xFFFFFFF0});  // the value length runs past the end
    cases.push_back(
        {"metadata past the end", b, Hashed::Whole, "", "metadata past the end", {}, std::nullopt});
  }
  {
    auto b = whole;
    // Only the chart's own range is out of bounds; the later entries still give the stem and art,
    // while the hashes cover the whole file.
    put(b, first_entry + 1 + 11, 1 << 20);  // chart size past the end
    cases.push_back(
        {"chart entry past the end", b, Hashed::Whole, "", "Cut", {"guitar"}, "album.png"});
  }
  {
    auto b = whole;
    // An all-ones offset makes offset plus size wrap, and the range is still rejected.
    put(b, first_entry + 1 + 11 + 8, ~std::uint64_t{0});  // offset + size overflows
    cases.push_back(
        {"chart offset overflows", b, Hashed::Whole, "", "Cut", {"guitar"}, "album.png"});
  }
  {
    auto b = whole;
    // A zero-length chart counts as usable, so the hash is of the empty string rather than of the
    // file.
    put(b, first_entry + 1 + 11, 0);  // a chart of length 0 at its place
    cases.push_back({"chart of length 0", b, Hashed::Empty, "", "Cut", {"guitar"}, "album.png"});
    // An offset equal to the file size with size 0 is an empty range at the end and still counts.
    put(b, first_entry + 1 + 11 + 8, b.size());  // and at the very end of the file
    cases.push_back(
        {"empty chart at the end", b, Hashed::Empty, "", "Cut", {"guitar"}, "album.png"});
    // One past the end is rejected even for size 0, and the whole file is hashed.
    put(b, first_entry + 1 + 11 + 8, b.size() + 1);
    cases.push_back(
        {"empty chart past the end", b, Hashed::Whole, "", "Cut", {"guitar"}, "album.png"});
  }
  {
    auto b = whole;
    // Offset 0 with size 6 covers the magic, which is read as the chart and unmasked before
    // hashing.
    put(b, first_entry + 1 + 11 + 8, 0);  // the chart's range is the file's own header
    cases.push_back({"chart over the header",
                     b,
                     Hashed::Chart,
                     sng_unmask(std::string_view(b).substr(0, 6), parsed.mask),
                     "Cut",
                     {"guitar"},
                     "album.png"});
  }
  {
    // A chart out of range is not replaced by notes.mid, nor by a later notes.chart.
    SngSpec two = spec;
    // Only the first notes.chart is considered: when its range is bad, neither notes.mid nor the
    // later NOTES.CHART stands in.
    two.files = {{"notes.chart", "c1"}, {"notes.mid", "m"}, {"NOTES.CHART", "c2"}};
    auto b = build_sng(two);
    put(b, first_entry + 1 + 11, 1 << 20);
    cases.push_back({"first chart past the end", b, Hashed::Whole, "", "Cut", {}, std::nullopt});
  }
  {
    SngSpec none = spec;
    none.files.clear();
    // With no entries there's no chart, so the whole file is hashed, while the title still comes
    // from metadata.
    cases.push_back({"zero entries", build_sng(none), Hashed::Whole, "", "Cut", {}, std::nullopt});
    // Without metadata as well, the title falls back to the file stem.
    none.metadata.clear();
    cases.push_back(
        {"nothing at all", build_sng(none), Hashed::Whole, "", "nothing at all", {}, std::nullopt});
  }
  {
    // Headers far larger than a first read: a long value and a long index.
    SngSpec big = spec;
    big.metadata.push_back({"loading_phrase", std::string(70000, 'x')});
    for (int i = 0; i < 3000; ++i) big.files.push_back({"extra" + std::to_string(i) + ".bin", "e"});
    // drums.ogg is the last entry yet the first stem, because stems come out sorted.
    big.files.push_back({"drums.ogg", "d"});
    cases.push_back({"long header",
                     build_sng(big),
                     Hashed::Chart,
                     "chart!",
                     "Cut",
                     {"drums", "guitar"},
                     "album.png"});
    auto b = build_sng(big);
    b.resize(b.size() - 2000);  // the index is whole, the data is not: the chart is still there
    cases.push_back({"long header, data cut",
                     b,
                     Hashed::Chart,
                     "chart!",
                     "Cut",
                     {"drums", "guitar"},
                     "album.png"});
  }
  // Changing the sixth magic byte makes a non-container, giving a whole-file hash and a file-stem
  // title.
  cases.push_back({"not a container",
                   "SNGPKX" + whole.substr(6),
                   Hashed::Whole,
                   "",
                   "not a container",
                   {},
                   std::nullopt});

  testing::TempDir dir;
  for (const auto& c : cases) {
    // Each case is written under its own name, so a file-stem title equals the case name.
    auto path = dir.write(std::string(c.name) + ".sng", c.bytes);
    auto song = read_sng_song(path, "S");
    // Whole cases hash the bytes as written, and the other cases hash the expected chart text.
    std::string hashed = c.hashed == Hashed::Whole ? c.bytes : c.chart;
    EXPECT_EQ(song.hash, core::md5_hex(hashed)) << c.name;
    EXPECT_EQ(song.hash_sha1, core::sha1_hex(hashed)) << c.name;
    EXPECT_EQ(song.name, c.title) << c.name;
    EXPECT_EQ(song.stems, c.stems) << c.name;
    EXPECT_EQ(song.art_path, c.art) << c.name;
    EXPECT_EQ(song.has_album_art, c.art.has_value()) << c.name;
    EXPECT_EQ(song.size_bytes, c.bytes.size()) << c.name;
  }

  // A file too large to have been read gives no metadata and no hashes (sparse: no disk used).
  auto huge = dir.write("huge.sng", whole);
  std::error_code ec;
  // This extends the file to one byte past 16 GiB; where the file system refuses, the check is
  // skipped.
  std::filesystem::resize_file(huge, (std::uint64_t{16} << 30) + 1, ec);
  if (!ec) {
    // The name still comes from the file stem, but nothing is hashed and no index is read.
    auto song = read_sng_song(huge, "S");
    EXPECT_EQ(song.hash, "");
    EXPECT_EQ(song.name, "huge");
    EXPECT_TRUE(song.stems.empty());
  }
}

TEST(SngContainer, UnmaskUsesPositionAndMask) {
  SngMask zero{};
  std::string data(300, '\0');
  // With an all-zero mask and zero data, each output byte is its position's low byte: 5 at index
  // 5, and 0 at index 256.
  auto plain = sng_unmask(data, zero);
  EXPECT_EQ(static_cast<unsigned char>(plain[5]), 5);
  EXPECT_EQ(static_cast<unsigned char>(plain[256]), 0);
  SngMask mask{};
  mask[1] = 0xF0;
  // Position 17 pairs with mask[1], giving 0xF0 XOR 17.
  EXPECT_EQ(static_cast<unsigned char>(sng_unmask(std::string(18, '\0'), mask)[17]), 0xF0 ^ 17);
}

TEST(SngContainer, SplitAudioNameLowersTheStemOfAudioNamesOnly) {
  // An audio name gives its lower-cased stem together with the name as written.
  EXPECT_EQ(split_audio_name("Guitar.OGG"),
            std::make_pair(std::string("guitar"), std::string("Guitar.OGG")));
  // Only the last dot splits the name, so a.b.opus has stem a.b.
  EXPECT_EQ(split_audio_name("a.b.opus")->first, "a.b");
  EXPECT_FALSE(split_audio_name("notes.chart"));
  // A bare extension without a dot is not an audio name.
  EXPECT_FALSE(split_audio_name("ogg"));
}

TEST(SngContainer, MetadataLengthNeedsTheWholeHeadOfAContainer) {
  std::string head = "SNGPKG" + std::string(20, '\0');
  // The 8 bytes at offset 26 hold the length little-endian, so 07 01 00 00 00 00 00 02 reads as
  // 0x0200000000000107; 8 more bytes fill the head to 42.
  head += std::string("\x07\x01\0\0\0\0\0\x02", 8) + std::string(8, '\xFF');
  EXPECT_EQ(sng_metadata_length(head), std::optional<std::uint64_t>(0x020000000000'0107));
  // One byte short of the 42-byte head gives no length, even though the length field itself is
  // complete.
  EXPECT_EQ(sng_metadata_length(head.substr(0, 41)), std::nullopt);
  EXPECT_EQ(sng_metadata_length("SNGPKX" + head.substr(6)), std::nullopt);
}

TEST(SngContainer, AudioExtensionIsTheLowerCasedTextAfterTheLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"Guitar.OGG", "ogg"}, {"a.b.Mp3", "mp3"}, {"song.", ""}, {"mp3", ""}, {"", ""}};
  for (const auto& [name, extension] : cases) EXPECT_EQ(audio_extension(name), extension) << name;
}

}  // namespace
}  // namespace tarravel::library
