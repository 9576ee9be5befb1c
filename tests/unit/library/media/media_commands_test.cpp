/*
 * Drives the two media commands through a real Dispatcher and checks the JSON each one answers.
 * call sends a command, and a shared promise passes the callback's ok flag and JSON back to the
 * test thread, which waits on the future.
 */
#include <future>

#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "library/media/album_art.h"
#include "library/media/media_commands.h"
#include "library/media/preview.h"
#include "support/test_support.h"

namespace tarravel::library {
namespace {

// One command reply: whether it succeeded and the JSON text it carried.
struct Answer {
  bool ok;
  std::string json;
};

class MediaCommands : public ::testing::Test {
 protected:
  // The commands must be registered before any dispatch, so registration happens in the
  // constructor.
  MediaCommands() : dispatcher_(runtime_, events_, *core::loopback_service_config("{}")) {
    register_media_commands(dispatcher_);
  }

  Answer call(const std::string& name, const std::string& args) {
    // The promise is shared so the copied callback keeps it alive however long the dispatcher
    // holds on to it.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatcher_.dispatch_command({name, args, false, [promise](bool ok, std::string json) {
                                    promise->set_value({ok, json});
                                  }});
    // Blocks until the callback runs, whether it runs on this thread or another.
    return future.get();
  }

  core::Runtime runtime_;
  core::NullEventSink events_;
  core::Dispatcher dispatcher_;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

TEST_F(MediaCommands, AnswersDataUrlsOrTheEmptyForms) {
  testing::TempDir dir;
  dir.write("album.webp", "w");
  dir.write("song.ogg", "s");
  auto folder = dir.path().string();
  EXPECT_EQ(call("get_album_art", R"({"path":")" + folder + R"(","artPath":null})").json,
            quoted(make_data_url("image/webp", "w")));
  // A nonexistent .sng with an art path answers JSON null, not an error.
  EXPECT_EQ(call("get_album_art", R"({"path":")" + folder + R"(/x.sng","artPath":"a.png"})").json,
            "null");
  auto preview = call("get_preview_audio", R"({"path":")" + folder + R"(","previewStartMs":1500})");
  EXPECT_TRUE(preview.ok);
  EXPECT_EQ(preview.json, preview_result_json({{audio_data_url("s", "ogg")}, 1500}));
  // A missing path answers an empty URL list with offsetMs 0.
  EXPECT_EQ(call("get_preview_audio", R"({"path":"/nonexistent/x","previewStartMs":3})").json,
            R"({"urls":[],"offsetMs":0})");
  // previewStartMs written as 1500.0 is rejected: the command fails rather than rounding the
  // number.
  auto fraction = call("get_preview_audio", R"({"path":"/x","previewStartMs":1500.0})");
  EXPECT_FALSE(fraction.ok);
}

}  // namespace
}  // namespace tarravel::library
