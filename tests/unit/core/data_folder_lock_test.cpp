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
    const auto first = DataFolderLock::take({folder});  // makes the folder
    EXPECT_EQ(first.state(), State::Held) << first.reason();
    const auto second = DataFolderLock::take({folder});
    EXPECT_EQ(second.state(), State::InUse);
    EXPECT_EQ(second.reason(),
              "the data folder " + folder.string() + " is in use by another running program");
  }
  EXPECT_EQ(DataFolderLock::take({folder}).state(), State::Held);
}

// Two copies sharing the folder of the stores but not the local one, or the other way round:
// the second is kept out, and a stores folder held first spares its local folder.
TEST(DataFolderLock, EitherFolderSharedKeepsASecondCopyOut) {
  const testing::TempDir scratch;
  const fs::path& dir = scratch.path();
  const fs::path stores = dir / "roaming" / "com.tarravel.app";
  const auto first = DataFolderLock::take({stores, dir / "local-1"});
  ASSERT_EQ(first.state(), State::Held) << first.reason();

  const auto same_stores = DataFolderLock::take({stores, dir / "local-2"});
  EXPECT_EQ(same_stores.state(), State::InUse);
  EXPECT_EQ(same_stores.reason(),
            "the data folder " + stores.string() + " is in use by another running program");
  EXPECT_FALSE(fs::exists(dir / "local-2"));

  const auto same_local = DataFolderLock::take({dir / "roaming-2", dir / "local-1"});
  EXPECT_EQ(same_local.state(), State::InUse);
  EXPECT_EQ(same_local.reason(), "the data folder " + (dir / "local-1").string() +
                                     " is in use by another running program");
}

// One folder for both, however it is spelt, is locked once and not taken for another copy's.
TEST(DataFolderLock, OneFolderNamedTwiceIsLockedOnce) {
  const testing::TempDir scratch;
  const fs::path folder = scratch.path() / "both";
  fs::create_directories(folder);
  fs::create_directory_symlink(folder, scratch.path() / "alias");
  for (const fs::path& other : {folder, scratch.path() / "." / "both", scratch.path() / "alias"}) {
    const auto lock = DataFolderLock::take({folder, other});
    EXPECT_EQ(lock.state(), State::Held) << other << ": " << lock.reason();
    EXPECT_EQ(DataFolderLock::take({other}).state(), State::InUse) << other;
  }
}

// What stands at a name the lock needs and is not what it should be is left as it is and named
// for the player to move away; the other folder is locked all the same.
TEST(DataFolderLock, WhatIsInTheWayIsNamedAndTheOtherFolderStillHeld) {
  const testing::TempDir scratch;
  const fs::path& dir = scratch.path();
  write_file(dir / "elsewhere.txt", "the player's");
  fs::create_directories(dir / "linked");
  fs::create_symlink(dir / "elsewhere.txt", dir / "linked" / "running.lock");
  fs::create_directories(dir / "foldered" / "running.lock");
  write_file(dir / "filed", "not a folder");
  struct Case {
    const char* folder;
    std::string reason;
  };
  const Case cases[] = {
      {"linked", (dir / "linked" / "running.lock").string() + " is a link"},
      {"foldered", (dir / "foldered" / "running.lock").string() + " is a folder"},
      {"filed", (dir / "filed").string() + " is a file"},
  };
  for (const auto& c : cases) {
    const fs::path stores = dir / ("stores-of-" + std::string(c.folder));
    const auto lock = DataFolderLock::take({stores, dir / c.folder});
    EXPECT_EQ(lock.state(), State::Unavailable) << c.folder;
    EXPECT_EQ(lock.reason(), "cannot lock the data folder " + (dir / c.folder).string() + ": " +
                                 c.reason + "; move it away and restart");
    EXPECT_EQ(DataFolderLock::take({stores}).state(), State::InUse) << c.folder;
  }
  EXPECT_EQ(read_file(dir / "elsewhere.txt"), "the player's");
  EXPECT_TRUE(fs::is_symlink(dir / "linked" / "running.lock"));
  EXPECT_EQ(read_file(dir / "filed"), "not a folder");
}

}  // namespace
}  // namespace tarravel::core
