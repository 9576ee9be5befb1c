/*
 * Tests the library scan from walk to song records. collect_scan_items walks a root and appends
 * ScanItems of three kinds (song folder, .sng file, package candidate) in depth-first listing
 * order, using a FolderSet so a folder is listed once. scan_items_parallel, read_scan_item and
 * scan_folder then turn items into songs in item order, and scan_library_folders runs this for
 * each library path while sending scan-progress events. Further tests pin entry typing from
 * directory listings, FolderSet path comparison, scan_candidate, and the memory used on huge
 * files, measured in forked children.
 */
#include "library/scan.h"
#include "support/recording_sink.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

#include "core/text.h"
#include "library/folder_listing.h"
#include "library/sng.h"
#include "support/builders.h"

namespace tarravel::library {
namespace {

using testing::TempDir;
using testing::write_file;

using tarravel::testing::RecordingSink;

// Uses a fresh FolderSet on each call, so no folder counts as already seen; items carry source S
// unless another is given.
std::vector<ScanItem> collect(const std::filesystem::path& root, std::string source = "S") {
  // The path's own text, not string(): a root written with a trailing separator keeps it.
  FolderSet folders;
  std::vector<ScanItem> items;
  collect_scan_items(root.native(), source, folders, items);
  return items;
}

TEST(ScanClassification, NamesDecideTheKind) {
  TempDir dir;
  struct Case {
    const char* file;
    std::optional<ScanKind> kind;
  };
  // Per the cases, .sng in any letter case is Sng; images, zip, 7z and txt give nothing; any other
  // name, with or without an extension, is a package candidate.
  const std::vector<Case> cases = {
      {"A.SNG", ScanKind::Sng},
      {".sng", ScanKind::Sng},
      {"cover.PNG", {}},
      {"songs", ScanKind::Package},
      {"pack.part", ScanKind::Package},
      {"pack.zip", {}},
      {"pack.7z", {}},
      {"trailing.", ScanKind::Package},
      {".hidden", ScanKind::Package},
      {"readme.TXT", {}},
      {"x.png_xbox", ScanKind::Package},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case gets its own folder, so at most the one file can come back.
    TempDir one;
    write_file(one / c.file, "data");
    auto items = collect(one.path());
    if (!c.kind) {
      EXPECT_TRUE(items.empty());
    } else {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].kind, *c.kind);
      EXPECT_EQ(items[0].path, one / c.file);
      EXPECT_EQ(items[0].source, "S");
    }
  }
  // Invalid UTF-8 in the extension: a candidate.
  TempDir odd;
  write_file(odd / "x.\xFFzip", "d");
  ASSERT_EQ(collect(odd.path()).size(), 1u);
}

// Any one of these names, in any letter case, marks its parent folder, and the item is that
// folder, not the file.
TEST(ScanClassification, EachChartOrIniNameAloneMakesASongFolder) {
  for (auto name : {"song.ini", "SONG.INI", "notes.chart", "Notes.Chart", "notes.mid", "NOTES.MID",
                    "notes.midi", "Notes.MIDI"}) {
    SCOPED_TRACE(name);
    TempDir one;
    write_file(one / "Song" / name, "x");
    auto items = collect(one.path());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, ScanKind::SongFolder);
    EXPECT_EQ(items[0].path, one / "Song");
  }
}

// Several markers in one folder give one item. A nested folder with its own marker is a second
// item, and guitar.ogg adds none.
TEST(ScanClassification, OneItemPerSongFolder) {
  TempDir dir;
  for (auto f : {"song.ini", "NOTES.CHART", "notes.mid", "notes.midi", "guitar.ogg"})
    write_file(dir / "lib/Song" / f, "x");
  write_file(dir / "lib/Song/deeper/notes.chart", "x");
  auto items = collect(dir / "lib");
  ASSERT_EQ(items.size(), 2u);
  std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.path < b.path; });
  EXPECT_EQ(items[0].path, dir / "lib/Song");
  EXPECT_EQ(items[0].kind, ScanKind::SongFolder);
  EXPECT_EQ(items[1].path, dir / "lib/Song/deeper");
}

