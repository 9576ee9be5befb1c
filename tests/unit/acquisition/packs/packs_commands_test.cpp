/*
 * Checks that the pack commands registered on a dispatcher answer catalog and download calls while
 * reading and writing only under the app state's folders. ScopedEnv points HOME and the XDG config
 * and data variables into a temporary folder for the test and puts them back afterwards. The
 * helper call runs one command through the dispatcher and returns its success flag and reply text.
 * The test plants a user catalog and an icon titles file, registers the commands, and then checks
 * the merged catalog, the rewritten user copy, the empty home folder and two download replies.
 */
#include "acquisition/packs/packs_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "acquisition/packs/pack_catalog.h"
#include "core/json.h"
#include "core/text.h"
#include "support/dispatch_call.h"
#include "support/test_support.h"

namespace tarravel::acquisition {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Points the platform's data folders into a temporary folder for the test's lifetime.
class ScopedEnv {
 public:
  // The previous value, if there was one, is kept so the destructor can restore it; the third
  // argument to setenv makes it overwrite an existing value.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // With no previous value the variable is removed rather than set to empty, so the environment
    // ends exactly as it began.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // Copies are deleted because each copy would restore the variable again when destroyed, possibly
  // over a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Waits for the dispatcher's answer, so the two results are the command's own success flag and
// reply text.
std::pair<bool, std::string> call(core::Dispatcher& dispatcher, const std::string& name,
                                  const std::string& args) {
  return tarravel::testing::dispatch_and_wait(dispatcher, name, args);
}

TEST(PackCommands, CatalogAndDownloadAnswerThroughTheDispatcher) {
  TempDir dir;
  // The platform's folders lead elsewhere: the catalog must use the state's folders only.
  ScopedEnv home("HOME", core::path_to_utf8(dir / "home"));
  ScopedEnv config("XDG_CONFIG_HOME", core::path_to_utf8(dir / "home" / "config"));
  ScopedEnv data("XDG_DATA_HOME", core::path_to_utf8(dir / "home" / "data"));
  // Only the home folder itself is made, so the is_empty check further down fails if anything
  // creates config, data or any other entry under it.
  std::filesystem::create_directories(dir / "home");
  core::Runtime runtime;
  core::NullEventSink events;
  core::ServiceConfig services;
  services.connect_to = {"::127.0.0.1:9"};
  core::Dispatcher dispatcher(runtime, events, services);
  auto state = std::make_unique<core::AppState>();
  state->data_dir = dir / "roaming" / core::kAppIdentifier;
  state->local_data_dir = dir / "local" / core::kAppIdentifier;
  // The user's catalog copy lives in the state's data folder, not in the redirected platform
  // folders.
  const auto user_copy = state->data_dir / "setlist-catalog.json";
  write_file(user_copy, R"({"community":[{"name":"Zz Local Pack","url":"http://h/p.zip"}]})");
  // The icon titles file names the pack, and the expected entry carries "zzlocal" as its third
  // field, so the catalog takes that field from this file.
  write_file(state->local_data_dir / "source-icons" / "sources.txt", "zzlocal '=' Zz Local Pack\n");
  dispatcher.set_state(std::move(state));
  register_pack_commands(dispatcher);

  auto [ok, catalog] = call(dispatcher, "get_setlist_catalog", "{}");
  ASSERT_TRUE(ok) << catalog;
  auto parsed = parse_catalog(catalog);
  ASSERT_TRUE(parsed) << catalog;
  // The user copy and the icon titles came from the state's folders ...
  EXPECT_EQ(parsed->community,
            (std::vector<CatalogEntry>{{"Zz Local Pack", "http://h/p.zip", "zzlocal"}}));
  // The copy was written back in an indented layout, found here by the "community" key on its own
  // line with two spaces before it.
  EXPECT_NE(read_file(user_copy).find("\n  \"community\": [\n"), std::string::npos)
      << read_file(user_copy);
  // ... and nothing was read or written under the platform's.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "home"));

  const std::string dest = core::path_to_utf8(dir / "library");
  auto [mega_ok, mega] = call(
      dispatcher, "download_setlist_pack",
      R"({"name":"P","url":"https://mega.nz/file/x","destDir":)" + core::json::quote(dest) + "}");
  ASSERT_TRUE(mega_ok) << mega;
  // A link the command does not fetch succeeds with zero songs, repeats the link in openInBrowser
  // and has a null note.
  EXPECT_EQ(mega, R"({"songsAdded":0,"openInBrowser":"https://mega.nz/file/x","note":null})");
  auto [refused_ok, refused] = call(
      dispatcher, "download_setlist_pack",
      R"({"name":"P","url":"http://127.0.0.1:9/p.zip","destDir":)" + core::json::quote(dest) + "}");
  // The failure reply is a JSON string, so it starts with a quote before "Download failed: ".
  EXPECT_FALSE(refused_ok);
  EXPECT_EQ(refused.rfind("\"Download failed: ", 0), 0u) << refused;
}

}  // namespace
}  // namespace tarravel::acquisition
