/*
 * Tests setlist export: collecting song hashes in setlist order, the exact binary and JSON text of
 * the two list formats, choosing the format by an exact name, and the export command run against
 * app state. It also covers destinations that are not regular files, and a full disk or file size
 * limit, where a failed export must leave the earlier file and no stray files behind.
 */
#include "sharing/setlist_export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "sharing/setlist_package.h"
#include "support/fifo_guard.h"
#include "support/test_support.h"

namespace tarravel::sharing {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Lower-case hashes of the right lengths. Exports are expected to carry them in upper case.
const std::string kMd5A = "0123456789abcdef0123456789abcdef";
const std::string kMd5B = "fedcba9876543210fedcba9876543210";
const std::string kSha1A = "0123456789abcdef0123456789abcdef01234567";

// Each test song's path equals its id.
core::Song song(std::string id, std::string md5, std::string sha1 = "") {
  core::Song s;
  s.id = id;
  s.path = id;
  s.hash = std::move(md5);
  s.hash_sha1 = std::move(sha1);
  return s;
}

core::Setlist setlist_of(std::vector<std::string> ids) {
  // A setlist with id "set-1", named "Friday", with no value in its last field.
  return {"set-1", "Friday", std::move(ids), std::nullopt};
}

TEST(CollectSetlistHashes, FollowsSetlistOrderAndSkipsUnusableSongs) {
  // Only the first song with a given id is used. "short" carries hashes too short to export.
  // "con|key" has an MD5 but no SHA-1.
  std::vector<core::Song> songs = {
      song("a", kMd5A, kSha1A),    song("b", kMd5B),
      song("a", kMd5B, kSha1A),  // a later song with the same id is never looked at
      song("short", "abc", "abc"), song("con|key", kMd5A, ""),  // package songs carry no SHA-1
  };
  auto setlist = setlist_of({"missing", "b", "a", "short", "a", "con|key"});
  std::string upper_a = "0123456789ABCDEF0123456789ABCDEF";
  std::string upper_b = "FEDCBA9876543210FEDCBA9876543210";
  // Tracing the setlist: "missing" is skipped, then b, a, a, "short" is skipped, then "con|key".
  // That gives B, A, A, A as MD5s but only two SHA-1s, from the two "a" entries.
  EXPECT_EQ(collect_setlist_hashes(setlist, songs, HashKind::Md5),
            (std::vector<std::string>{upper_b, upper_a, upper_a, upper_a}));
  EXPECT_EQ(collect_setlist_hashes(setlist, songs, HashKind::Sha1),
            (std::vector<std::string>{"0123456789ABCDEF0123456789ABCDEF01234567",
                                      "0123456789ABCDEF0123456789ABCDEF01234567"}));
}

TEST(CloneHeroSetlist, ExactBytesOfHeaderLittleEndianCountAndEntries) {
  // An empty list is just the 4-byte header and a zero count.
  EXPECT_EQ(clone_hero_setlist_bytes({}), std::string("\xEA\xEC\x33\x01\0\0\0\0", 8));
  std::string upper_a = "0123456789ABCDEF0123456789ABCDEF";
  std::string upper_b = "FEDCBA9876543210FEDCBA9876543210";
  // Each entry is 35 bytes: a length byte 0x20 (32), the 32 characters and two fixed bytes. So two
  // entries make 8 + 70 = 78 bytes.
  std::string expected("\xEA\xEC\x33\x01\x02\0\0\0", 8);
  expected += "\x20" + upper_a + std::string("\x64\0", 2);
  expected += "\x20" + upper_b + std::string("\x64\0", 2);
  std::string bytes = clone_hero_setlist_bytes({upper_a, upper_b});
  EXPECT_EQ(bytes.size(), 78u);
  EXPECT_EQ(bytes, expected);

  // A count past one byte is little-endian.
  std::vector<std::string> many(300, upper_a);
  std::string big = clone_hero_setlist_bytes(many);
  EXPECT_EQ(big.size(), 8u + 35u * 300u);
  // 300 is 0x012C, written low byte first as 2C 01 00 00.
  EXPECT_EQ(big.substr(4, 4), std::string("\x2C\x01\0\0", 4));
}

TEST(YargPlaylist, ExactTextAndFreshIdEachTime) {
  // The keys come in a fixed order with two-space indents. Quotes in the name are escaped.
  EXPECT_EQ(yarg_playlist_text("Fri \"day\"", {}, "id-1"),
            "{\n  \"Author\": \"Tarravel\",\n  \"Ephemeral\": false,\n  \"Id\": \"id-1\",\n"
            "  \"Name\": \"Fri \\\"day\\\"\",\n  \"SongHashes\": []\n}");
  // Hashes are listed one per line, indented four spaces.
  EXPECT_EQ(yarg_playlist_text("N", {"AB", "CD"}, "x"),
            "{\n  \"Author\": \"Tarravel\",\n  \"Ephemeral\": false,\n  \"Id\": \"x\",\n"
            "  \"Name\": \"N\",\n  \"SongHashes\": [\n    \"AB\",\n    \"CD\"\n  ]\n}");
  // Control characters escaped (short forms where JSON has them), the rest as UTF-8.
  EXPECT_EQ(yarg_playlist_text("a\x01\t/\\\xC3\xA9", {}, "x"),
            "{\n  \"Author\": \"Tarravel\",\n  \"Ephemeral\": false,\n  \"Id\": \"x\",\n"
            "  \"Name\": \"a\\u0001\\t/\\\\\xC3\xA9\",\n  \"SongHashes\": []\n}");

  // Each write of the same setlist gets a new random version-4 UUID as its Id, in lower case.
  TempDir dir;
  std::vector<core::Song> songs = {song("a", kMd5A, kSha1A)};
  auto setlist = setlist_of({"a"});
  ASSERT_TRUE(write_yarg_playlist(setlist, songs, dir / "one.json"));
  ASSERT_TRUE(write_yarg_playlist(setlist, songs, dir / "two.json"));
  std::string one = read_file(dir / "one.json");
  std::string two = read_file(dir / "two.json");
  std::regex id_line(
      "\"Id\": \"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\"");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_search(one, m1, id_line)) << one;
  ASSERT_TRUE(std::regex_search(two, m2, id_line)) << two;
  EXPECT_NE(m1[1].str(), m2[1].str());
  // Apart from the Id, the file is exactly the text form with the setlist name and the upper-cased
  // SHA-1s.
  EXPECT_EQ(
      one, yarg_playlist_text("Friday", {"0123456789ABCDEF0123456789ABCDEF01234567"}, m1[1].str()));
}