TEST(ScanClassification, ItemsComeInDepthFirstListingOrder) {
  // Folders are listed in parallel; the items must still come as one depth-first walk meets
  // them, in the file system's own listing order.
  TempDir dir;
  auto lib = dir / "lib";
  auto named = [](std::string prefix, int n, std::string_view suffix = "") {
    // Appends the number and the suffix: named("s", 3, ".sng") gives s3.sng.
    return prefix.append(std::to_string(n)).append(suffix);
  };
  for (int a = 0; a < 6; ++a) {
    auto group = lib / named("G", a);
    write_file(group / named("loose", a, ".sng"), "x");
    for (int b = 0; b < 6; ++b) {
      auto song = group / named("F", b);
      write_file(song / "song.ini", "x");
      // notes.chart in even folders adds no item, since song.ini already marks each one.
      if (b % 2 == 0) write_file(song / "notes.chart", "x");
      // b = 0 and b = 3 add a deeper/more song folder, two per group.
      if (b % 3 == 0) write_file(song / "deeper/more/notes.mid", "x");
      write_file(song / named("s", b, ".sng"), "x");
      write_file(song / "pkg", "x");
      write_file(song / "cover.png", "x");
    }
  }
  write_file(lib / "top.sng", "x");
  std::vector<ScanItem> expected;
  std::set<std::filesystem::path> seen;
  // The expected list replays a plain depth-first walk of the same tree.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(lib)) {
    if (!entry.is_regular_file()) continue;
    auto name = entry.path().filename().string();
    if (name == "song.ini" || name == "notes.chart" || name == "notes.mid") {
      // A folder's item goes where the walk meets its first marker; later markers in that folder
      // are ignored.
      if (seen.insert(entry.path().parent_path()).second) {
        expected.push_back({entry.path().parent_path(), "S", ScanKind::SongFolder});
      }
    } else if (name.ends_with(".sng")) {
      expected.push_back({entry.path(), "S", ScanKind::Sng});
    } else if (name == "pkg") {
      expected.push_back({entry.path(), "S", ScanKind::Package});
    }
  }
  // 6 loose .sng files, 36 folders each giving the folder, s.sng and pkg, 12 deeper folders and
  // top.sng: 127 in all.
  ASSERT_EQ(expected.size(), 6u + 36u * 3 + 12u + 1u);
  EXPECT_EQ(collect(lib), expected);
}

TEST(ScanClassification, LinksBelowTheRootAreNotFollowed) {
  TempDir dir;
  write_file(dir / "real/Song/song.ini", "x");
  write_file(dir / "real/file.sng", "x");
  std::filesystem::create_directories(dir / "lib");
  std::filesystem::create_directory_symlink(dir / "real", dir / "lib/linked");
  std::filesystem::create_symlink(dir / "real/file.sng", dir / "lib/link.sng");
  // Both links point at real items, yet neither is read.
  EXPECT_TRUE(collect(dir / "lib").empty());
  // A root that is itself a link is followed.
  std::filesystem::create_directory_symlink(dir / "real", dir / "rootlink");
  // The 2 items are the Song folder and file.sng behind the link.
  EXPECT_EQ(collect(dir / "rootlink").size(), 2u);
  // A root naming a single file is classified like any other file.
  EXPECT_EQ(collect(dir / "real/file.sng").size(), 1u);
}

