/*
 * Checks the icon command end to end: a dispatcher with the icon commands registered gets a state
 * whose local data folder is a temporary directory, and its background work syncs a fake
 * repository into that folder's source-icons subfolder. Once the icon file appears, the request
 * log is cleared and get_source_icon is dispatched for three spellings. Each reply arrives through
 * a callback and must be served from the folder alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "acquisition/acquisition_commands.h"
#include "acquisition/icons/icons_commands.h"
#include "core/dispatcher.h"
#include "core/text.h"
#include "fakes/fake_icon_repository.h"
#include "support/test_support.h"

namespace tarravel::acquisition {
namespace {

namespace fs = std::filesystem;
using fakes::FakeIconRepository;
using testing::TempDir;

// The start-up work fills the icon folder of the state's local data folder, and the command then
// answers from it without asking the repository again.
TEST(SourceIconCommand, AnswersFromTheFolderTheStartUpSyncFilled) {
  FakeIconRepository repo;
  repo.set_sources("zz_local '=' Local Title\n");
  repo.set_page("1", R"([{"name":"ZZ_Local.jpg","type":"blob"}])");
  repo.set_icon("ZZ_Local.jpg", "jpeg-bytes");
  core::ServiceConfig services;
  services.icon_repository = repo.base_url();
  services.connect_to = {"::127.0.0.1:9"};

  core::Runtime runtime;
  core::NullEventSink events;
  core::Dispatcher dispatcher(runtime, events, services);
  register_icon_commands(dispatcher);
  TempDir local;
  auto state = std::make_unique<core::AppState>();
  state->local_data_dir = local.path() / "com.tarravel.app";
  dispatcher.set_state(std::move(state));
  start_background_work(dispatcher);

  const fs::path icon = local.path() / "com.tarravel.app" / "source-icons" / "ZZ_Local.jpg";
  // The sync runs in the background, so this polls up to 500 times at 10 ms each, 5 s in all,
  // before the assertion gives up.
  for (int i = 0; i < 500 && !fs::exists(icon); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(icon));
  // sources.txt came first and the icon was the last download: the sync is done.
  repo.fake().clear_requests();

  const std::string picture = R"({"dataUrl":")" + core::data_url("image/jpeg", "jpeg-bytes") +
                              R"(","title":"Local Title"})";
  // " ZZ_LOCAL " is trimmed and lowercased to zz_local, which matches the sources.txt key and
  // ZZ_Local.jpg regardless of case. "zzlocal" lacks the underscore, so it matches neither. The
  // ugc prefix gives null even though the rest would match.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"icon":" ZZ_LOCAL "})", picture},
      {R"({"icon":"zzlocal"})", "null"},
      {R"({"icon":"ugcZZ_local"})", "null"},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args);
    // The callback may run on another thread, so the reply is handed over through a promise and
    // the wait is capped at 10 s instead of blocking forever.
    std::promise<std::pair<bool, std::string>> answered;
    ASSERT_TRUE(dispatcher.dispatch_command(
        {"get_source_icon", args, false, [&](bool ok, std::string json) {
           answered.set_value({ok, std::move(json)});
         }}));
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [ok, json] = future.get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(json, expected);
  }
  // An empty request log proves all three answers came from the folder the sync filled.
  EXPECT_TRUE(repo.fake().requests().empty());
}

}  // namespace
}  // namespace tarravel::acquisition
