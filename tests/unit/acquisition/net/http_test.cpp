/*
 * Tests for HttpClient against two servers: a FakeServer built on httplib, and a RawServer whose
 * handlers write exact bytes to a socket. Each test builds a client from a core::ServiceConfig
 * whose connect_to list decides where host names lead. It sends with get or send and reads the
 * answer through read_all, read_text, read_body or next_chunk. The tests pin down headers,
 * redirects, ranges, cookies, the addresses an InternetOnly client refuses, the stall,
 * small-answer and connect limits, the header and body size limits, and the exact text of each
 * error. The status_text, form_urlencode and utf8_lossy helpers are checked at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "acquisition/net/http.h"
#include "acquisition/net/percent_encode.h"
#include "acquisition/net/status_text.h"
#include "fakes/fake_server.h"
#include "fakes/raw_server.h"

namespace tarravel::acquisition {
namespace {

using fakes::FakeServer;
using fakes::RawServer;
using namespace std::chrono_literals;

core::ServiceConfig loopback_only() {
  core::ServiceConfig services;
  services.connect_to = {"::127.0.0.1:9"};
  return services;
}

TEST(HttpClient, UserAgentIsPerRequest) {
  FakeServer fake;
  fake.server().Get("/x", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("ok", "text/plain");
  });
  fake.server().Post("/search", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("{}", "application/json");
  });
  fake.start();
  // The second argument turns cookie keeping on or off; see
  // CookiesOnlyWhenAskedAndOnlyWithinOneClient.
  auto client = HttpClient::create(loopback_only(), false);
  ASSERT_TRUE(client);

  ASSERT_TRUE(client->get(fake.base_url() + "/x"));
  HttpRequest search;
  search.method = "POST";
  search.url = fake.base_url() + "/search";
  search.body = "{\"a\":1}";
  search.headers = {{"Content-Type", "application/json"}};
  // With this off, no User-Agent header is sent; a plain get sends "Mozilla/5.0", as requests[0]
  // shows.
  search.browser_user_agent = false;
  auto answer = client->send(search);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer->read_all(), "{}");

  // requests() lists requests in arrival order, so index 0 is the GET and index 1 is the POST.
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0");
  EXPECT_FALSE(requests[1].has_header("User-Agent"));
  EXPECT_EQ(requests[1].body, "{\"a\":1}");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

TEST(HttpClient, StatusHeadersLengthAndRedirects) {
  FakeServer fake;
  fake.server().Get("/missing", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content("nope", "text/plain");
  });
  fake.server().Get(
      "/hop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/final"); });
  fake.server().Get("/final", [](const httplib::Request&, httplib::Response& r) {
    r.set_header("X-Marker", "last");
    r.set_content("0123456789", "application/octet-stream");
  });
  fake.start();
  auto client = HttpClient::create(loopback_only(), false);
  ASSERT_TRUE(client);

  auto missing = client->get(fake.base_url() + "/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status(), 404);
  EXPECT_FALSE(missing->is_success());
  EXPECT_EQ(status_text(missing->status()), "404 Not Found");

  auto final_answer = client->get(fake.base_url() + "/hop");
  ASSERT_TRUE(final_answer);
  EXPECT_EQ(final_answer->status(), 200);
  // The length and headers are those of the final answer, not of the redirect.
  EXPECT_EQ(final_answer->content_length(), 10u);
  // The header was set as X-Marker and is found as x-marker, so lookup ignores case.
  EXPECT_EQ(final_answer->header("x-marker"), "last");
  EXPECT_FALSE(final_answer->header("Location"));  // the redirect's headers are gone
  EXPECT_EQ(*final_answer->read_all(), "0123456789");
  EXPECT_EQ(fake.requests().back().path, "/final");  // the answer came from where it led
}

TEST(HttpClient, StreamsLargeBodiesInChunksWithoutLength) {
  // 3,145,745 bytes: 31 pieces of 100000 bytes and a last piece of 45,745, so the end falls
  // mid-piece.
  const std::string body(3 * 1024 * 1024 + 17, 'z');
  FakeServer fake;
  fake.server().Get("/big", [&body](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider(
        "application/octet-stream", [&body](std::size_t offset, httplib::DataSink& sink) {
          const std::size_t n = std::min<std::size_t>(100000, body.size() - offset);
          sink.write(body.data() + offset, n);
          if (offset + n == body.size()) sink.done();
          return true;
        });
  });
  fake.start();
  auto client = HttpClient::create(loopback_only(), false);
  auto response = client->get(fake.base_url() + "/big");
  ASSERT_TRUE(response);
  EXPECT_FALSE(response->content_length());
  std::size_t chunks = 0;
  std::string got;
  ASSERT_TRUE(response->read_body([&](std::string_view chunk) -> Status {
    ++chunks;
    EXPECT_LE(chunk.size(), 1024u * 1024u);  // never the whole body at once
    got.append(chunk);
    return {};
  }));
  EXPECT_EQ(got, body);
  // More than ten callbacks shows that the body is passed on as it arrives and is not gathered
  // first.
  EXPECT_GT(chunks, 10u);
  // The end stays the end.
  auto after = response->next_chunk();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

TEST(HttpClient, SinkFailureStopsTheTransfer) {
  const std::string body(2 * 1024 * 1024, 'q');
  FakeServer fake;
  fake.server().Get("/big", [&body](const httplib::Request&, httplib::Response& r) {
    r.set_content(body, "application/octet-stream");
  });
  fake.start();
  auto client = HttpClient::create(loopback_only(), false);
  auto response = client->get(fake.base_url() + "/big");
  ASSERT_TRUE(response);
  // The sink's own error is what read_body returns, and it stops the transfer.
  auto status = response->read_body([](std::string_view) -> Status { return fail("disk full"); });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "disk full");
}

TEST(HttpClient, RangeHeaderIsInclusive) {
  FakeServer fake;
  fake.server().Get("/file.sng", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("0123456789abcdef", "application/octet-stream");  // httplib honours Range
  });
  fake.start();
  auto client = HttpClient::create(loopback_only(), false);
  HttpRequest request;
  request.url = fake.base_url() + "/file.sng";
  // The pair is inclusive: (4, 9) becomes "bytes=4-9", which is the six bytes "456789" with status
  // 206.
  request.range = std::make_pair(4u, 9u);
  request.browser_user_agent = false;
  auto response = client->send(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 206);
  EXPECT_EQ(*response->read_all(), "456789");
  EXPECT_EQ(fake.requests().back().header("Range"), "bytes=4-9");
}

TEST(HttpClient, CookiesOnlyWhenAskedAndOnlyWithinOneClient) {
  FakeServer fake;
  fake.server().Get("/set", [](const httplib::Request&, httplib::Response& r) {
    r.set_header("Set-Cookie", "token=abc; Path=/");
    r.set_content("set", "text/plain");
  });
  fake.server().Get("/echo", [](const httplib::Request& q, httplib::Response& r) {
    r.set_content(q.get_header_value("Cookie"), "text/plain");
  });
  fake.start();
  // Visits /set, which sets a cookie, then returns the Cookie header that /echo received.
  auto echo_after_set = [&](HttpClient& client) {
    EXPECT_TRUE(client.get(fake.base_url() + "/set")->read_all());
    return *client.get(fake.base_url() + "/echo")->read_all();
  };
  auto with = HttpClient::create(loopback_only(), true);
  auto without = HttpClient::create(loopback_only(), false);
  EXPECT_EQ(echo_after_set(*with), "token=abc");
  EXPECT_EQ(echo_after_set(*without), "");
  // A new client with cookies on starts with no cookies, so cookies set for one client never reach
  // another.
  auto fresh = HttpClient::create(loopback_only(), true);
  EXPECT_EQ(*fresh->get(fake.base_url() + "/echo")->read_all(), "");
}

TEST(HttpClient, ConnectToSendsNamedHostsToLoopback) {
  FakeServer fake;
  fake.server().Get("/hello", [](const httplib::Request& q, httplib::Response& r) {
    r.set_content("host=" + q.get_header_value("Host"), "text/plain");
  });
  fake.start();
  core::ServiceConfig services;
  // The first entry sends files.example.invalid to the fake; the trailing loopback entry catches
  // every other name.
  services.connect_to = {fake.connect_to("files.example.invalid"), "::127.0.0.1:9"};
  auto client = HttpClient::create(services, false);
  auto response = client->get("http://files.example.invalid/hello");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(*response->read_all(), "host=files.example.invalid");

  // Every other host lands on the closed port.
  auto refused = client->get("http://other.example.invalid/hello");
  ASSERT_FALSE(refused);
  // Only the presence of an error is checked, not its wording.
  EXPECT_FALSE(refused.error().empty());
}

TEST(HttpClient, InternetOnlyRefusesThePlayersOwnMachineAndNetwork) {
  FakeServer fake;
  fake.server().Get("/secret", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("SECRET local admin page", "text/plain");
  });
  // Set after start(), since the fake's port is only known once it listens.
  std::string back;  // filled once the port is known
  fake.server().Get(
      "/hop", [&back](const httplib::Request&, httplib::Response& r) { r.set_redirect(back); });
  fake.start();
  back = fake.base_url() + "/secret";
  const std::string port = std::to_string(fake.port());
  core::ServiceConfig services;
  services.connect_to = {fake.connect_to("files.example.invalid")};
  auto client = HttpClient::create(services, false, Reach::InternetOnly);
  ASSERT_TRUE(client);

  // A name the configuration sends to loopback is trusted; where it redirects to is not.
  auto named = client->get("http://files.example.invalid/secret");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(*named->read_all(), "SECRET local admin page");
  auto hop = client->get("http://files.example.invalid/hop");
  ASSERT_FALSE(hop);
  // The refusal names the address the redirect led to.
  EXPECT_EQ(hop.error(), not_on_the_internet("127.0.0.1"));

  struct Case {
    std::string url;
    std::string address;
  };
  // Loopback, unspecified, private, shared, link-local, unique-local and multicast addresses,
  // written both as IPv4 and IPv6 and as IPv4-mapped IPv6.
  const Case cases[] = {
      {fake.base_url() + "/secret", "127.0.0.1"},
      {"http://127.9.9.9:" + port + "/", "127.9.9.9"},
      {"http://[::1]:" + port + "/secret", "::1"},
      {"http://[::ffff:127.0.0.1]:" + port + "/secret", "::ffff:127.0.0.1"},
      {"http://0.0.0.0:" + port + "/secret", "0.0.0.0"},
      {"http://[::]:" + port + "/secret", "::"},
      {"http://10.0.0.1/", "10.0.0.1"},
      {"http://172.16.5.4/", "172.16.5.4"},
      {"http://192.168.1.1/", "192.168.1.1"},
      {"http://100.64.0.1/", "100.64.0.1"},
      {"http://169.254.0.1/", "169.254.0.1"},
      {"http://[fd00::1]/", "fd00::1"},
      {"http://[fe80::1]/", "fe80::1"},
      {"http://224.0.0.1/", "224.0.0.1"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto refused = client->get(c.url);
    ASSERT_FALSE(refused) << c.url;
    EXPECT_EQ(refused.error(), not_on_the_internet(c.address)) << c.url;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.url;  // refused, not tried
  }
  auto local = client->get("http://localhost:" + port + "/secret");
  ASSERT_FALSE(local);
  // localhost is a name rather than a literal address, and its refusal uses a different message;
  // only its prefix is checked.
  EXPECT_TRUE(local.error().starts_with("refused to connect to ")) << local.error();

  // A service address of the configuration is trusted like a connect-to name; a client that may
  // reach anywhere reaches loopback as before.
  services.rhythmverse = fake.base_url();
  auto configured = HttpClient::create(services, false, Reach::InternetOnly);
  auto service = configured->get(fake.base_url() + "/secret");
  ASSERT_TRUE(service) << service.error();
  // Without a Reach argument the client follows the redirect to loopback and reads the page.
  auto anywhere = HttpClient::create(services, false);
  auto plain = anywhere->get(fake.base_url() + "/hop");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain->read_all(), "SECRET local admin page");
}

TEST(HttpClient, RefusesNonWebSchemes) {
  auto client = HttpClient::create(loopback_only(), false);
  // A file URL, an ftp URL and a string that is not a URL all fail; the message is not checked.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1:9/x", "not a url"}) {
    auto response = client->get(url);
    EXPECT_FALSE(response) << url;
  }
}

TEST(HttpClient, BodyThatBreaksOffIsAReadError) {
  // A raw socket server that promises 1000 bytes and sends 10.
  RawServer server([](int fd, RawServer& raw) {
    // The handler reads the request head first, so the client's request is consumed before the
    // short answer is written.
    raw.read_request_head(fd);
    raw.send_all(fd,
                 "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Type: "
                 "application/zip\r\n\r\n0123456789");
  });
  auto client = HttpClient::create(loopback_only(), false);
  auto response = client->get(server.base_url() + "/x");
  ASSERT_TRUE(response) << response.error();
  // content_length reports the promised 1000 even though only 10 bytes come; read_all then fails
  // when the connection ends short.
  EXPECT_EQ(response->content_length(), 1000u);
  auto body = response->read_all();
  EXPECT_FALSE(body);
}

// A loopback-only config with a stall limit of the given number of seconds.
core::ServiceConfig stalling_after(int seconds) {
  core::ServiceConfig services = loopback_only();
  services.stall_seconds = seconds;
  return services;
}

TEST(HttpClient, TransfersThatStopSendingFailAfterTheStallLimit) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  struct Case {
    const char* name;
    RawServer::Serve serve;
    bool answered;  // whether send() sees the answer and the body read fails instead
  };
  // In the first three cases no full header ever arrives, so send fails; in the last two the
  // header arrives, so the failure comes from the body read.
  const Case cases[] = {
      {"accepts and never answers", [](int fd, RawServer& server) { server.wait_for_close(fd); },
       false},
      {"half a status line",
       [](int fd, RawServer& server) {
         server.read_request_head(fd);
         server.send_all(fd, "HTTP/1.1 2");
         server.wait_for_close(fd);
       },
       false},
      {"a redirect to an address that never answers",
       [](int fd, RawServer& server) {
         // Every request for /x on this connection gets a redirect to /y. The first other request,
         // the one for /y, leaves the loop, and the server then stays silent, so the stall happens
         // on the redirected request.
         for (;;) {
           auto request = server.read_request_head(fd);
           if (!request.starts_with("GET /x ")) break;
           server.send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 0\r\n\r\n");
         }
         server.wait_for_close(fd);
       },
       false},
      {"headers and then nothing",
       [&head](int fd, RawServer& server) {
         server.read_request_head(fd);
         server.send_all(fd, head);
         server.wait_for_close(fd);
       },
       true},
      {"part of the body and then nothing",
       [&head](int fd, RawServer& server) {
         server.read_request_head(fd);
         server.send_all(fd, head + std::string(40, 'b'));
         server.wait_for_close(fd);
       },
       true},
  };
  for (const auto& c : cases) {
    RawServer server(c.serve);
    // A stall limit of 1 s yields the "1 second" wording checked below and a wait between 0.9 s
    // and 5 s.
    auto client = HttpClient::create(stalling_after(1), false);
    ASSERT_TRUE(client);
    const auto started = std::chrono::steady_clock::now();
    auto response = client->get(server.base_url() + "/x");
    std::string error;
    if (c.answered) {
      ASSERT_TRUE(response) << c.name << ": " << response.error();
      EXPECT_EQ(response->status(), 200) << c.name;
      std::string got;
      auto body = response->read_body([&](std::string_view chunk) -> Status {
        got.append(chunk);
        return {};
      });
      ASSERT_FALSE(body) << c.name;
      error = body.error();
    } else {
      ASSERT_FALSE(response) << c.name;
      error = response.error();
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, "no data received for 1 second") << c.name;
    EXPECT_GE(waited, 900ms) << c.name;
    EXPECT_LT(waited, 5s) << c.name;
  }
}

TEST(HttpClient, SlowButLiveTransfersFinish) {
  // A byte every 0.3 s for about 2.5 s, well past the 1 s stall limit, headers included.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow";
  RawServer server([&answer](int fd, RawServer& raw) {
    raw.read_request_head(fd);
    // The first 20 bytes of the status and header go out one by one, 50 ms apart, about 1 s in
    // all.
    for (char byte : answer.substr(0, 20)) {
      // A false return from send_all or pause ends the handler early.
      if (!raw.send_all(fd, std::string_view(&byte, 1)) || !raw.pause(50ms)) return;
    }
    // For this 42-byte answer, this sends the 18 bytes from offset 20 up to the blank line at
    // offset 38, so the rest of the header arrives at once.
    if (!raw.send_all(fd, answer.substr(20, answer.size() - 24))) return;
    for (char byte : answer.substr(answer.size() - 4)) {
      // Each of the 4 body bytes comes 300 ms after the last, within the 1 s limit, so the total
      // of over 2 s never counts as a stall.
      if (!raw.pause(300ms) || !raw.send_all(fd, std::string_view(&byte, 1))) return;
    }
    raw.pause(2000ms);  // keep the connection open: the client ends on the length
  });
  auto client = HttpClient::create(stalling_after(1), false);
  auto response = client->get(server.base_url() + "/x");
  ASSERT_TRUE(response) << response.error();
  auto body = response->read_all();
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "slow");

  // Header lines trickled one by one count as arriving bytes too.
  RawServer headers([](int fd, RawServer& raw) {
    raw.read_request_head(fd);
    raw.send_all(fd, "HTTP/1.1 200 OK\r\n");
    for (int line = 0; line < 6; ++line) {
      if (!raw.pause(300ms) || !raw.send_all(fd, "X-Wait: " + std::to_string(line) + "\r\n"))
        return;
    }
    raw.send_all(fd, "Content-Length: 2\r\n\r\nok");
    raw.wait_for_close(fd);
  });
  auto trickled = client->get(headers.base_url() + "/x");
  ASSERT_TRUE(trickled) << trickled.error();
  // Lines were sent with values 0 to 5, and the lookup gives the value of the last line.
  EXPECT_EQ(trickled->header("x-wait"), "5");
  EXPECT_EQ(*trickled->read_all(), "ok");

  // So do the bytes of one header line that takes far longer than the limit to complete.
  RawServer dripped([](int fd, RawServer& raw) {
    raw.read_request_head(fd);
    raw.send_all(fd, "HTTP/1.1 200 OK\r\nX-Drip: ");
    // Eight bytes 300 ms apart keep one header line open for 2.4 s.
    for (int byte = 0; byte < 8; ++byte) {
      if (!raw.pause(300ms) || !raw.send_all(fd, "d")) return;
    }
    raw.send_all(fd, "\r\nContent-Length: 2\r\n\r\nok");
    raw.wait_for_close(fd);
  });
  auto drip = client->get(dripped.base_url() + "/x");
  ASSERT_TRUE(drip) << drip.error();
  EXPECT_EQ(drip->header("x-drip"), "dddddddd");
  EXPECT_EQ(*drip->read_all(), "ok");
}

// A small answer that stays alive a byte at a time still ends at the overall limit; a
// download of the same drip goes on.
TEST(HttpClient, SmallAnswersEndAfterTheOverallLimit) {
  // Body bytes come 300 ms apart, so the 10 bytes take about 3 s, each gap under the stall limit.
  auto drip_body = [](int fd, RawServer& raw) {
    raw.read_request_head(fd);
    raw.send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    for (int byte = 0; byte < 10; ++byte) {
      if (!raw.pause(300ms) || !raw.send_all(fd, "b")) return;
    }
    raw.wait_for_close(fd);
  };
  // The 10-byte header name drips for about 3 s, so the header stays incomplete well past 1 s.
  auto drip_header = [](int fd, RawServer& raw) {
    raw.read_request_head(fd);
    raw.send_all(fd, "HTTP/1.1 200 OK\r\n");
    for (int byte = 0; byte < 10; ++byte) {
      if (!raw.pause(300ms) || !raw.send_all(fd, "X")) return;
    }
    raw.send_all(fd, ": x\r\nContent-Length: 2\r\n\r\nok");
    raw.wait_for_close(fd);
  };
  struct Case {
    const char* name;
    RawServer::Serve serve;
    bool small;
    bool answered;  // whether send() sees the answer (and the body read fails instead)
  };
  // For a small answer, a dripped header fails inside send and a dripped body fails in read_all.
  // Downloads are held only to the stall limit, so both drips finish.
  const Case cases[] = {
      {"small answer, dripped body", drip_body, true, true},
      {"small answer, dripped header", drip_header, true, false},
      {"download, dripped body", drip_body, false, true},
      {"download, dripped header", drip_header, false, true},
  };
  core::ServiceConfig services = stalling_after(1);
  // The overall limit applies only to requests marked small_answer; the stall limit is also 1 s.
  services.small_answer_seconds = 1;
  for (const auto& c : cases) {
    RawServer server(c.serve);
    auto client = HttpClient::create(services, false);
    ASSERT_TRUE(client);
    HttpRequest request;
    request.url = server.base_url() + "/x";
    request.small_answer = c.small;
    const auto started = std::chrono::steady_clock::now();
    auto response = client->send(request);
    Result<std::string> body =
        response ? response->read_all() : Result<std::string>(fail(response.error()));
    const auto waited = std::chrono::steady_clock::now() - started;
    if (!c.small) {
      ASSERT_TRUE(body) << c.name << ": " << body.error();
      // At least 2.5 s shows that the download waited through the whole 10 × 300 ms drip.
      EXPECT_GE(waited, 2500ms) << c.name;
      continue;
    }
    EXPECT_EQ(static_cast<bool>(response), c.answered) << c.name;
    ASSERT_FALSE(body) << c.name;
    EXPECT_EQ(body.error(), "the answer did not arrive within 1 second") << c.name;
    EXPECT_GE(waited, 900ms) << c.name;
    // Under 2 s shows the small answer ended near the 1 s limit rather than after the 3 s drip.
    EXPECT_LT(waited, 2000ms) << c.name;
  }
}

TEST(HttpClient, TimeSpentByTheReaderIsNotAStall) {
  // The reader sits on each chunk for longer than the stall limit; the server sent it all.
  const std::string body(512 * 1024, 'r');
  FakeServer fake;
  fake.server().Get("/x", [&body](const httplib::Request&, httplib::Response& r) {
    r.set_content(body, "application/octet-stream");
  });
  fake.start();
  auto client = HttpClient::create(stalling_after(1), false);
  auto response = client->get(fake.base_url() + "/x");
  ASSERT_TRUE(response);
  std::size_t got = 0;
  int slow_chunks = 0;
  auto status = response->read_body([&](std::string_view chunk) -> Status {
    got += chunk.size();
    // Only the first two chunks sleep 1.2 s each, past the 1 s stall limit; the test expects this
    // reader time not to count as network silence.
    if (slow_chunks++ < 2) std::this_thread::sleep_for(1200ms);
    return {};
  });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(got, body.size());
}

// Also when the stall limit is the shorter one: a connection not yet made has not stalled.
TEST(HttpClient, ConnectionsThatCannotBeMadeGiveUpAfterTheConnectLimit) {
  // A listener that never accepts: once its queue is full, further connection attempts hang.
  const fakes::FullListener full;
  // Pairs of {connect, stall} seconds. The second pair has a stall limit shorter than the connect
  // limit, which must not cut the attempt short.
  const std::pair<int, int> limits[] = {{1, 30}, {2, 1}};  // connect, stall
  for (const auto& [connect_limit, stall_limit] : limits) {
    core::ServiceConfig services = loopback_only();
    services.connect_timeout_seconds = connect_limit;
    services.stall_seconds = stall_limit;
    auto client = HttpClient::create(services, false);
    const auto started = std::chrono::steady_clock::now();
    auto response = client->get(full.base_url() + "/x");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response) << connect_limit;
    // "imeout" matches both "Timeout" and "timeout".
    EXPECT_NE(response.error().find("imeout"), std::string::npos) << response.error();
    EXPECT_EQ(response.error().find("no data received"), std::string::npos) << response.error();
    // The wait is at least the connect limit less 100 ms, so the stall limit of 1 s in the second
    // case did not end it.
    EXPECT_GE(waited, std::chrono::milliseconds(connect_limit * 1000 - 100)) << connect_limit;
    EXPECT_LT(waited, std::chrono::seconds(connect_limit + 4)) << response.error();
  }
}

TEST(HttpClient, AnswersWithHugeHeadersSaySo) {
  struct Case {
    const char* name;
    std::string headers;
  };
  const Case cases[] = {
      {"one line beyond curl's bound", "X-Big: " + std::string(200 * 1024, 'h') + "\r\n"},
      {"many lines",
       [] {
         std::string lines;
         for (int i = 0; i < 400; ++i)
           lines += "X-Line-" + std::to_string(i) + ": " + std::string(1000, 'l') + "\r\n";
         return lines;
       }()},
  };
  for (const auto& c : cases) {
    RawServer server([&c](int fd, RawServer& raw) {
      raw.read_request_head(fd);
      raw.send_all(fd, "HTTP/1.1 200 OK\r\n" + c.headers + "Content-Length: 2\r\n\r\nok");
      raw.wait_for_close(fd);
    });
    auto client = HttpClient::create(loopback_only(), false);
    auto response = client->get(server.base_url() + "/x");
    ASSERT_FALSE(response) << c.name;
    // Both cases give the same message.
    EXPECT_EQ(response.error(), "the response header is too large") << c.name;
  }
}

TEST(HttpClient, WholeBodyReadsStopAtTheirLimit) {
  const std::string body(1000, 'x');
  FakeServer fake;
  fake.server().Get("/sized", [&body](const httplib::Request&, httplib::Response& r) {
    r.set_content(body, "text/plain");
  });
  fake.server().Get("/chunked", [&body](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider(
        "text/plain", [&body](std::size_t offset, httplib::DataSink& sink) {
          sink.write(body.data() + offset, std::min<std::size_t>(100, body.size() - offset));
          // The chunked body goes out in 10 pieces of 100 bytes and ends once offset + 100 reaches
          // 1000.
          if (offset + 100 >= body.size()) sink.done();
          return true;
        });
  });
  fake.start();
  auto client = HttpClient::create(loopback_only(), false);
  struct Case {
    const char* path;
    std::uint64_t limit;
    bool fits;
  };
  // The exact size fits. One byte under fails both with and without a Content-Length, and a limit
  // of 50 stops the chunked body after its first piece.
  const Case cases[] = {
      {"/sized", 1000, true},   {"/sized", 999, false},  {"/chunked", 1000, true},
      {"/chunked", 999, false}, {"/chunked", 50, false},
  };
  for (const auto& c : cases) {
    auto response = client->get(fake.base_url() + c.path);
    ASSERT_TRUE(response);
    auto got = response->read_text(c.limit);
    EXPECT_EQ(got.has_value(), c.fits) << c.path << " " << c.limit;
    if (c.fits) {
      EXPECT_EQ(*got, body);
    } else {
      EXPECT_EQ(got.error(), "the answer is larger than " + std::to_string(c.limit) + " bytes");
    }
  }
  auto response = client->get(fake.base_url() + "/sized");
  // 1 << 20 >> 11 is 512, smaller than the 1000-byte body, so this read fails; the next read, with
  // 1 MiB, succeeds.
  auto small = response->read_all(std::uint64_t{1} << 20 >> 11);  // 512 bytes
  ASSERT_FALSE(small);
  auto whole_mib = client->get(fake.base_url() + "/sized");
  EXPECT_TRUE(whole_mib->read_all(std::uint64_t{1} << 20));
}

TEST(HttpClient, ALengthBeyondTheLimitFailsBeforeTheBodyIsRead) {
  // Claims 3 GiB; with a 16 MiB limit nothing is set aside and the error comes at once.
  std::atomic<bool> body_sent{false};
  RawServer server([&body_sent](int fd, RawServer& raw) {
    raw.read_request_head(fd);
    // 3221225472 is 3 × 2^30. With read_all's 16 MiB default, the header alone decides the
    // outcome.
    raw.send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\n\r\n");
    raw.send_all(fd, "x");
    raw.pause(3000ms);
    // The test expects this send, made after a 3 s pause, to fail because the client has already
    // given up.
    body_sent = raw.send_all(fd, std::string(1000, 'y'));
    raw.wait_for_close(fd);
  });
  auto client = HttpClient::create(stalling_after(10), false);
  auto response = client->get(server.base_url() + "/x");
  ASSERT_TRUE(response) << response.error();
  const auto started = std::chrono::steady_clock::now();
  auto body = response->read_all();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "the answer is larger than 16 MiB");
  // Under 1 s although the server pauses 3 s, so the error came from the length, not from reading.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(body_sent.load());
}

// Finds the VmPeak line of /proc/self/status and turns its kB value into MiB; substr(7) skips
// "VmPeak:", and stol skips the spaces and stops at " kB". Returns -1 when there is no such line.
long peak_virtual_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7)) / 1024;
  }
  return -1;
}

TEST(HttpClient, WholeBodyReadsSetAsideNoMoreThan64MiBWhateverTheLength) {
  // Claims 3 GiB within the caller's bound, sends ten bytes and breaks off.
  RawServer server([](int fd, RawServer& raw) {
    raw.read_request_head(fd);
    raw.send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\n\r\n0123456789");
  });
  auto client = HttpClient::create(loopback_only(), false);
  auto response = client->get(server.base_url() + "/x");
  ASSERT_TRUE(response) << response.error();
  const long before = peak_virtual_mib();
  // The caller's 4 GiB bound allows the claimed 3 GiB. A peak growth under 1024 MiB shows that the
  // buffer was not sized from the length.
  auto body = response->read_all(std::uint64_t{4} << 30);
  EXPECT_FALSE(body);
  EXPECT_LT(peak_virtual_mib() - before, 1024) << "before " << before << " MiB";
}

TEST(HttpText, ReasonPhrasesFormAndLossyText) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // A code with no known phrase still gets its number, followed by a placeholder.
  EXPECT_EQ(status_text(799), "799 <unknown status code>");
  // Spaces become '+', and brackets, '&', '=' and '/' are percent-encoded; é becomes its two UTF-8
  // bytes, %C3%A9.
  EXPECT_EQ(form_urlencode({{"sort[0][sort_by]", "update_date"}, {"text", "a b&c=d/é"}}),
            "sort%5B0%5D%5Bsort_by%5D=update_date&text=a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(core::utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  // The invalid byte 0xFF becomes U+FFFD, written as EF BF BD, and the bytes around it stay.
  EXPECT_EQ(core::utf8_lossy("a\xFF"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(core::utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one U+FFFD
  // Unlike the cut-short sequence above, each of the three bytes of an encoded surrogate gets its
  // own U+FFFD.
  EXPECT_EQ(core::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
}  // namespace tarravel::acquisition
