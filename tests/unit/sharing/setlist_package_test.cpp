/*
 * Tests for exporting a setlist as a zip package. They check that each song lands at
 * `songs/<setlist position>.<extension>` with `setlist.json` last, and that the manifest carries
 * the right fields for bundled and linked songs. They also check the fixed per-entry archive
 * settings and byte-for-byte equality with a reference archive written entry by entry. Two more
 * cases cover an empty setlist and failures that must leave the destination file untouched. The
 * local helpers read archives back from memory with libzip so each test can inspect the written
 * bytes.
 */
#include "sharing/setlist_package.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "support/test_support.h"

namespace tarravel::sharing {
namespace {

namespace fs = std::filesystem;
using testing::python_zip_listing;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Splits with getline, so a trailing newline adds no empty last line; used to compare the listing
// line by line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The entry names of an archive in central-directory order.
std::vector<std::string> entry_names(const std::string& bytes) {
  std::vector<std::string> names;
  zip_error_t ze;
  zip_error_init(&ze);
  // With freep 0, libzip reads `bytes` in place without taking ownership, so the string must
  // outlive `za`.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  zip_error_fini(&ze);
  if (za == nullptr) {
    // A source that failed to open is not consumed by libzip and is freed here instead.
    if (src) zip_source_free(src);
    // A sentinel name instead of an empty list, so a broken archive never matches an expectation
    // of no entries.
    return {"<not an archive>"};
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    // ZIP_FL_ENC_RAW returns names exactly as stored, without encoding conversion.
    names.push_back(zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
  }
  // Closes read-only without writing anything back.
  zip_discard(za);
  return names;
}

// The id is the path string, so setlist ids double as file paths; the byte-equality test relies on
// this when it turns each id back into a path.
core::Song song_at(const fs::path& path, std::string name, std::string hash = "") {
  core::Song song;
  song.id = path.string();
  song.path = path.string();
  song.name = std::move(name);
  song.artist = "Artist";
  song.album = "Album";
  song.charter = "Charter";
  song.hash = std::move(hash);
  return song;
}

TEST(ExportPackage, EntriesInOrderWithPositionsAndLinks) {
  TempDir dir;
  write_file(dir / "lib/Folder Song/song.ini", "[song]\nname = F\n");
  write_file(dir / "lib/Folder Song/sub/notes.chart", "chart");
  write_file(dir / "lib/single.sng", "SNGPKG and more");
  write_file(dir / "lib/tiny", "abc");
  write_file(dir / "lib/Linked/song.ini", "x");

  // Position-based naming traced: ids are folder, "missing", single, tiny, linked, folder.
  // Position 1 has no song and gets no entry. Positions 0 and 5 both bundle the folder as zip, 2
  // is `.sng`, 3 is `.bin`, and 4 has a link, so it is not carried.
  std::vector<core::Song> songs = {
      song_at(dir / "lib/Folder Song", "Folder", "aaaa"),
      song_at(dir / "lib/single.sng", "Single"),
      song_at(dir / "lib/tiny", "Tiny"),
      song_at(dir / "lib/Linked", "Linked"),
  };
  // A download record with an empty url does not make a song linked: tiny is still carried, and
  // its manifest source stays empty.
  std::vector<core::DownloadRecord> downloads = {
      {"", (dir / "lib/tiny").string(), "", "rhythmverse", "ignored.zip"},  // empty url: carried
      {"", (dir / "lib/Linked").string(), "http://example.invalid/x.zip", "chorus", "x.zip"},
  };
  core::Setlist setlist{
      "id",
      "My Set",
      {songs[0].id, "missing", songs[1].id, songs[2].id, songs[3].id, songs[0].id},
      std::nullopt};
  auto dest = dir / "out.setlistx";
  // Stale content at the destination proves the export replaces the file rather than appending to
  // it.
  write_file(dest, "old content that must go");
  auto done = export_setlist_package(setlist, songs, downloads, dest);
  ASSERT_TRUE(done) << done.error();

  std::string bytes = read_file(dest);
  // Entry order follows the setlist, and the manifest is written last.
  EXPECT_EQ(entry_names(bytes),
            (std::vector<std::string>{"songs/0.zip", "songs/2.sng", "songs/3.bin", "songs/5.zip",
                                      "setlist.json"}));
  auto manifest = read_share_setlist(*read_zip_entry(bytes, "setlist.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, 1u);
  EXPECT_EQ(manifest->name, "My Set");
  // Five songs: the unknown id is dropped from the manifest, while the repeated folder stays.
  ASSERT_EQ(manifest->songs.size(), 5u);
  const ShareSong& folder = manifest->songs[0];
  EXPECT_EQ(folder.bundle, "songs/0.zip");
  EXPECT_EQ(folder.file_name, "Folder Song");
  EXPECT_EQ(folder.hash, "aaaa");
  EXPECT_EQ(folder.download_url, "");
  EXPECT_EQ(manifest->songs[1].bundle, "songs/2.sng");
  EXPECT_EQ(manifest->songs[1].file_name, "single.sng");
  EXPECT_EQ(manifest->songs[2].bundle, "songs/3.bin");
  EXPECT_EQ(manifest->songs[2].source, "");
  const ShareSong& linked = manifest->songs[3];
  EXPECT_EQ(linked.bundle, "");
  EXPECT_EQ(linked.download_url, "http://example.invalid/x.zip");
  EXPECT_EQ(linked.source, "chorus");
  EXPECT_EQ(linked.file_name, "x.zip");
  EXPECT_EQ(manifest->songs[4].bundle, "songs/5.zip");

  EXPECT_EQ(*read_zip_entry(bytes, "songs/2.sng"), "SNGPKG and more");
  auto nested = read_zip_entry(bytes, "songs/0.zip");
  ASSERT_TRUE(nested);
  auto inner = entry_names(*nested);
  // Sorted, because only the contents of the nested folder archive matter here, not its entry
  // order.
  std::sort(inner.begin(), inner.end());
  EXPECT_EQ(inner, (std::vector<std::string>{"song.ini", "sub/notes.chart"}));
  EXPECT_EQ(*read_zip_entry(*nested, "sub/notes.chart"), "chart");
}

TEST(ExportPackage, EveryEntryReadsBackWithFixedSettings) {
  TempDir dir;
  write_file(dir / "Song/song.ini", std::string(5000, 'x'));
  write_file(dir / "Song/caf\xc3\xa9.ogg", "ogg");
  // Leaves `Empty` holding only an empty subdirectory, so the folder bundle gets no entries at
  // all.
  write_file(dir / "Empty/.keep-dir/placeholder-not-a-file", "");
  fs::remove(dir / "Empty/.keep-dir/placeholder-not-a-file");
  write_file(dir / "b\xc3\xbc.sng", "SNGPKGx");
  std::vector<core::Song> songs = {song_at(dir / "Song", "S"), song_at(dir / "Empty", "E"),
                                   song_at(dir / "b\xc3\xbc.sng", "U")};
  core::Setlist setlist{
      "id", "Caf\xc3\xa9 night", {songs[0].id, songs[1].id, songs[2].id}, std::nullopt};
  auto dest = dir / "out.setlistx";
  ASSERT_TRUE(export_setlist_package(setlist, songs, {}, dest));

  // Sorted, because the listing's order is not under test; nested entries show as `outer!inner`.
  auto listing = lines_of(python_zip_listing(dest));
  std::sort(listing.begin(), listing.end());
  // name|date|mode|method|utf8 flag|made by (3 = Unix)|central extra|local extra
  EXPECT_EQ(listing, (std::vector<std::string>{
                         "setlist.json|1980-1-1-0-0-0|100644|8|0|3|0|0",
                         "songs/0.zip!caf\xc3\xa9.ogg|1980-1-1-0-0-0|100644|8|1|3|0|0",
                         "songs/0.zip!song.ini|1980-1-1-0-0-0|100644|8|0|3|0|0",
                         "songs/0.zip|1980-1-1-0-0-0|100644|8|0|3|0|0",
                         "songs/1.zip|1980-1-1-0-0-0|100644|8|0|3|0|0",
                         "songs/2.sng|1980-1-1-0-0-0|100644|8|0|3|0|0",
                     }))
      << python_zip_listing(dest);
  // The empty folder travels as an archive without entries.
  auto empty = read_zip_entry(read_file(dest), "songs/1.zip");
  ASSERT_TRUE(empty);
  // 22 bytes is an end-of-central-directory record alone, the smallest valid zip.
  EXPECT_EQ(empty->size(), 22u);
  EXPECT_EQ(entry_names(*empty), std::vector<std::string>{});
}

// The package as the zip writer makes it when it deflates every entry itself, one by one.
std::string written_entry_by_entry(
    const fs::path& dest, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // ZIP_TRUNCATE replaces any earlier reference file.
  zip_t* za = zip_open(dest.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) return {};
  for (const auto& [name, data] : entries) {
    // The buffers are not copied; they must stay alive until zip_close, which is where libzip
    // deflates them.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    auto i = static_cast<zip_uint64_t>(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8));
    // Deflate at level 6, the same setting the export's bytes are compared against.
    zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 6);
    zip_file_set_dostime(za, i, 0, 0x0021, 0);
    // Unix regular file with mode 644, stored in the high 16 bits of the external attributes.
    zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16);
  }
  zip_close(za);
  // Returns the bytes libzip wrote; an empty string means the open failed, which the caller
  // checks.
  return read_file(dest);
}

TEST(ExportPackage, BytesEqualEntriesDeflatedOneByOneInSetlistOrder) {
  TempDir dir;
  std::mt19937 rng(3);
  // Decimal numbers and short tokens compress well, but the random values keep the deflate output
  // non-trivial.
  auto text = [&](std::size_t size) {  // compressible, but not trivially
    std::string out;
    while (out.size() < size) out += std::to_string(rng() % 5000) + " = N " + "0123"[rng() % 4];
    return out;
  };
  auto noise = [&](std::size_t size) {
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
  };
  std::vector<core::Song> songs;
  for (int i = 0; i < 11; ++i) {
    fs::path folder = dir / ("lib/Song " + std::to_string(i));
    // Chart sizes cycle through 1000, 71000, 141000 and 211000 bytes.
    write_file(folder / "notes.chart", text(1000 + 70000 * static_cast<std::size_t>(i % 4)));
    // Incompressible audio shrinks by 25000 per song, from 300000 down to 50000 for i = 10.
    write_file(folder / "song.ogg", noise(static_cast<std::size_t>(300000 - 25000 * i)));
    write_file(folder / "song.ini", "[song]\nname = " + std::to_string(i) + "\n");
    songs.push_back(song_at(folder, "Song " + std::to_string(i)));
  }
  write_file(dir / "lib/big.sng", "SNGPKG" + noise(1 << 20) + text(1 << 20));
  write_file(dir / "lib/tiny", "abc");
  fs::create_directories(dir / "lib/Empty");
  songs.push_back(song_at(dir / "lib/big.sng", "Big"));
  songs.push_back(song_at(dir / "lib/tiny", "Tiny"));
  songs.push_back(song_at(dir / "lib/Empty", "Empty"));
  core::Setlist setlist{"id", "Order", {}, std::nullopt};
  for (const auto& song : songs) setlist.song_ids.push_back(song.id);
  // Index 11 is big.sng, over 2 MiB, moved to the front; appending songs[3] adds a repeated
  // folder.
  std::swap(setlist.song_ids[0], setlist.song_ids[11]);  // a large bundle first
  setlist.song_ids.push_back(songs[3].id);

  auto dest = dir / "out.setlistx";
  ASSERT_TRUE(export_setlist_package(setlist, songs, {}, dest));
  const std::string bytes = read_file(dest);

  std::vector<std::pair<std::string, std::string>> expected;
  // The expected entries are rebuilt independently, from the same public helpers, in setlist order
  // with the manifest last.
  for (std::size_t n = 0; n < setlist.song_ids.size(); ++n) {
    const fs::path path = setlist.song_ids[n];
    std::string name = "songs/" + std::to_string(n);
    if (fs::is_directory(path)) {
      auto bundle = zip_song_folder(path);
      ASSERT_TRUE(bundle) << bundle.error();
      expected.emplace_back(name + ".zip", *bundle);
    } else {
      std::string data = read_file(path);
      expected.emplace_back(name + "." + std::string(bundle_extension(data)), data);
    }
  }
  auto manifest = read_zip_entry(bytes, "setlist.json");
  ASSERT_TRUE(manifest);
  expected.emplace_back("setlist.json", *manifest);
  const std::string reference = written_entry_by_entry(dir / "reference.setlistx", expected);
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(entry_names(bytes), entry_names(reference));
  // Compares with == rather than EXPECT_EQ, so a mismatch prints only the sizes, not megabytes of
  // bytes.
  EXPECT_TRUE(bytes == reference) << "package of " << bytes.size() << " bytes, reference of "
                                  << reference.size();
}

TEST(ExportPackage, EmptySetlistHasOnlyTheManifest) {
  TempDir dir;
  auto dest = dir / "empty.setlistx";
  ASSERT_TRUE(export_setlist_package({"id", "Nothing", {}, std::nullopt}, {}, {}, dest));
  std::string bytes = read_file(dest);
  EXPECT_EQ(entry_names(bytes), std::vector<std::string>{"setlist.json"});
  // Exact text: two-space indentation and no trailing newline.
  EXPECT_EQ(*read_zip_entry(bytes, "setlist.json"),
            "{\n  \"version\": 1,\n  \"name\": \"Nothing\",\n  \"songs\": []\n}");
}

TEST(ExportPackage, AFailureLeavesTheEarlierFileAsItWas) {
  TempDir dir;
  write_file(dir / "one.sng", "SNGPKG1");
  write_file(dir / "Unreadable/song.ini", "x");
  std::vector<core::Song> songs = {song_at(dir / "one.sng", "One"), song_at(dir / "gone", "Gone"),
                                   song_at(dir / "Unreadable", "U")};
  const auto dest = dir / "a.setlistx";
  const std::string earlier = "the player's earlier export";
  write_file(dest, earlier);
  // A listed file whose read fails (reading /proc/self/mem at offset 0 gives EIO, even as root).
  fs::create_symlink("/proc/self/mem", dir / "Unreadable/broken.ogg");

  // Songs are bundled in turn: an unreadable bundle before a missing song is the failure.
  struct Case {
    std::vector<std::string> ids;
    std::string error;
  };
  // The error text is passed through as is.
  const std::string unreadable = "Input/output error (os error 5)";
  const std::string missing = "Song file not found: " + songs[1].path;
  // The first failing song in setlist order decides the error; bundling stops there.
  for (const Case& c : std::vector<Case>{
           {{songs[1].id}, missing},
           {{songs[0].id, songs[1].id}, missing},
           {{songs[0].id, songs[2].id}, unreadable},
           {{songs[2].id, songs[1].id}, unreadable},
           {{songs[0].id, songs[2].id, songs[1].id}, unreadable},
           {{songs[0].id, songs[1].id, songs[2].id}, missing},
       }) {
    auto failed = export_setlist_package({"id", "S", c.ids, std::nullopt}, songs, {}, dest);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(read_file(dest), earlier) << c.error;
    // Exactly these names remain, so a failed export leaves no partial or temporary file beside
    // the destination.
    EXPECT_EQ(testing::names_in(dir.path()),
              (std::vector<std::string>{"Unreadable", "a.setlistx", "one.sng"}))
        << c.error;
  }

  // A missing parent folder fails when the file is created, even with nothing to bundle.
  auto cannot = export_setlist_package({"id", "S", {}, std::nullopt}, songs, {},
                                       dir / "no/such/folder/x.setlistx");
  ASSERT_FALSE(cannot);
  EXPECT_EQ(cannot.error(), "Cannot create file: No such file or directory (os error 2)");

  // Once whole it takes the earlier file's place, and a link there is replaced, not followed.
  fs::create_symlink(dir / "one.sng", dir / "link.setlistx");
  // First replaces an earlier package, then replaces the symlink itself.
  for (const fs::path& at : {dest, dir / "link.setlistx"}) {
    ASSERT_TRUE(export_setlist_package({"id", "S", {songs[0].id}, std::nullopt}, songs, {}, at));
    EXPECT_FALSE(fs::is_symlink(at));
    EXPECT_EQ(entry_names(read_file(at)),
              (std::vector<std::string>{"songs/0.sng", "setlist.json"}));
  }
  // Replacing the link left its target unwritten.
  EXPECT_EQ(read_file(dir / "one.sng"), "SNGPKG1");
}

}  // namespace
}  // namespace tarravel::sharing
