/*
 * Tests for stream_body_to_file, which writes an HTTP response body to a file whose path comes
 * from a name_for callback given the body's first bytes and an attempt number. BodyServer serves
 * fixed bodies from a FakeServer and passes each response, before its body is read, to
 * stream_body_to_file. The tests check the chosen path, contents, size, head and progress. They
 * also check that a size limit, a failing write or a missing folder ends in an error and leaves
 * the folder empty. A taken name shows up as a second name_for call with a higher number.
 */
#include "acquisition/net/body_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <map>
#include <memory>

#include "fakes/fake_server.h"
#include "support/test_support.h"

namespace tarravel::acquisition {
namespace {

namespace fs = std::filesystem;

// Bodies by path, sent in pieces of 10 KiB as a download would arrive.
struct BodyServer {
  fakes::FakeServer fake;
  // Bodies keyed by request path; each test fills this before streaming, and the handler reads it
  // with at().
  std::map<std::string, std::string> bodies;
  BodyServer() {
    fake.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      // The response owns its copy: a client that gives up early leaves the server still
      // sending while the test ends and the map goes.
      auto body = std::make_shared<const std::string>(bodies.at(request.path));
      // An empty body is sent as plain content with no provider, so the "/empty" case gets a
      // zero-length answer.
      if (body->empty()) return response.set_content("", "application/octet-stream");
      response.set_content_provider(
          body->size(), "application/octet-stream",
          [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // httplib calls the provider again with the offset moved on by what was written, so a
            // 5 MiB body goes out in about 512 writes of 10240 bytes, and the last write is
            // shorter.
            return sink.write(body->data() + offset,
                              std::min<std::size_t>(10240, body->size() - offset));
          });
    });
    fake.start();
  }
  Result<BodyFile> stream(const std::string& path, BodyFileOptions options) {
    core::ServiceConfig services;
    services.connect_to = {"::127.0.0.1:9"};
    // The false turns cookies off, as in the http tests; the client reaches only loopback through
    // connect_to.
    auto client = HttpClient::create(services, false);
    EXPECT_TRUE(client);
    auto response = client->get(fake.base_url() + path);
    EXPECT_TRUE(response);
    return stream_body_to_file(*response, options);
  }
};

TEST(BodyFile, StreamsToANameChosenByTheFirstBytes) {
  testing::TempDir dir;
  BodyServer server;
  std::string big;
  // Builds just over 5 MiB (5u << 20 is 5,242,880 bytes), so the body spans hundreds of 10 KiB
  // pieces and many writes.
  for (int i = 0; big.size() < (5u << 20); ++i) big += "piece " + std::to_string(i) + "\n";
  server.bodies = {{"/big", "7z-ish " + big}, {"/empty", ""}, {"/short", "abc"}};
  testing::write_file(dir / "big-7z.bin", "someone else's");
  std::uint64_t last_progress = 0;
  BodyFileOptions options;
  // The head decides the base name. The number is added only from the second attempt on, so the
  // first attempt gives big-7z.bin with no suffix.
  options.name_for = [&](std::string_view head, unsigned long long n) {
    std::string name = head.starts_with("7z-ish") ? "big-7z" : "other";
    if (n > 1) name += "-" + std::to_string(n);
    return dir / (name + ".bin");
  };
  options.progress = [&](std::uint64_t received) { last_progress = received; };

  auto big_file = server.stream("/big", options);
  ASSERT_TRUE(big_file) << big_file.error();
  EXPECT_EQ(big_file->path, dir / "big-7z-2.bin");
  EXPECT_EQ(testing::read_file(big_file->path), "7z-ish " + big);
  // The extra 7 is the length of the "7z-ish " prefix placed before big.
  EXPECT_EQ(big_file->size, big.size() + 7);
  EXPECT_EQ(big_file->head, ("7z-ish " + big).substr(0, kBodyHeadSize));
  // The last progress call reports the full byte count, not the count at an earlier piece.
  EXPECT_EQ(last_progress, big_file->size);
  EXPECT_EQ(testing::read_file(dir / "big-7z.bin"), "someone else's");

  auto short_file = server.stream("/short", options);
  ASSERT_TRUE(short_file) << short_file.error();
  EXPECT_EQ(testing::read_file(short_file->path), "abc");
  auto empty = server.stream("/empty", options);
  ASSERT_TRUE(empty) << empty.error();
  // A body with no bytes creates no file and returns an empty path.
  EXPECT_TRUE(empty->path.empty());
}

TEST(BodyFile, FailuresLeaveNoFile) {
  testing::TempDir dir;
  BodyServer server;
  server.bodies = {{"/body", std::string(3u << 20, 'b')}};
  BodyFileOptions options;
  options.name_for = [&](std::string_view, unsigned long long n) {
    return dir / ("body-" + std::to_string(n));
  };
  // A 2 MiB limit against a 3 MiB body, so the transfer is stopped partway and the error text is
  // the too_large string as given.
  options.limit = (2u << 20);
  options.too_large = "too large";
  auto limited = server.stream("/body", options);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "too large");
  // The partly written file is removed, so the folder is empty.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // A disk that fills up: the write fails with the system's text and the file goes.
  options.limit = std::numeric_limits<std::uint64_t>::max();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring it turns
  // the over-limit write into a failed write with an error code.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Files may grow only to 1 MiB, so writing the 3 MiB body fails after about a third of it.
  small.rlim_cur = 1u << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto full = server.stream("/body", options);
  // The limit and the handler are restored before the assertions, so a failing ASSERT cannot leave
  // them changed for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Write error: File too large (os error 27)");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Every name points into a folder that does not exist, so opening the file fails with the
  // system's message.
  options.name_for = [&](std::string_view, unsigned long long) { return dir / "missing" / "x"; };
  auto nowhere = server.stream("/body", options);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarravel::acquisition
