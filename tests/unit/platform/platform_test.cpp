#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/service_config.h"
#include "support/silent_stdin.h"

namespace tarravel {
namespace {

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first, it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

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
  EXPECT_NE(a, b);
  EXPECT_TRUE(platform::random_bytes(0).empty());
  EXPECT_TRUE(std::filesystem::is_directory(platform::temp_dir()));
  EXPECT_EQ(platform::process_id(), static_cast<std::uint32_t>(::getpid()));
}

TEST(Platform, OpenFailsOnlyWhenNoHandlerCanStart) {
  ScopedEnv env;
  env.set("PATH", "/nonexistent-folder");
  auto opened = platform::open_link("http://127.0.0.1/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

// Gone, or ended and waiting only for its parent to collect it.
bool process_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(Platform, ProgramsReadNothingAndEndAtTheirLimit) {
  using namespace std::chrono_literals;
  testing::SilentStdin stdin_nobody_writes;
  // A question on the input gets end of input at once, not the terminal's wait.
  auto asked = platform::run_program({"sh", "-c", "read answer && exit 0; exit 7"}, 120s);
  EXPECT_TRUE(asked.started);
  EXPECT_FALSE(asked.timed_out);
  EXPECT_EQ(asked.exit_status, 7);

  EXPECT_EQ(platform::run_program({"sh", "-c", "exit 0"}, 120s).exit_status, 0);
  auto missing = platform::run_program({"no-such-program-anywhere"}, 120s);
  EXPECT_FALSE(missing.started);

  // Past its limit the program and what it started are ended.
  char folder_template[] = "/tmp/tarravel-run-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder = folder_template;
  const std::string pid_file = (folder / "child.pid").string();
  auto stuck =
      platform::run_program({"sh", "-c", "sleep 600 & echo $! > '" + pid_file + "'; wait"}, 300ms);
  EXPECT_TRUE(stuck.started);
  EXPECT_TRUE(stuck.timed_out);
  EXPECT_EQ(stuck.exit_status, -1);
  int child = 0;
  std::ifstream(pid_file) >> child;
  ASSERT_GT(child, 0);
  for (int i = 0; i < 600 && !process_ended(child); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(process_ended(child));
  std::filesystem::remove_all(folder);
}

TEST(Platform, RunProgramEndsAProgramOnceTheCallersCheckSaysStop) {
  using namespace std::chrono_literals;
  int checks = 0;
  const auto start = std::chrono::steady_clock::now();
  auto stopped =
      platform::run_program({"sh", "-c", "sleep 600"}, 120s, 20ms, [&] { return ++checks < 3; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(stopped.started);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.timed_out);
  EXPECT_EQ(stopped.exit_status, -1);
  EXPECT_EQ(checks, 3);

  // A program that ends by itself is never stopped, however often it is checked.
  auto quick = platform::run_program({"sh", "-c", "exit 4"}, 120s, 1ms, [] { return true; });
  EXPECT_FALSE(quick.stopped);
  EXPECT_EQ(quick.exit_status, 4);
}

TEST(ServiceConfig, LoopbackConfigPointsEverythingMissingAtAClosedPort) {
  auto config = core::loopback_service_config(
      R"({"chorusApi":"http://127.0.0.1:4321/api/","rhythmverse":"http://127.0.0.1:4321/rv",)"
      R"("connectTo":["www.dropbox.com:80:127.0.0.1:4321"]})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->chorus_api, "http://127.0.0.1:4321/api");
  EXPECT_EQ(config->rhythmverse, "http://127.0.0.1:4321/rv");
  EXPECT_EQ(config->chorus_files, "http://127.0.0.1:9");
  EXPECT_EQ(config->drive_user_content, "http://127.0.0.1:9");
  EXPECT_EQ(config->icon_repository, "http://127.0.0.1:9");
  EXPECT_EQ(config->connect_to,
            (std::vector<std::string>{"www.dropbox.com:80:127.0.0.1:4321", "::127.0.0.1:9"}));

  auto empty = core::loopback_service_config("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->connect_to, std::vector<std::string>{"::127.0.0.1:9"});
  const std::pair<const char*, const char*> bad[] = {
      {"[]", "invalid type: sequence, expected a map"},
      {R"({"chorusApi":5})", "`chorusApi`: invalid type: integer `5`, expected a string"},
      {R"({"iconRepository":null})", "`iconRepository`: invalid type: null, expected a string"},
      {R"({"connectTo":"x"})", "`connectTo`: invalid type: string \"x\", expected a sequence"},
      {R"({"connectTo":["a",1]})", "`connectTo`: invalid type: integer `1`, expected a string"},
      {"{", "Missing a name for object member. at offset 1"},
      {R"({"rhythmverse":"http://a","stallSeconds":5,"rhythmverse":"http://b"})",
       "duplicate field `rhythmverse`"},
  };
  for (const auto& [text, why] : bad) {
    auto refused = core::loopback_service_config(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), std::string("invalid services file: ") + why) << text;
  }
}

TEST(ServiceConfig, TransferLimitsAreReadInWholeSeconds) {
  auto defaults = core::loopback_service_config("{}");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->connect_timeout_seconds, 30);
  EXPECT_EQ(defaults->stall_seconds, 60);
  EXPECT_EQ(defaults->small_answer_seconds, 120);
  auto short_limits = core::loopback_service_config(
      R"({"connectTimeoutSeconds":3,"stallSeconds":2,"smallAnswerSeconds":4})");
  ASSERT_TRUE(short_limits) << short_limits.error();
  EXPECT_EQ(short_limits->connect_timeout_seconds, 3);
  EXPECT_EQ(short_limits->stall_seconds, 2);
  EXPECT_EQ(short_limits->small_answer_seconds, 4);
  for (const char* bad : {R"({"stallSeconds":0})", R"({"stallSeconds":-1})",
                          R"({"stallSeconds":1.5})", R"({"stallSeconds":"2"})",
                          R"({"stallSeconds":3000000000})", R"({"connectTimeoutSeconds":null})"}) {
    auto refused = core::loopback_service_config(bad);
    ASSERT_FALSE(refused) << bad;
    const std::string key = std::string_view(bad).find("stall") != std::string_view::npos
                                ? "stallSeconds"
                                : "connectTimeoutSeconds";
    EXPECT_EQ(refused.error(),
              "invalid services file: `" + key + "`: expected a positive whole number of seconds")
        << bad;
  }
}

}  // namespace
}  // namespace tarravel
