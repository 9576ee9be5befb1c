#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/fifo_guard.h"
#include "unit/core/core_fixture.h"

namespace tarravel::core {
namespace {

using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

TEST(RegularFiles, ReadsAreBoundedAndRefuseWhatIsNoFile) {
  auto dir = make_temp_dir("files");
  write_file(dir / "ten", "0123456789");
  tarravel::testing::make_fifo(dir / "pipe");
  std::filesystem::create_directories(dir / "folder");
  struct Case {
    std::filesystem::path path;
    std::uint64_t limit;
    FileResult expected;
  };
  const Case cases[] = {
      {dir / "ten", 10, std::string("0123456789")},
      {dir / "ten", 100, std::string("0123456789")},
      {dir / "ten", 9, tl::unexpected(EFBIG)},
      {dir / "missing", 10, tl::unexpected(ENOENT)},
      {dir / "pipe", 10, tl::unexpected(EINVAL)},
      {"/dev/zero", 10, tl::unexpected(EINVAL)},
      {dir / "folder", 10, tl::unexpected(EISDIR)},
  };
  for (const auto& c : cases) {
    auto got = tarravel::testing::without_waiting_on(
        c.path, [&] { return read_regular_file(c.path, c.limit); });
    EXPECT_EQ(got, c.expected) << c.path << " limit " << c.limit;
  }
  EXPECT_EQ(read_regular_file_head(dir / "ten", 4), std::string("0123"));
  EXPECT_EQ(read_regular_file_head(dir / "ten", 40), std::string("0123456789"));
  EXPECT_EQ(read_regular_file_head(dir / "pipe", 4), FileResult(tl::unexpected(EINVAL)));
  EXPECT_EQ(errno_text(EINVAL), "Invalid argument (os error 22)");
  std::filesystem::remove_all(dir);
}

TEST(RegularFiles, WritingReplacesOnlyARegularFile) {
  auto dir = make_temp_dir("files");
  write_file(dir / "old", "old content that is longer");
  tarravel::testing::make_fifo(dir / "pipe");
  std::filesystem::create_directories(dir / "folder");
  for (const char* name : {"old", "new"}) {
    auto file = open_regular_for_writing(dir / name);
    ASSERT_TRUE(file) << name;
    std::fputs("fresh", file->get());
    file->reset();
    EXPECT_EQ(read_file(dir / name), "fresh") << name;
  }
  struct Case {
    std::filesystem::path path;
    int error;
  };
  const Case refused[] = {
      {dir / "pipe", EINVAL}, {"/dev/null", EINVAL}, {dir / "folder", EISDIR},
      {dir / "none" / "x", ENOENT}};
  for (const auto& c : refused) {
    auto file = tarravel::testing::without_waiting_on(
        c.path, [&] { return open_regular_for_writing(c.path); });
    ASSERT_FALSE(file) << c.path;
    EXPECT_EQ(file.error(), c.error) << c.path;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarravel::core
