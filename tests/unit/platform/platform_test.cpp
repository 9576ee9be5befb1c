/*
 * Tests the platform layer against the running Linux system. It covers data folders chosen from
 * XDG variables or HOME, random bytes, the temp folder and process id, and telling live processes
 * from threads and reaped children. It also covers failure to open a link, and run_program with
 * its silent input, time limit, stop check and ending of whatever the program started.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/live_thread.h"
#include "support/scoped_env.h"
#include "support/silent_stdin.h"

namespace tarravel {
namespace {

using testing::ScopedEnv;

// Absolute XDG values win. A relative or empty one is ignored, and HOME plus .config or
// .local/share is used.
TEST(Platform, DataFoldersFollowXdgThenHome) {
  {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/cfg");
    env.set("XDG_DATA_HOME", "/data");
    EXPECT_EQ(*platform::roaming_data_dir(), "/cfg");
    EXPECT_EQ(*platform::local_data_dir(), "/data");
  }
  {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "relative/ignored");
    env.set("XDG_DATA_HOME", "");
    env.set("HOME", "/home/u");
    EXPECT_EQ(*platform::roaming_data_dir(), "/home/u/.config");
    EXPECT_EQ(*platform::local_data_dir(), "/home/u/.local/share");
  }
}

TEST(Platform, RandomBytesTempDirAndPid) {
  auto a = platform::random_bytes(16);
  auto b = platform::random_bytes(16);
  EXPECT_EQ(a.size(), 16u);
  // Two 16-byte draws being equal would suggest a fixed or unseeded source.
  EXPECT_NE(a, b);
  EXPECT_TRUE(platform::random_bytes(0).empty());
  EXPECT_TRUE(std::filesystem::is_directory(platform::temp_dir()));
  EXPECT_EQ(platform::process_id(), static_cast<std::uint32_t>(::getpid()));
}

TEST(Platform, ProcessRunningTellsAProcessFromAThread) {
  EXPECT_TRUE(platform::process_running(platform::process_id()));
  EXPECT_FALSE(platform::process_running(0));
  {
    const testing::LiveThread thread;
    // A thread's id is a valid task id under /proc but not a process, and process_running must say
    // no.
    EXPECT_NE(thread.id(), ::getpid());
    EXPECT_FALSE(platform::process_running(static_cast<std::uint32_t>(thread.id())));
  }
  // The child exits at once. Once waitpid has reaped it, its id must no longer count as running.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(platform::process_running(static_cast<std::uint32_t>(child)));
}

TEST(Platform, OpenFailsOnlyWhenNoHandlerCanStart) {
  ScopedEnv env;
  // With PATH pointing at an empty folder, no handler program can be found.
  env.set("PATH", "/nonexistent-folder");
  auto opened = platform::open_link("http://127.0.0.1/");
  ASSERT_FALSE(opened);
  // The error text keeps the OS message and its errno, here 2.
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

// Gone, or ended and waiting only for its parent to collect it.
bool process_ended(int pid) {
  // A missing stat file means the process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter follows ") " after the process name. rfind is used because the name itself
  // may contain ')'. 'Z' is a child that has ended but has not been collected.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(Platform, ProgramsReadNothingAndEndAtTheirLimit) {
  using namespace std::chrono_literals;
  testing::SilentStdin stdin_nobody_writes;
  // A question on the input gets end of input at once, not the terminal's wait.
  auto asked = platform::run_program({"sh", "-c", "read answer && exit 0; exit 7"}, 120s);
  // The shell's read hits end of input, so the script falls through to exit 7 instead of waiting
  // the 120 s.
  EXPECT_TRUE(asked.started);
  EXPECT_FALSE(asked.timed_out);
  EXPECT_EQ(asked.exit_status, 7);

  EXPECT_EQ(platform::run_program({"sh", "-c", "exit 0"}, 120s).exit_status, 0);
  auto missing = platform::run_program({"no-such-program-anywhere"}, 120s);
  // A program that cannot be found reports started false.
  EXPECT_FALSE(missing.started);

  // Past its limit the program and what it started are ended.
  const testing::TempDir folder;
  const std::string pid_file = (folder / "child.pid").string();
  // The shell starts a background sleep, records its pid, then waits for it, so the 300 ms limit
  // ends the shell while the sleep is still running.
  auto stuck =
      platform::run_program({"sh", "-c", "sleep 600 & echo $! > '" + pid_file + "'; wait"}, 300ms);
  EXPECT_TRUE(stuck.started);
  EXPECT_TRUE(stuck.timed_out);
  // A program ended at its limit reports exit_status -1.
  EXPECT_EQ(stuck.exit_status, -1);
  int child = 0;
  std::ifstream(pid_file) >> child;
  ASSERT_GT(child, 0);
  // Polls for up to 30 s (600 × 50 ms) to show the background sleep was ended along with the
  // shell.
  for (int i = 0; i < 600 && !process_ended(child); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(process_ended(child));
}

TEST(Platform, RunProgramEndsAProgramOnceTheCallersCheckSaysStop) {
  using namespace std::chrono_literals;
  int checks = 0;
  const auto start = std::chrono::steady_clock::now();
  auto stopped =
      platform::run_program({"sh", "-c", "sleep 600"}, 120s, 20ms, [&] { return ++checks < 3; });
  // Finishing well under 30 s shows the stop came from the check, not from the 120 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(stopped.started);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.timed_out);
  EXPECT_EQ(stopped.exit_status, -1);
  EXPECT_EQ(checks, 3);

  // A program that ends by itself is never stopped, however often it is checked.
  auto quick = platform::run_program({"sh", "-c", "exit 4"}, 120s, 1ms, [] { return true; });
  // A program that exits on its own is not reported as stopped, even when the check always says go
  // on.
  EXPECT_FALSE(quick.stopped);
  EXPECT_EQ(quick.exit_status, 4);
}

}  // namespace
}  // namespace tarravel