// Only the exact names "setlist" and "yarg" pick those formats. Any other spelling, case or
// trailing space falls through to a zip package.
TEST(WriteSetlistExport, FormatIsComparedExactly) {
  TempDir dir;
  std::vector<core::Song> songs = {song("a", kMd5A, kSha1A)};
  auto setlist = setlist_of({"a"});
  struct Case {
    std::string format;
    std::string starts_with;
  };
  const Case cases[] = {
      {"setlist", std::string("\xEA\xEC\x33\x01", 4)},
      {"yarg", "{\n  \"Author\""},
      {"setlistx", std::string("PK\3\4", 4)},
      {"Setlist", std::string("PK\3\4", 4)},
      {"YARG", std::string("PK\3\4", 4)},
      {"yarg ", std::string("PK\3\4", 4)},
  };
  for (const auto& c : cases) {
    auto dest = dir / ("out-" + c.format);
    // The song path does not exist, so a package carries nothing; it still writes a manifest.
    songs[0].path = (dir / "no-such-song").string();
    // Every destination must be written successfully, whatever format name was passed.
    auto done = write_setlist_export(setlist, songs, {{"", songs[0].path, "http://h/x", "", "x"}},
                                     dest, c.format);
    ASSERT_TRUE(done) << c.format << ": " << done.error();
    EXPECT_EQ(read_file(dest).substr(0, c.starts_with.size()), c.starts_with) << c.format;
  }
}

