/*
 * Drives the sharing commands end to end through a core::Dispatcher. A helper sends one named
 * command with JSON arguments and blocks on a promise until the dispatcher's callback gives its
 * answer. The test builds an app state with one library song and one saved setlist, hands that
 * state to the dispatcher and registers the sharing commands. It then exports the setlist, asks
 * for an unknown one and imports a package holding only setlist.json, checking the answer flags,
 * the JSON texts, the written file's size and the setlist the import adds.
 */
#include "sharing/sharing_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "sharing/setlist_package.h"
#include "support/test_support.h"

namespace tarravel::sharing {
namespace {

using testing::make_zip;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One reply from a command: whether it succeeded, and its JSON text, which on failure is a quoted
// error message.
struct Answer {
  bool ok;
  std::string json;
};

// Runs one call through the dispatcher and waits for its single answer.
Answer call(core::Dispatcher& dispatcher, const std::string& name, const std::string& args) {
  // The promise sits behind a shared_ptr because a promise alone is move-only, and the callback
  // lambda must stay copyable.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  // Answers false when no handler is registered under the name; the wait below still runs, so an
  // unknown command also shows up as never answered.
  bool known =
      dispatcher.dispatch_command({name, args, false, [promise](bool ok, std::string json) {
                                     promise->set_value({ok, std::move(json)});
                                   }});
  EXPECT_TRUE(known) << name;
  // The 30-second cap turns a command that never calls back into one failed expectation, instead
  // of a test that hangs.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << name << " never answered";
    return {false, ""};
  }
  return future.get();
}

TEST(SharingCommands, ExportAndImportThroughTheDispatcher) {
  TempDir dir;
  core::Runtime runtime;
  core::NullEventSink events;
  core::ServiceConfig services;
  services.chorus_api = services.chorus_files = services.rhythmverse = services.drive_user_content =
      services.icon_repository = "http://127.0.0.1:9";
  // Every service base URL is the same loopback address, so no command under test can reach a
  // public service.
  core::Dispatcher dispatcher(runtime, events, services);
  auto state = std::make_unique<core::AppState>();
  state->data_dir = dir / "data";
  std::filesystem::create_directories(state->data_dir);
  core::Song song;
  song.id = song.path = (dir / "lib/one.sng").string();
  song.hash = "0123456789abcdef0123456789abcdef";
  state->library_songs.replace({song});
  state->saved_setlists.replace({{"s1", "Night", {song.id}, std::nullopt}});
  // Kept so the test can read the saved setlists after the import. It stays valid only while the
  // dispatcher holds the state it was given.
  core::AppState* raw = state.get();
  dispatcher.set_state(std::move(state));
  // Commands must be registered before the first call, or dispatch_command answers false.
  register_sharing_commands(dispatcher);

  auto dest = (dir / "night.bin").string();
  auto exported = call(dispatcher, "export_setlist",
                       R"({"setlistId":"s1","dest":")" + dest + R"(","format":"setlist"})");
  EXPECT_TRUE(exported.ok) << exported.json;
  EXPECT_EQ(exported.json, "null");
  // The exact byte count pins the exported setlist file, without decoding its contents.
  EXPECT_EQ(read_file(dest).size(), 43u);

  auto unknown = call(dispatcher, "export_setlist",
                      R"({"setlistId":"zz","dest":")" + dest + R"(","format":"yarg"})");
  EXPECT_FALSE(unknown.ok);
  // An unknown setlist id fails with a JSON string, checked before the "yarg" format would matter.
  EXPECT_EQ(unknown.json, "\"Setlist not found\"");

  // The only song names "songs/0.zip" as its bundle, but the package holds only setlist.json, so
  // the import should report one missing song and no imported songs.
  ShareSetlist manifest{1, "Shared", {{"A", "", "", "", "", "", "", "a", "songs/0.zip"}}};
  auto package = (dir / "in.setlistx").string();
  write_file(package, make_zip({{"setlist.json", write_share_setlist(manifest)}}));
  auto imported =
      call(dispatcher, "import_setlist",
           R"({"src":")" + package + R"(","destDir":")" + (dir / "lib").string() + R"("})");
  ASSERT_TRUE(imported.ok) << imported.json;
  auto setlists = raw->saved_setlists.copy();
  ASSERT_EQ(setlists.size(), 2u);
  // The expected answer is rebuilt from the stored setlist, so the reply and the saved state must
  // agree. The new setlist is appended after "Night", at index 1.
  EXPECT_EQ(imported.json, "{\"setlist\":" + core::serialize_setlist(setlists[1]) +
                               ",\"missing\":1,\"songs\":[]}");
  EXPECT_EQ(setlists[1].name, "Shared");
}

}  // namespace
}  // namespace tarravel::sharing
