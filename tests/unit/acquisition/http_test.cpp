/*
 * Tests HttpClient against local FakeServer instances and one raw socket. Cases cover the
 * per-request User-Agent, status and headers after redirects, chunked streaming through read_body
 * and next_chunk, callback errors, inclusive Range, per-client cookie jars, connect_to host
 * mapping, scheme refusal and truncated bodies. Each test creates a client from a ServiceConfig
 * and a cookie flag, sends, reads the body, and checks what the server recorded. The last test
 * covers the text helpers status_text, form_urlencode and utf8_lossy.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "acquisition/http.h"
#include "fakes/fake_server.h"

namespace tarravel::acquisition {
namespace {

using fakes::FakeServer;

core::ServiceConfig loopback_only() {
  core::ServiceConfig services;
  services.connect_to = {"::127.0.0.1:9"};
  return services;
}

// browser_user_agent is on for a plain get, which sends "Mozilla/5.0". The POST with the flag off
// carries no User-Agent at all, while its body and explicit headers go out unchanged.
TEST(HttpClient, UserAgentIsPerRequest) {
  FakeServer fake;
  fake.server().Get("/x", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("ok", "text/plain");
  });
  fake.server().Post("/search", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("{}", "application/json");
  });
  fake.start();
  auto client = HttpClient::create(loopback_only(), false);
  ASSERT_TRUE(client);

  ASSERT_TRUE(client->get(fake.base_url() + "/x"));
  HttpRequest search;
  search.method = "POST";
  search.url = fake.base_url() + "/search";
  search.body = "{\"a\":1}";
  search.headers = {{"Content-Type", "application/json"}};
  search.browser_user_agent = false;
  auto answer = client->send(search);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer->read_all(), "{}");

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0");
  EXPECT_FALSE(requests[1].has_header("User-Agent"));
  EXPECT_EQ(requests[1].body, "{\"a\":1}");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

// A 404 still gives a successful Result, and is_success() is what reports the failure. Redirects
// are followed, and the response shows only the final hop: its status, its headers (looked up
// case-insensitively), its length and effective_url.
TEST(HttpClient, StatusHeadersLengthAndRedirects) {
  FakeServer fake;
  fake.server().Get("/missing", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content("nope", "text/plain");
  });
  fake.server().Get("/hop", [](const httplib::Request&, httplib::Response& r) {
    r.set_redirect("/final");
  });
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
  EXPECT_EQ(final_answer->content_length(), 10u);
  EXPECT_EQ(final_answer->header("x-marker"), "last");
  EXPECT_FALSE(final_answer->header("Location"));  // the redirect's headers are gone
  EXPECT_EQ(final_answer->effective_url(), fake.base_url() + "/final");
  EXPECT_EQ(*final_answer->read_all(), "0123456789");
}

// The server sends a 3,145,745-byte body in 100000-byte pieces with no Content-Length, so
// content_length() is empty. read_body hands the callback the bytes in order, in many chunks, none
// over 1 MiB.
TEST(HttpClient, StreamsLargeBodiesInChunksWithoutLength) {
  const std::string body(3 * 1024 * 1024 + 17, 'z');
  FakeServer fake;
  fake.server().Get("/big", [&body](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("application/octet-stream",
                                   [&body](std::size_t offset, httplib::DataSink& sink) {
                                     const std::size_t n = std::min<std::size_t>(
                                         100000, body.size() - offset);
                                     sink.write(body.data() + offset, n);
                                     // done() is signalled only once offset + n reaches
                                     // body.size(), so the last piece closes the stream.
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
  EXPECT_GT(chunks, 10u);
  // The end stays the end.
  auto after = response->next_chunk();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

// An error Status from the callback stops read_body and comes back unchanged ("disk full") rather
// than as a transport error.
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
  auto status = response->read_body([](std::string_view) -> Status { return fail("disk full"); });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "disk full");
}

// range (4, 9) is sent as "bytes=4-9" with both ends inclusive, so the six bytes "456789" come
// back with status 206.
TEST(HttpClient, RangeHeaderIsInclusive) {
  FakeServer fake;
  fake.server().Get("/file.sng", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("0123456789abcdef", "application/octet-stream");  // httplib honours Range
  });
  fake.start();
  auto client = HttpClient::create(loopback_only(), false);
  HttpRequest request;
  request.url = fake.base_url() + "/file.sng";
  request.range = std::make_pair(4u, 9u);
  request.browser_user_agent = false;
  auto response = client->send(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 206);
  EXPECT_EQ(*response->read_all(), "456789");
  EXPECT_EQ(fake.requests().back().header("Range"), "bytes=4-9");
}

// Only a client created with true keeps cookies, and they stay in that client. The client created
// with false sends none, and a fresh cookie-keeping client starts empty.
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
  // Hits /set, then returns the Cookie header the server saw on /echo through the same client.
  auto echo_after_set = [&](HttpClient& client) {
    EXPECT_TRUE(client.get(fake.base_url() + "/set")->read_all());
    return *client.get(fake.base_url() + "/echo")->read_all();
  };
  auto with = HttpClient::create(loopback_only(), true);
  auto without = HttpClient::create(loopback_only(), false);
  EXPECT_EQ(echo_after_set(*with), "token=abc");
  EXPECT_EQ(echo_after_set(*without), "");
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
  // fake.connect_to builds an entry sending files.example.invalid to the fake's port, while the
  // Host header still carries the name from the URL.
  services.connect_to = {fake.connect_to("files.example.invalid"), "::127.0.0.1:9"};
  auto client = HttpClient::create(services, false);
  auto response = client->get("http://files.example.invalid/hello");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(*response->read_all(), "host=files.example.invalid");

  // Every other host lands on the closed port.
  auto refused = client->get("http://other.example.invalid/hello");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

TEST(HttpClient, RefusesNonWebSchemes) {
  auto client = HttpClient::create(loopback_only(), false);
  // A file URL, an ftp URL and text that is not a URL each come back as a failed Result.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1:9/x", "not a url"}) {
    auto response = client->get(url);
    EXPECT_FALSE(response) << url;
  }
}

TEST(HttpClient, BodyThatBreaksOffIsAReadError) {
  // A raw socket server that promises 1000 bytes and sends 10.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  // bind used port 0, so getsockname reads back the port the kernel picked.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  std::thread server([listener] {
    int connection = accept(listener, nullptr, nullptr);
    char buffer[4096];
    (void)recv(connection, buffer, sizeof buffer, 0);
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Type: application/zip\r\n\r\n0123456789";
    (void)send(connection, answer.data(), answer.size(), 0);
    close(connection);
    close(listener);
  });
  auto client = HttpClient::create(loopback_only(), false);
  auto response = client->get("http://127.0.0.1:" + std::to_string(port) + "/x");
  // get succeeds once the headers arrive, and content_length reports the promised 1000. read_all
  // then fails because the body ends early.
  server.join();
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->content_length(), 1000u);
  auto body = response->read_all();
  EXPECT_FALSE(body);
}

// status_text adds the reason phrase, and unknown codes get "<unknown status code>".
// form_urlencode keeps pair order, turns spaces into '+' and percent-encodes brackets, '&', '=',
// '/' and UTF-8 bytes. utf8_lossy puts U+FFFD (EF BF BD) for each bad byte, a single one for a
// truncated sequence, and three for an encoded surrogate, one per byte.
TEST(HttpText, ReasonPhrasesFormAndLossyText) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(799), "799 <unknown status code>");
  EXPECT_EQ(form_urlencode({{"sort[0][sort_by]", "update_date"}, {"text", "a b&c=d/é"}}),
            "sort%5B0%5D%5Bsort_by%5D=update_date&text=a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");           // truncated sequence: one U+FFFD
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
}  // namespace tarravel::acquisition