TEST(ScanClassification, WalkMatchesAPathWalkOnOddTrees) {
  // Links, a pipe, names that are not UTF-8 or need full lower-casing, and roots written with
  // trailing or doubled separators: the items, their order and their path texts are what a walk
  // of std::filesystem entries gives (each file classified as a root of its own).
  TempDir dir;
  auto lib = dir / "lib";
  write_file(lib / "song.ini", "[song]\nname = Top\n");
  write_file(lib / "A/SONG.INI", "[song]\nname = A\n");
  write_file(lib / "A/\xC3\x84rger.SNG", "x");
  write_file(lib / "A/guitar.ogg", "ogg");
  write_file(lib / "\xFF\xFE/notes.chart", "[Song]\n{\n  Name = \"Odd\"\n}\n");
  write_file(lib / "\xFF\xFE/\xFF.sng", "x");
  write_file(lib / "\xFF\xFE/x.\xFFzip", "x");
  write_file(lib / "B/C/notes.mid", "MThd");
  write_file(lib / "B/C/NOTES.CHART", "c");
  write_file(lib / "B/\xC4\xB0.INI", "x");  // capital I with dot: no ini name, a skipped extension
  write_file(lib / "B/pack", "x");
  write_file(dir / "outside/Song/song.ini", "x");
  std::filesystem::create_directory_symlink(dir / "outside", lib / "B/linked");
  std::filesystem::create_symlink(lib / "B/pack", lib / "B/pack-link");
  std::filesystem::create_symlink(dir / "nowhere", lib / "dangling");
  // A pipe is neither a file nor a folder and must add nothing.
  ASSERT_EQ(::mkfifo((lib / "B/pipe").c_str(), 0600), 0);

  for (const std::string& root : {lib.string(), lib.string() + "/", lib.string() + "//",
                                  lib.string() + "/.", (dir / "rootlink").string()}) {
    SCOPED_TRACE(root);
    // The link sits beside lib, not inside it, so earlier roots never walk it; it is made on its
    // own turn.
    if (root.ends_with("rootlink")) std::filesystem::create_directory_symlink(lib, root);
    std::vector<ScanItem> expected;
    std::set<std::filesystem::path> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      // Links and non-regular files are skipped, just as the walk below the root does not follow
      // them.
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      // Classifying the file alone gives its kind, and seen keeps one item per song folder, placed
      // at its first marker.
      for (auto& item : collect(entry.path(), root)) {
        if (item.kind != ScanKind::SongFolder || seen.insert(item.path).second)
          expected.push_back(item);
      }
    }
    auto items = collect(root, root);
    ASSERT_EQ(items, expected);
    // The 8 items are the song folders lib, A, B/C and the non-UTF-8 one, two .sng files, the
    // candidate whose extension has an invalid byte, and B/pack. guitar.ogg, the .INI file, the
    // links and the pipe give nothing.
    ASSERT_EQ(items.size(), 8u);
    for (std::size_t i = 0; i < items.size(); ++i)
      EXPECT_EQ(items[i].path.native(), expected[i].path.native());

    // The song folders' readers get the walk's listing; they read what a reader listing the
    // folder itself reads.
    auto songs = scan_folder(root);
    std::vector<core::Song> one_by_one;
    for (const auto& item : items) {
      auto read = read_scan_item(item);
      one_by_one.insert(one_by_one.end(), read.begin(), read.end());
    }
    EXPECT_EQ(songs, one_by_one);
  }
}

TEST(ScanClassification, UnknownListedTypesAreLookedUpWithoutFollowingLinks) {
  TempDir dir;
  write_file(dir / "file", "x");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Names in the cases are looked up relative to this directory descriptor.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* name;
    unsigned char type;
    std::optional<EntryKind> kind;
  };
  const Case cases[] = {
      {"file", DT_UNKNOWN, EntryKind::File},  {"folder", DT_UNKNOWN, EntryKind::Folder},
      {"link", DT_UNKNOWN, EntryKind::Other}, {"pipe", DT_UNKNOWN, EntryKind::Other},
      {"missing", DT_UNKNOWN, std::nullopt},  {"link", DT_LNK, EntryKind::Other},
      {"missing", DT_REG, EntryKind::File},   {"missing", DT_DIR, EntryKind::Folder},
  };
  // DT_UNKNOWN makes the call look the name up without following links, so the link and pipe are
  // Other and a missing name is unknown. A known listed type is used as given, even for a missing
  // name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset so the variable holds a defined value; kind is checked only when it is known.
    EntryKind kind = EntryKind::Other;
    bool known = listed_entry_kind(fd, c.name, c.type, kind);
    EXPECT_EQ(known, c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(kind, *c.kind);
    }
  }
  ::close(fd);
}

TEST(ScanClassification, FolderSetComparesPathsElementByElement) {
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"/m/a", "/m/a"},      {"/m//a", "/m/a"},  {"//m/a", "/m/a"}, {"/m/a/", "/m/a"},
      {"/m/a/", "/m/a//"},   {"/m/./a", "/m/a"}, {"/m/A", "/m/a"},  {"m/a", "/m/a"},
      {"/m/a b", "/m/a  b"}, {"", "/"},
  };
  // Each case inserts a, rejects it a second time, and then must agree with std::filesystem::path
  // equality about b, both for contains and for a second insert.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    FolderSet set;
    EXPECT_TRUE(set.insert(c.a));
    EXPECT_FALSE(set.insert(c.a));
    const bool same = std::filesystem::path(c.a) == std::filesystem::path(c.b);
    EXPECT_EQ(set.contains(c.b), same);
    EXPECT_EQ(set.insert(c.b), !same);
  }
  EXPECT_FALSE(FolderSet().contains("/m"));
}

