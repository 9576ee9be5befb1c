#include "core/data_folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "unit/core/core_fixture.h"

namespace tarravel::core {
namespace {

namespace fs = std::filesystem;
using State = DataFolderLock::State;
using testing::read_file;
using testing::write_file;

TEST(DataFolderLock, OneHolderAtATimeUntilItIsGone) {
  const testing::TempDir scratch;
  const fs::path folder = scratch.path() / "local" / "com.tarravel.app";
  {
    const auto first = DataFolderLock::take(folder);  // makes the folder
    EXPECT_EQ(first.state(), State::Held) << first.reason();
    const auto second = DataFolderLock::take(folder);
    EXPECT_EQ(second.state(), State::InUse);
    EXPECT_EQ(second.reason(),
              "the data folder " + folder.string() + " is in use by another running program");
  }
  EXPECT_EQ(DataFolderLock::take(folder).state(), State::Held);
}

// What stands at the lock's name and is not a plain file is left as it is.
TEST(DataFolderLock, ALinkOrFolderAtTheNameIsNotTaken) {
  const testing::TempDir scratch;
  const fs::path& dir = scratch.path();
  write_file(dir / "elsewhere.txt", "the player's");
  fs::create_directories(dir / "linked");
  fs::create_symlink(dir / "elsewhere.txt", dir / "linked" / "running.lock");
  fs::create_directories(dir / "foldered" / "running.lock");
  for (const char* name : {"linked", "foldered"}) {
    const auto lock = DataFolderLock::take(dir / name);
    EXPECT_EQ(lock.state(), State::Unavailable) << name;
    EXPECT_TRUE(
        lock.reason().starts_with("cannot lock the data folder " + (dir / name).string() + ": "))
        << lock.reason();
  }
  EXPECT_EQ(read_file(dir / "elsewhere.txt"), "the player's");
  EXPECT_TRUE(fs::is_symlink(dir / "linked" / "running.lock"));
}

}  // namespace
}  // namespace tarravel::core