// "set-1" holding song "a", the state's folder in `dir`.
void one_song_setlist(core::AppState& state, const fs::path& dir) {
  // Points the state at dir and gives it a single setlist "set-1" holding song "a".
  state.data_dir = dir;
  state.saved_setlists.replace({setlist_of({"a"})});
  state.library_songs.replace({song("a", kMd5A, kSha1A)});
}

TEST(ExportSetlistCommand, ReplacesOnlyARegularFile) {
  // An existing named pipe at the destination would hold every format for ever.
  TempDir dir;
  core::AppState state;
  one_song_setlist(state, dir.path());
  const fs::path pipe = dir / "out.pipe";
  tarravel::testing::make_fifo(pipe);
  fs::create_directories(dir / "folder");
  struct Case {
    std::string format;
    fs::path dest;
    std::string error;
  };
  // Each case is a format, a destination that is a pipe or folder, and the exact error expected.
  // Error wording differs by format: "write" for the list formats, "create" for the package.
  const Case cases[] = {
      {"yarg", pipe, "Cannot write file: Invalid argument (os error 22)"},
      {"setlist", pipe, "Cannot write file: Invalid argument (os error 22)"},
      {"setlistx", pipe, "Cannot create file: Invalid argument (os error 22)"},
      {"yarg", dir / "folder", "Cannot write file: Is a directory (os error 21)"},
      {"setlistx", dir / "folder", "Cannot create file: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto done = tarravel::testing::without_waiting_on(
        c.dest, [&] { return export_setlist(state, "set-1", c.dest.string(), c.format); });
    ASSERT_FALSE(done) << c.format << " " << c.dest;
    EXPECT_EQ(done.error(), c.error) << c.format << " " << c.dest;
    // After a refusal the pipe or folder is still there and has not been replaced by a file.
    EXPECT_FALSE(fs::is_regular_file(c.dest)) << c.format << " " << c.dest;
  }
  // A regular file there is replaced as before.
  write_file(dir / "old.bin", std::string(500, 'x'));
  ASSERT_TRUE(export_setlist(state, "set-1", (dir / "old.bin").string(), "setlist"));
  // The 500-byte file is replaced by the 43-byte export: 8 header bytes plus one 35-byte entry.
  EXPECT_EQ(read_file(dir / "old.bin").size(), 43u);
}

TEST(ExportSetlistCommand, CopiesStateAndReportsFailures) {
  TempDir dir;
  core::AppState state;
  one_song_setlist(state, dir.path());

  // An unknown setlist id fails before anything is written.
  auto missing = export_setlist(state, "no-such-id", (dir / "x").string(), "setlist");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Setlist not found");

  // A destination whose parent folder does not exist fails, and the folder is not created.
  auto unwritable = export_setlist(state, "set-1", (dir / "none/x").string(), "yarg");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "Cannot write file: No such file or directory (os error 2)");

  ASSERT_TRUE(export_setlist(state, "set-1", (dir / "ok.bin").string(), "setlist"));
  EXPECT_EQ(read_file(dir / "ok.bin").size(), 43u);
}

// A player's earlier export and what an export that cannot finish must leave of it: a setlist
// of 600 songs (larger than the room left) in each format, and a package of a 40 KB song.
struct FullDisk {
  // Holds the state and the files shared by both full-disk tests.
  TempDir dir;
  core::AppState state;
  // 48 KiB of earlier export that every failed export must leave byte for byte.
  const std::string earlier = testing::noise(48 * 1024, 7);

