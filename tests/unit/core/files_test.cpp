/*
 * Exercises the low-level file helpers against a scratch folder holding regular files, a named
 * pipe, folders and symbolic links, and checks each call's value or error number. Reads must be
 * bounded and must refuse anything but a regular file. Creation and replacement must never follow
 * a link. Numbered-name reservation must give racing writers distinct files and must count links
 * as taken names. Calls that could open the pipe run through without_waiting_on, and the store
 * writer's temporary name must parse back to this process's id.
 */
#include "core/files.h"
#include "core/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "support/fifo_guard.h"
#include "unit/core/core_fixture.h"

namespace tarravel::core {
namespace {

using testing::read_file;
using testing::write_file;

TEST(RegularFiles, ReadsAreBoundedAndRefuseWhatIsNoFile) {
  const testing::TempDir scratch;
  const std::filesystem::path& dir = scratch.path();
  write_file(dir / "ten", "0123456789");
  tarravel::testing::make_fifo(dir / "pipe");
  std::filesystem::create_directories(dir / "folder");
  struct Case {
    std::filesystem::path path;
    std::uint64_t limit;
    FileResult expected;
  };
  // A limit equal to the file's size still reads it, so the limit is inclusive; one byte less
  // fails with EFBIG instead of truncating, and a pipe, /dev/zero or a folder is refused with its
  // own error number.
  const Case cases[] = {
      {dir / "ten", 10, std::string("0123456789")}, {dir / "ten", 100, std::string("0123456789")},
      {dir / "ten", 9, tl::unexpected(EFBIG)},      {dir / "missing", 10, tl::unexpected(ENOENT)},
      {dir / "pipe", 10, tl::unexpected(EINVAL)},   {"/dev/zero", 10, tl::unexpected(EINVAL)},
      {dir / "folder", 10, tl::unexpected(EISDIR)},
  };
  for (const auto& c : cases) {
    auto got = tarravel::testing::without_waiting_on(
        c.path, [&] { return read_regular_file(c.path, c.limit); });
    EXPECT_EQ(got, c.expected) << c.path << " limit " << c.limit;
  }
  // Head reads take at most the count and, unlike the bounded read, treat a shorter file as no
  // error: 40 asked of a 10-byte file gives all 10.
  EXPECT_EQ(read_regular_file_head(dir / "ten", 4), std::string("0123"));
  EXPECT_EQ(read_regular_file_head(dir / "ten", 40), std::string("0123456789"));
  EXPECT_EQ(read_regular_file_head(dir / "pipe", 4), FileResult(tl::unexpected(EINVAL)));
  EXPECT_EQ(os_error_text(EINVAL), "Invalid argument (os error 22)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(RegularFiles, WritingReplacesOnlyARegularFile) {
  const testing::TempDir scratch;
  const std::filesystem::path& dir = scratch.path();
  write_file(dir / "old", "old content that is longer");
  tarravel::testing::make_fifo(dir / "pipe");
  std::filesystem::create_directories(dir / "folder");
  // The old file's longer content shows that replacing truncates: writing five bytes leaves
  // exactly "fresh", not those bytes laid over the old text.
  for (const char* name : {"old", "new"}) {
    auto file = create_or_replace(dir / name);
    ASSERT_TRUE(file) << name;
    ASSERT_TRUE(write_all(file->get(), "fresh")) << name;
    EXPECT_EQ(file->close(), 0) << name;
    EXPECT_EQ(read_file(dir / name), "fresh") << name;
  }
  struct Case {
    std::filesystem::path path;
    int error;
  };
  // A pipe and a character device give EINVAL, a folder EISDIR, and a path under a missing folder
  // ENOENT, so no parent folder is made.
  const Case refused[] = {{dir / "pipe", EINVAL},
                          {"/dev/null", EINVAL},
                          {dir / "folder", EISDIR},
                          {dir / "none" / "x", ENOENT}};
  for (const auto& c : refused) {
    auto file =
        tarravel::testing::without_waiting_on(c.path, [&] { return create_or_replace(c.path); });
    ASSERT_FALSE(file) << c.path;
    EXPECT_EQ(file.error(), c.error) << c.path;
  }
}

TEST(RegularFiles, CreationNeverFollowsALinkAndClaimsANameOnce) {
  namespace fs = std::filesystem;
  const testing::TempDir scratch;
  const std::filesystem::path& dir = scratch.path();
  write_file(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  write_file(dir / "old", "old content");
  struct Case {
    fs::path path;
    int exclusive;  // error of create_exclusive, 0 for success
    int replace;    // error of create_or_replace
  };
  // A symbolic link, even one whose target is missing, is a taken name for exclusive creation
  // (EEXIST), and replacement refuses it with ELOOP rather than writing through it.
  const Case cases[] = {
      {dir / "fresh", 0, 0},
      {dir / "old", EEXIST, 0},
      {dir / "link", EEXIST, ELOOP},
      {dir / "dangling", EEXIST, ELOOP},
  };
  for (const auto& c : cases) {
    auto exclusive = create_exclusive(c.path);
    EXPECT_EQ(exclusive ? 0 : exclusive.error(), c.exclusive) << c.path;
    // Removing the freshly made file lets write_whole_file meet the same absent name that
    // create_exclusive did.
    if (exclusive) fs::remove(c.path);
    auto replaced = write_whole_file(c.path, "new");
    EXPECT_EQ(replaced ? 0 : replaced.error(), c.replace) << c.path;
  }
  EXPECT_EQ(read_file(dir / "old"), "new");
  // Neither link was followed: the target keeps its text and the dangling link's target was never
  // created.
  EXPECT_EQ(read_file(dir / "target"), "keep");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // Writers racing for one name each get their own file.
  auto numbered = [&](unsigned long long n) { return dir / ("race-" + std::to_string(n)); };
  // Eight threads reserve through one numbering function, and each fills its file with 100000
  // bytes of its own letter; intact content and distinct paths show that no two writers shared a
  // file.
  std::vector<fs::path> claimed(8);
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < claimed.size(); ++i) {
    writers.emplace_back([&, i] {
      auto reserved = reserve_unique_file(numbered);
      ASSERT_TRUE(reserved);
      ASSERT_TRUE(write_all(reserved->file.get(), std::string(100000, static_cast<char>('a' + i))));
      claimed[i] = reserved->path;
    });
  }
  for (auto& w : writers) w.join();
  for (std::size_t i = 0; i < claimed.size(); ++i) {
    EXPECT_EQ(read_file(claimed[i]), std::string(100000, static_cast<char>('a' + i)));
  }
  std::sort(claimed.begin(), claimed.end());
  EXPECT_EQ(std::unique(claimed.begin(), claimed.end()), claimed.end());
  // Eight writers leave the name for 9 unused, so none of them skipped ahead to a higher number.
  EXPECT_FALSE(fs::exists(numbered(9)));

  // A link, here to a missing folder, occupies folder-1, so the reservation counts it as taken and
  // makes folder-2.
  fs::create_symlink(dir / "elsewhere", dir / "folder-1");
  auto folder = reserve_unique_folder(
      [&](unsigned long long n) { return dir / ("folder-" + std::to_string(n)); });
  EXPECT_EQ(folder, dir / "folder-2");
  // The callback gives the same path in a missing folder for every number, and the call reports
  // ENOENT instead of moving on to another number.
  auto missing = reserve_unique_file([&](unsigned long long) { return dir / "no" / "x"; });
  EXPECT_EQ(missing ? 0 : missing.error(), ENOENT);
}

TEST(RegularFiles, MovingToAUniqueNameNeverReplacesAnotherFile) {
  namespace fs = std::filesystem;
  const testing::TempDir scratch;
  const std::filesystem::path& dir = scratch.path();
  write_file(dir / "store", "unreadable");
  write_file(dir / "kept-1", "older");
  fs::create_symlink(dir / "nowhere", dir / "kept-2");
  auto numbered = [&](unsigned long long n) { return dir / ("kept-" + std::to_string(n)); };
  // kept-1 is a file and kept-2 a dangling link, both taken, so the store goes to kept-3 and
  // neither of them is replaced.
  auto moved = move_to_unique_name(dir / "store", numbered);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, dir / "kept-3");
  EXPECT_EQ(read_file(dir / "kept-3"), "unreadable");
  EXPECT_EQ(read_file(dir / "kept-1"), "older");
  EXPECT_TRUE(fs::is_symlink(dir / "kept-2"));
  EXPECT_FALSE(fs::exists(dir / "store"));

  // Nothing to move: the reserved name is given up again.
  auto gone = move_to_unique_name(dir / "store", numbered);
  EXPECT_EQ(gone ? 0 : gone.error(), ENOENT);
  EXPECT_FALSE(fs::exists(dir / "kept-4"));
}

// The name a store writer leaves while it writes is the one the start-up clean-up recognises,
// and a writer dropped before its commit leaves nothing behind.
TEST(RegularFiles, StoreWriterTemporaryNameIsTheOneTheCleanUpParses) {
  const testing::TempDir scratch;
  const std::filesystem::path& dir = scratch.path();
  write_file(dir / "library.json", "old");
  {
    // While the writer is open, the folder holds the untouched original and one temporary file;
    // that name parses back to this process's id, but only against its own target name.
    StoreFileWriter writer;
    ASSERT_TRUE(writer.open(dir / "library.json"));
    ASSERT_TRUE(writer.append("new"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(names.size(), 2u);
    const std::string temp = names[0] == "library.json" ? names[1] : names[0];
    EXPECT_EQ(temporary_name_owner(temp, "library.json"), static_cast<std::uint32_t>(::getpid()))
        << temp;
    EXPECT_EQ(temporary_name_owner(temp, "settings.json"), std::nullopt);
  }
  // The writer left scope without a commit, so the old content stays and its temporary file is
  // gone, leaving one entry.
  EXPECT_EQ(read_file(dir / "library.json"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(temporary_name_owner(temporary_name("a.json", 42, 7), "a.json"), 42u);
}

// Positioned reads fill the whole range, come up short only where the file ends, and report a
// failed read by its error number.
TEST(RegularFiles, PositionedReadsFillTheRangeUpToTheEnd) {
  const testing::TempDir scratch;
  const std::filesystem::path& dir = scratch.path();
  write_file(dir / "ten", "0123456789");
  auto file = open_regular_for_reading(dir / "ten");
  ASSERT_TRUE(file);
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  };
  // Reading 10 bytes from offset 7 returns the 3 that are left, and an offset past the end returns
  // 0 bytes rather than an error.
  const Case cases[] = {{0, 10, "0123456789"}, {3, 4, "3456"}, {7, 10, "789"}, {12, 4, ""}};
  for (const auto& c : cases) {
    std::string out(c.size, '?');
    auto got = read_at(file->get(), out.data(), out.size(), c.offset);
    ASSERT_TRUE(got) << c.offset;
    // Trimming to the returned count drops the '?' filler that the read did not overwrite.
    out.resize(*got);
    EXPECT_EQ(out, c.expected) << c.offset;
  }
  char byte = 0;
  auto failed = read_at(-1, &byte, 1, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), EBADF);
  // The optional form folds every failure, here a file one byte over its limit, into nullopt.
  EXPECT_EQ(read_regular_file_or_none(dir / "ten", 9), std::nullopt);
  EXPECT_EQ(read_regular_file_or_none(dir / "ten", 10), std::string("0123456789"));
}

}  // namespace
}  // namespace tarravel::core
