// The downloads of RhythmVerse songs and packs against a host that stops sending: each ends
// after the stall limit with its usual interruption text, and nothing enters the library.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "acquisition/packs/pack_download.h"
#include "acquisition/rhythmverse/rv_download.h"
#include "core/runtime.h"
#include "fakes/raw_server.h"
#include "support/test_support.h"

namespace tarravel::acquisition {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class QuietSink final : public core::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

TEST(StalledTransfers, DownloadsEndWithTheirInterruptionText) {
  // Headers and the first bytes of a zip, and then nothing, for every file asked for.
  fakes::RawServer host([](int fd, fakes::RawServer& raw) {
    raw.read_request_head(fd);
    raw.send_all(fd,
                 "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: "
                 "5000\r\n\r\nPK\x03\x04");
    raw.wait_for_close(fd);
  });
  auto services = *core::loopback_service_config(R"({"stallSeconds":1})");
  services.rhythmverse = host.base_url();
  testing::TempDir dir;
  const std::string library = core::path_to_utf8(dir / "library");
  core::AppState state;
  state.data_dir = dir / "data";
  fs::create_directories(state.data_dir);
  QuietSink sink;
  core::Runtime runtime;

  const std::string stalled = "Download interrupted: no data received for 1 second";
  struct Case {
    const char* name;
    std::function<std::string()> run;  // the error text, or "" for a preview left empty
    std::string expected;
  };
  const Case cases[] = {
      {"download_rhythmverse",
       [&] {
         auto songs = download_rhythmverse(state, sink, services,
                                           {"id1", "/dl/song.zip", "song.zip", library});
         return songs ? std::string("succeeded") : songs.error();
       },
       stalled},
      {"download_setlist_pack",
       [&] {
         auto pack = download_setlist_pack(state, sink, services, "Pack",
                                           host.base_url() + "/files/pack.zip", library);
         return pack ? std::string("succeeded") : pack.error();
       },
       stalled},
      {"preview_rhythmverse",
       [&] {
         auto preview = preview_rhythmverse(services, runtime, "/dl/song.zip");
         return preview == library::PreviewResult{} ? std::string() : std::string("urls");
       },
       ""},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.run(), c.expected) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }
  EXPECT_TRUE(state.library_songs.copy().empty());
  EXPECT_TRUE(state.download_history.copy().empty());
}

}  // namespace
}  // namespace tarravel::acquisition