  FullDisk() {
    state.data_dir = dir.path();
    std::vector<core::Song> songs;
    std::vector<std::string> ids;
    // 600 songs make the list formats large: 8 + 35 × 600 = 21008 bytes for the binary list.
    for (int i = 0; i < 600; ++i) {
      ids.push_back("s" + std::to_string(i));
      songs.push_back(song(ids.back(), kMd5A, kSha1A));
    }
    // A real 40 KiB song file, so the package export has data to carry.
    write_file(dir / "Song" / "song.ogg", testing::noise(40 * 1024, 3));
    core::Song carried = song("carried", kMd5B);
    carried.path = (dir / "Song").string();
    songs.push_back(carried);
    state.library_songs.replace(songs);
    state.saved_setlists.replace(
        {{"big", "Big", ids, std::nullopt}, {"pkg", "Pkg", {"carried"}, std::nullopt}});
  }
  struct Export {
    std::string setlist, format;
  };
  // Each export is a setlist id and a format. All three are larger than the room the tests leave.
  static constexpr Export kExports[] = {{"big", "yarg"}, {"big", "setlist"}, {"pkg", "setlistx"}};
};

TEST(ExportSetlistCommand, AnExportOntoAFullDiskKeepsTheEarlierFile) {
  FullDisk disk;
  const fs::path mount = disk.dir / "disk";
  fs::create_directories(mount);
  // A 64 KiB tmpfs leaves about 16 KiB once the 48 KiB earlier file is in place. Mounting needs
  // privileges, so the test is skipped without them.
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                 << "); the file size limit test covers the failure";
  }
  // MNT_DETACH unmounts even while busy. The destructor also runs when an ASSERT returns early.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount};
  const fs::path dest = mount / "friday.export";
  write_file(dest, disk.earlier);
  for (const auto& e : FullDisk::kExports) {
    auto done = export_setlist(disk.state, e.setlist, dest.string(), e.format);
    ASSERT_FALSE(done) << e.format;
    // The failure must report that the device is full.
    EXPECT_NE(done.error().find("No space left on device"), std::string::npos) << done.error();
    EXPECT_EQ(read_file(dest), disk.earlier) << e.format;
    // Only the earlier file remains, with no leftover names beside it.
    EXPECT_EQ(testing::names_in(mount), std::vector<std::string>{"friday.export"}) << e.format;
  }
}

// The same failure without a mount: a child process whose file size limit the export passes.
TEST(ExportSetlistCommand, AWriteThatFailsPartWayKeepsTheEarlierFile) {
  // The earlier file is written before fork, so the child's size limit never touches it.
  FullDisk disk;
  const fs::path dest = disk.dir / "out" / "friday.export";
  write_file(dest, disk.earlier);
  for (const auto& e : FullDisk::kExports) {
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Only the forked child lowers its limit, so the test process keeps its own.
    if (child == 0) {
      ::close(answer[0]);
      ::signal(SIGXFSZ, SIG_IGN);
      // SIGXFSZ is ignored first, so an oversized write fails with "File too large" instead of
      // killing the child.
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      // 8 KiB is below every export: the binary list alone is 21008 bytes.
      limit.rlim_cur = 8 * 1024;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      auto done = export_setlist(disk.state, e.setlist, dest.string(), e.format);
      // The child sends back "done" or the error text through the pipe, then exits without running
      // the test framework's teardown.
      const std::string text = done ? "done" : done.error();
      (void)!::write(answer[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(answer[1]);
    std::string text;
    char buffer[256];
    // Reads until end of file, which comes once the child exits and its write end closes.
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << e.format;
    EXPECT_NE(text.find("File too large"), std::string::npos) << e.format << ": " << text;
    // The earlier 48 KiB must be intact and alone in its folder.
    EXPECT_EQ(read_file(dest), disk.earlier) << e.format;
    EXPECT_EQ(testing::names_in(dest.parent_path()), std::vector<std::string>{"friday.export"})
        << e.format;
  }
}

}  // namespace
}  // namespace tarravel::sharing