TEST(ScanLibrary, NestedLibraryFolders) {
  TempDir dir;
  write_file(dir / "outer/inner/Song/song.ini", "[song]\nname = N\n");
  write_file(dir / "outer/inner/one.sng", "SNGPKG");
  RecordingSink sink;
  auto inner = (dir / "outer/inner").string();
  auto outer = (dir / "outer").string();
  auto songs = scan_library_folders({inner, outer, (dir / "missing").string()}, sink);
  ASSERT_EQ(songs.size(), 3u);  // folder once, .sng twice
  std::vector<const core::Song*> folders, sngs;
  for (const auto& s : songs) (s.format == core::SongFormat::Sng ? sngs : folders).push_back(&s);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]->source, inner);  // the library folder that reached it first
  ASSERT_EQ(sngs.size(), 2u);
  // The same .sng read from both roots keeps one id.
  EXPECT_EQ(sngs[0]->id, sngs[1]->id);
  EXPECT_EQ(sngs[0]->source, inner);  // items follow the settings order
  EXPECT_EQ(sngs[1]->source, outer);
}

// Trace for 65 items: 0 at the start, 32, 64, then 65 as the last. With 64 items there is no extra
// last event, since 64 already is one.
TEST(ScanProgress, EventsAtFirstEvery32ndAndLast) {
  struct Case {
    std::size_t items;
    std::vector<std::uint64_t> dones;
  };
  for (const auto& c :
       {Case{0, {0}}, Case{1, {0, 1}}, Case{64, {0, 32, 64}}, Case{65, {0, 32, 64, 65}}}) {
    SCOPED_TRACE(c.items);
    TempDir dir;
    // Files named pkgN are package candidates that read as no song.
    for (std::size_t i = 0; i < c.items; ++i) write_file(dir / ("pkg" + std::to_string(i)), "nope");
    RecordingSink sink;
    auto songs = scan_library_folders({dir.path().string()}, sink);
    EXPECT_TRUE(songs.empty());
    std::vector<std::uint64_t> dones;
    for (const auto& [name, payload] : sink.events) {
      EXPECT_EQ(name, "scan-progress");
      // Reads the number after the first colon, which is the done value; stoull stops at the
      // comma.
      auto done = std::stoull(payload.substr(payload.find(':') + 1));
      dones.push_back(done);
      EXPECT_EQ(payload, scan_progress_json(done, c.items, ""));
    }
    // The first event stays in place and must be 0; the rest are sorted, so their arrival order is
    // not checked.
    std::sort(dones.begin() + (dones.empty() ? 0 : 1), dones.end());
    EXPECT_EQ(dones, c.dones);
  }
  // Quotes in current are escaped in the JSON.
  EXPECT_EQ(scan_progress_json(3, 9, "A \"q\""), R"({"done":3,"total":9,"current":"A \"q\""})");
}

TEST(ScanProgress, CurrentNamesTheItemsFirstSong) {
  TempDir dir;
  write_file(dir / "Only/song.ini", "[song]\nname = Named\n");
  RecordingSink sink;
  scan_library_folders({dir.path().string()}, sink);
  // One start event plus one per item, with current carrying the item's first song name.
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[1].second, R"({"done":1,"total":1,"current":"Named"})");
  RecordingSink none;
  EXPECT_TRUE(scan_library_folders({(dir / "missing").string()}, none).empty());
  // A missing folder gives only the start event, with a total of zero.
  ASSERT_EQ(none.events.size(), 1u);
  EXPECT_EQ(none.events[0].second, R"({"done":0,"total":0,"current":""})");
}

TEST(ScanParallel, KeepsItemOrderAndRealFolders) {
  auto root = testing::fixture_path("song_folders");
  FolderSet folders;
  std::vector<ScanItem> items;
  collect_scan_items(root.string(), "fixtures", folders, items);
  auto songs = scan_items_parallel(items);
  // Song folders plus the RBN subfolder's files (package candidates that are not packages).
  std::size_t song_folders = 0;
  for (const auto& item : items) song_folders += item.kind == ScanKind::SongFolder;
  EXPECT_EQ(song_folders, 7u);
  // Only the 7 song folders give songs, and they come back in item order with their own path,
  // source and a hash.
  ASSERT_EQ(songs.size(), 7u);
  std::size_t k = 0;
  for (const auto& item : items) {
    if (item.kind != ScanKind::SongFolder) continue;
    EXPECT_EQ(songs[k].path, item.path.string());
    EXPECT_EQ(songs[k].source, "fixtures");
    EXPECT_FALSE(songs[k].hash.empty());
    ++k;
  }
  EXPECT_EQ(scan_folder(root.string()).size(), 7u);
  EXPECT_TRUE(scan_folder("/nonexistent/tarravel").empty());
}

TEST(ScanLibrary, MixedLibraryWithLookAlikes) {
  TempDir dir;
  auto lib = dir / "lib";
  testing::SngSpec sng;
  sng.metadata = {{"name", "Packed"}};
  sng.files = {{"notes.chart", "c"}};
  write_file(lib / "a.sng", testing::build_sng(sng));
  testing::StfsSpec con;
  // One container listing two songs gives two records.
  con.files = {{"songs/songs.dta", "(k1 (name \"One\")) (k2 (name \"Two\"))"}};
  write_file(lib / "pack", testing::build_stfs(con));
  write_file(lib / "Folder/song.ini", "[song]\nname = Folder Song\n");
  for (auto neg :
       {"negatives/not-sngpkg-sng-png-text.sng", "negatives/lfs-pointer-smoothcriminal.mogg",
        "negatives/not-stfs-garage-00000064", "stfs/garage-explore_2.bin"}) {
    write_file(lib / std::filesystem::path(neg).filename(), testing::read_fixture(neg));
  }
  RecordingSink sink;
  auto songs = scan_library_folders({lib.string()}, sink);
  std::map<std::string, core::SongFormat> names;
  for (const auto& s : songs) names[s.name] = s.format;
  // The text file named .sng still is a .sng item: it yields a default record named by its stem.
  EXPECT_EQ(names, (std::map<std::string, core::SongFormat>{
                       {"Folder Song", core::SongFormat::None},
                       {"One", core::SongFormat::Con},
                       {"Packed", core::SongFormat::Sng},
                       {"Two", core::SongFormat::Con},
                       {"not-sngpkg-sng-png-text", core::SongFormat::Sng}}));
  // Items: two .sng files, the folder, the package and three candidates that are not packages
  // (".mogg" and ".bin" are not skipped extensions).
  EXPECT_EQ(sink.events.front().second, scan_progress_json(0, 7, ""));
}

TEST(ScanParallel, ManyItemsInOrder) {
  std::vector<ScanItem> items;
  // 500 missing folders each still yield a record, named after the folder, in item order.
  for (int i = 0; i < 500; ++i)
    items.push_back({"/nonexistent/" + std::to_string(i), "s", ScanKind::SongFolder});
  auto songs = scan_items_parallel(items);
  ASSERT_EQ(songs.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(songs[i].name, std::to_string(i));
}

TEST(ScanCandidate, FoldersAndSngOnly) {
  TempDir dir;
  std::filesystem::create_directories(dir / "empty");
  // Any folder, even an empty one, gives a record with no format.
  auto folder = scan_candidate(dir / "empty", "src");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->format, core::SongFormat::None);
  write_file(dir / "x.SnG", "SNGPKG");
  EXPECT_EQ(scan_candidate(dir / "x.SnG", "")->format, core::SongFormat::Sng);
  write_file(dir / "pkg", "CON ");
  // Only folders and .sng files are read here, so the package gives nothing.
  EXPECT_FALSE(scan_candidate(dir / "pkg", ""));
  // A .sng path that was never written gives nothing.
  EXPECT_FALSE(scan_candidate(dir / ".sng", ""));
}

// Writes `head`, then `hole` zero bytes left as a hole in the file, then `tail`.
void write_with_hole(const std::filesystem::path& path, std::string_view head, std::uint64_t hole,
                     std::string_view tail) {
  write_file(path, head);
  // Growing the file leaves zero bytes up to the new size, and the tail is then appended after
  // them.
  std::filesystem::resize_file(path, head.size() + hole);
  std::ofstream(path, std::ios::binary | std::ios::app) << tail;
}

// The peak resident memory (KiB) of a forked child that reads the one item at `path`; the child
// fails unless the item gives a song named `name`. The child has the parent's memory to start
// with, so only differences between such peaks mean anything.
long peak_kib_reading(const std::filesystem::path& path, const std::string& name) {
  const pid_t pid = ::fork();
  // The child reads with a copy of the parent's memory; _exit skips the test framework's teardown
  // in that copy.
  if (pid == 0) {
    auto song = scan_candidate(path, "");
    ::_exit(song && song->name == name ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
  // ru_maxrss is the child's peak resident size.
  return usage.ru_maxrss;
}

TEST(ScanMemory, HugeSongTextsAreReadOnlyAsFarAsTheRecordNeeds) {
  // Each huge file has 64 MiB of hole inside it.
  constexpr std::uint64_t kHuge = std::uint64_t{64} << 20;
  TempDir dir;
  const std::string ini = "[song]\nname = Ini Name\n";
  const std::string chart = "[Song]\n{\n  Artist = \"Chart Band\"\n}\n";
  write_file(dir / "small/song.ini", ini);
  write_file(dir / "small/notes.chart", chart);
  // The album line lies after the hole, so a reader that stops early never sees it.
  write_with_hole(dir / "huge/song.ini", ini, kHuge, "\nalbum = Past The Bound\n");
  write_with_hole(dir / "huge/notes.chart", chart, kHuge, "");
  // A container whose second metadata value is huge, with one more pair and the index after it.
  auto pair_text = [](std::string_view text) {
    std::string out;
    testing::put_le(out, text.size(), 4);
    return out.append(text);
  };
  // SNGPKG and header bytes left zero, then a count of 3 metadata pairs.
  std::string sng = "SNGPKG" + std::string(4 + 16 + 8, '\0');
  testing::put_le(sng, 3, 8);
  sng += pair_text("name") + pair_text("Big Sng") + pair_text("artist");
  // The artist value claims kHuge bytes, and the hole supplies them.
  testing::put_le(sng, kHuge, 4);
  std::string after = pair_text("album") + pair_text("After");
  testing::put_le(after, 8, 8);  // the index: its length, no entries, then no data
  testing::put_le(after, 0, 8);
  testing::put_le(after, 0, 8);
  write_with_hole(dir / "huge.sng", sng, kHuge, after);

  const long small = peak_kib_reading(dir / "small", "Ini Name");
  // Each file holds over 64 MiB, yet reading may add under 16 MiB to the peak over the small
  // folder.
  EXPECT_LT(peak_kib_reading(dir / "huge", "Ini Name") - small, 16 * 1024);
  EXPECT_LT(peak_kib_reading(dir / "huge.sng", "Big Sng") - small, 16 * 1024);

  // Listed with what the ini's first part and the chart's [Song] section give; the hash is the
  // whole chart's all the same.
  auto songs = scan_folder((dir / "huge").string());
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0].name, "Ini Name");
  EXPECT_EQ(songs[0].artist, "Chart Band");
  EXPECT_EQ(songs[0].album, "");
  core::Md5Sha1Stream digests;
  digests.update(chart);
  const std::string zeros(1 << 20, '\0');
  // kHuge is 64 whole MiB, so 64 one-MiB updates bring left exactly to 0.
  for (std::uint64_t left = kHuge; left > 0; left -= zeros.size()) digests.update(zeros);
  const auto [md5, sha1] = digests.finish();
  EXPECT_EQ(songs[0].hash, md5);
  EXPECT_EQ(songs[0].hash_sha1, sha1);
  // The container's album follows the huge value and stays empty, but its size counts every byte.
  auto container = read_sng_song(dir / "huge.sng", "");
  EXPECT_EQ(container.album, "");
  EXPECT_EQ(container.size_bytes, sng.size() + kHuge + after.size());
}

}  // namespace
}  // namespace tarravel::library
