/*
 * Tests the test host, an HTTP server on the loopback address that serves the page with its bridge
 * and runs commands through a dispatcher, both inside this process and as a spawned executable.
 * HostTest starts a TestHost with probe bodies that count calls, record their threads and
 * concurrency, answer with large bodies or failures, or emit events, and it serves on a thread of
 * its own. Tests reach the host through httplib or through raw sockets that send bare heads and
 * chunked bodies and read with poll. This lets them check refusals sent before a body arrives,
 * body bounds, timeouts and slow clients. Spawned runs the real executable, reads its READY line
 * for port and key, and checks folder locks, where files land, exit codes and the thread count
 * under a burst.
 */
#include "shell/testhost/test_host.h"
#include "shell/testhost/test_host_args.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app.h"
#include "core/dispatcher.h"
#include "core/json.h"
#include "fakes/fake_server.h"
#include "fakes/raw_server.h"
#include "support/files.h"

// Spawned copies this process's environment through environ before adding its overrides.
extern char** environ;

namespace tarravel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using tarravel::testing::TempDir;

// Bodies that show where and how often the host ran them, instead of the program's commands.
struct Probe {
  // Guards threads, which several worker threads may insert into at once.
  std::mutex mutex;
  // Ids of every thread a catalog call ran on; one entry means all calls shared a single thread.
  std::set<std::thread::id> threads;
  // Calls inside the catalog body right now.
  std::atomic<int> in_flight{0};
  // The highest in_flight value ever seen; 1 means calls never overlapped.
  std::atomic<int> most_in_flight{0};
  // Completed catalog calls; it is incremented only when the body finishes, so refused requests
  // never raise it.
  std::atomic<int> calls{0};
};

// Replaces four command bodies. The catalog body counts its calls and records their thread and
// overlap. The album art body answers with 30 MiB. The open_url body fails when url is "bad". The
// chorus_chart_source body emits an event, after a 600 ms sleep when md5 is "slow".
void register_probe_bodies(core::Dispatcher& dispatcher, Probe& probe) {
  dispatcher.register_body(
      "get_setlist_catalog", [&probe](core::CommandContext&, const core::Args&) {
        // Compare-exchange loop that raises most_in_flight to now. On failure
        // compare_exchange_weak reloads seen, and the loop ends once now is no longer above it or
        // the store succeeds.
        int now = ++probe.in_flight;
        int seen = probe.most_in_flight.load();
        while (now > seen && !probe.most_in_flight.compare_exchange_weak(seen, now)) {
        }
        {
          std::lock_guard lock(probe.mutex);
          probe.threads.insert(std::this_thread::get_id());
        }
        // The 5 ms sleep keeps each call inside the body long enough for overlapping calls to show
        // in in_flight.
        std::this_thread::sleep_for(5ms);
        --probe.in_flight;
        // calls is incremented before the answer is built, so the first call answers {"calls":1},
        // the second {"calls":2}, and so on.
        return Result<std::string>("{\"calls\":" + std::to_string(++probe.calls) + "}");
      });
  dispatcher.register_body("get_album_art", [](core::CommandContext&, const core::Args&) {
    // 30u << 20 is 31457280 's' characters; with the two quotes the JSON string is 31457282 bytes,
    // the size checked in the memory test.
    return Result<std::string>("\"" + std::string(30u << 20, 's') + "\"");
  });
  dispatcher.register_body(
      "open_url", [](core::CommandContext&, const core::Args& args) -> Result<std::string> {
        // A failed Result becomes a 400 answer whose body is the quoted text.
        if (args.text("url") == "bad") return fail("Could not open: bad");
        return std::string("null");
      });
  dispatcher.register_body(
      "chorus_chart_source", [](core::CommandContext& ctx, const core::Args& args) {
        if (args.text("md5") == "slow") std::this_thread::sleep_for(600ms);
        // Emitted through the context's event sink, which the event stream test reads back as a
        // server-sent event.
        ctx.events.emit("chorus-progress", "{\"md5\":\"" + args.text("md5") + "\",\"done\":true}");
        return Result<std::string>("\"icon\"");
      });
}

// Each test gets a fresh host with fresh folders and a fresh Probe, serving on server_.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestHostOptions options;
    options.data_dir = data_.path();
    options.local_data_dir = local_.path();
    // The callback captures this, so the bodies write to probe_, which outlives host_ because it
    // is declared before it.
    options.register_commands = [this](core::Dispatcher& d) { register_probe_bodies(d, probe_); };
    host_ = std::make_unique<TestHost>(std::move(options));
    // start must succeed before serve runs; it binds the port that client() and port() then use.
    ASSERT_TRUE(host_->start());
    server_ = std::thread([this] { host_->serve(); });
  }
  void TearDown() override {
    // stop comes before join, since serve does not return until the host is stopped.
    host_->stop();
    if (server_.joinable()) server_.join();
  }

  // A new client per request; the 10 s read timeout bounds every test that waits for an answer.
  httplib::Client client() {
    httplib::Client cli("127.0.0.1", host_->port());
    cli.set_read_timeout(10, 0);
    return cli;
  }
  // With no key the X-Invoke-Key header is left out entirely, which the host treats differently
  // from an empty or wrong key.
  httplib::Result invoke(const std::string& command, const std::string& body,
                         std::optional<std::string> key) {
    httplib::Headers headers;
    if (key) headers.emplace("X-Invoke-Key", *key);
    return client().Post(("/invoke/" + command).c_str(), headers, body, "application/json");
  }
  // Sends the host's own key, so the call is accepted.
  httplib::Result invoke(const std::string& command, const std::string& body) {
    return invoke(command, body, host_->key());
  }

  // Declared before the host, so they outlive it.
  TempDir data_;
  TempDir local_;
  Probe probe_;
  std::unique_ptr<TestHost> host_;
  std::thread server_;
};

// Answers are always JSON: the command's result with 200, or the quoted error text with 400.
TEST_F(HostTest, InvokeAnswersJsonOrTheErrorString) {
  struct Case {
    std::string command;
    std::string body;
    int status;
    std::string answer;  // empty: only the prefix check below
  };
  const Case cases[] = {
      {"get_setlist_catalog", "{}", 200, "{\"calls\":1}"},
      {"get_setlist_catalog", "", 200, "{\"calls\":2}"},  // no body reads as {}
      {"open_url", "{\"url\":\"fine\"}", 200, "null"},
      {"open_url", "{\"url\":\"bad\"}", 400, "\"Could not open: bad\""},
      {"chorus_chart_source", "{\"md5\":\"ab\"}", 200, "\"icon\""},  // a task
      {"nope", "{}", 400, "\"Command nope not found\""},
      {"Open_url", "{}", 400, "\"Command Open_url not found\""},
      {"open_url%20", "{}", 400, "\"Command open_url  not found\""},
      {"open_url", "{}", 400, ""},
  };
  for (const auto& c : cases) {
    auto res = invoke(c.command, c.body);
    ASSERT_TRUE(res) << c.command;
    EXPECT_EQ(res->status, c.status) << c.command << " " << c.body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    if (!c.answer.empty()) {
      EXPECT_EQ(res->body, c.answer) << c.command;
    } else {
      // rfind with position 0 returns 0 only when the body starts with the text, so this is a
      // prefix check on the argument error.
      EXPECT_EQ(res->body.rfind("\"invalid args `url` for command `open_url`", 0), 0u) << res->body;
    }
  }
}

// A missing or empty key gives 401 and a wrong key of any length gives 403; the table repeats this
// for every guarded route.
TEST_F(HostTest, CallsWithoutTheKeyAreRefused) {
  struct Case {
    std::optional<std::string> key;
    int status;
  };
  const Case cases[] = {
      {std::nullopt, 401},       {"", 401},           {std::string(32, '0'), 403},
      {host_->key() + "0", 403}, {host_->key(), 200},
  };
  for (const auto& c : cases) {
    auto res = invoke("get_setlist_catalog", "{}", c.key);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.key.value_or("(none)");
  }
  // Only the accepted call reached the body.
  EXPECT_EQ(probe_.calls.load(), 1);

  auto cli = client();
  // For events the key travels as a query parameter: absent or empty gives 401, and a wrong one
  // gives 403.
  for (std::string query : {"/events", "/events?key=", "/events?key=wrong"}) {
    auto res = cli.Get(query.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, query == "/events?key=wrong" ? 403 : 401) << query;
  }
  // The dialog routes too: a page elsewhere must neither queue answers nor read what was asked.
  const httplib::Headers wrong{{"X-Invoke-Key", std::string(32, '0')}};
  struct Route {
    const char* method;
    const char* path;
    const httplib::Headers* headers;
    int status;
  };
  const httplib::Headers none;
  const Route routes[] = {
      {"POST", "/dialog/open", &none, 401},    {"POST", "/dialog/open", &wrong, 403},
      {"POST", "/dialog-answers", &none, 401}, {"POST", "/dialog-answers", &wrong, 403},
      {"GET", "/dialog-requests", &none, 401}, {"GET", "/dialog-requests", &wrong, 403},
  };
  for (const auto& route : routes) {
    // Each refused POST offers a body holding "queued". That text must not come back, so nothing
    // that was sent or queued leaks into a refusal.
    auto res = std::string(route.method) == "GET"
                   ? cli.Get(route.path, *route.headers)
                   : cli.Post(route.path, *route.headers, "[\"/queued\"]", "application/json");
    ASSERT_TRUE(res) << route.path;
    EXPECT_EQ(res->status, route.status) << route.method << " " << route.path;
    EXPECT_EQ(res->body.find("queued"), std::string::npos) << route.path;
  }
  // Nothing was queued: the next dialog is cancelled.
  httplib::Headers key{{"X-Invoke-Key", host_->key()}};
  // With a valid key, an open dialog while the queue is empty answers null, which shows that the
  // refused posts queued nothing.
  auto next = cli.Post("/dialog/open", key, "{}", "application/json");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "null");
}

// Eight concurrent callers; every catalog call must succeed, none may overlap another, and all
// must run on one thread.
TEST_F(HostTest, MainThreadCommandsRunOneAtATimeOnOneThread) {
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      auto res = invoke("get_setlist_catalog", "{}");
      if (res && res->status == 200) ++ok;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(probe_.most_in_flight.load(), 1);
  std::lock_guard lock(probe_.mutex);
  ASSERT_EQ(probe_.threads.size(), 1u);
  // That one thread is the host's own and never the test's thread.
  EXPECT_NE(*probe_.threads.begin(), std::this_thread::get_id());
}

// The slow task sleeps 600 ms. The quick call starts 50 ms in and must finish within 500 ms of the
// start, which it can only do if it does not wait for the task.
TEST_F(HostTest, ASlowTaskDoesNotHoldUpTheMainThread) {
  auto started = std::chrono::steady_clock::now();
  std::thread slow([&] {
    auto res = invoke("chorus_chart_source", R"({"md5":"slow"})");
    EXPECT_TRUE(res && res->status == 200);
  });
  std::this_thread::sleep_for(50ms);
  auto quick = invoke("get_setlist_catalog", "{}");
  auto quick_done = std::chrono::steady_clock::now() - started;
  slow.join();
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->status, 200);
  EXPECT_LT(quick_done, 500ms);
}

TEST_F(HostTest, DialogsAnswerFromTheQueueInOrderThenCancel) {
  auto cli = client();
  httplib::Headers headers{{"X-Invoke-Key", host_->key()}};
  auto queued = cli.Post("/dialog-answers", headers,
                         R"(["/a.setlistx", ["/x", "/y"], null, "Yes"])", "application/json");
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->status, 200);
  // The answer reports how many answers the array added, here 4.
  EXPECT_EQ(queued->body, R"({"queued":4})");
  // A JSON object instead of an array is refused with 400 and queues nothing.
  auto bad = cli.Post("/dialog-answers", headers, R"({"not":"a list"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, R"("expected a JSON array of dialog answers")");
  // Answers are read as strictly as every other JSON: broken UTF-8 is refused.
  auto broken = cli.Post("/dialog-answers", headers, "[\"/a\xff\"]", "application/json");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);

  // The four queued answers are used in order whatever kind asks for them. Once the queue is
  // empty, a message answers "Cancel" and open or save answer null.
  const std::pair<std::string, std::string> expected[] = {
      {"open", "\"/a.setlistx\""},
      {"open", "[\"/x\",\"/y\"]"},
      {"save", "null"},
      {"message", "\"Yes\""},
      {"message", "\"Cancel\""},
      {"open", "null"},
      {"save", "null"},
  };
  // Builds the log expected from /dialog-requests. Each dialog appends an entry ending in a comma,
  // and the last entry closes the array.
  std::string requests = "[";
  for (const auto& [kind, answer] : expected) {
    auto res =
        cli.Post(("/dialog/" + kind).c_str(), headers, R"({"title":"T"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, answer) << kind;
    requests += R"({"kind":")" + kind + R"(","options":{"title":"T"}},)";
  }
  // Options that are no JSON, broken UTF-8 included, are logged as null; others keep their
  // members in the order they came.
  for (const char* options : {"{", "{\"title\":\"\xc3\"}"}) {
    auto unreadable = cli.Post("/dialog/save", headers, options, "application/json");
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->body, "null");
    requests += R"({"kind":"save","options":null},)";
  }
  // The irregular spacing and the member order z before a, and b before a, check that the log
  // re-serialises the options compactly without sorting their members.
  auto ordered = cli.Post("/dialog/open", headers,
                          R"({ "z": [1, {"b": true, "a": null}], "a": "x" })", "application/json");
  ASSERT_TRUE(ordered);
  requests += R"({"kind":"open","options":{"z":[1,{"b":true,"a":null}],"a":"x"}}])";
  // The request log holds every dialog, in order, with its kind and options.
  auto log = cli.Get("/dialog-requests", headers);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->body, requests);
}

// One reader holds a live event stream while a task and the host's own sink emit events into it.
TEST_F(HostTest, EventStreamCarriesEventsFromTasksAndTheSink) {
  std::mutex mutex;
  std::condition_variable cv;
  std::string received;
  std::atomic<bool> finished{false};
  std::thread reader([&] {
    auto cli = client();
    // The callback appends each chunk and wakes the waiter. It returns false once scan-progress is
    // seen, which ends the Get and lets the reader thread finish.
    cli.Get(("/events?key=" + host_->key()).c_str(), [&](const char* data, std::size_t size) {
      std::lock_guard lock(mutex);
      received.append(data, size);
      cv.notify_all();
      return received.find("event: scan-progress") == std::string::npos;
    });
    finished = true;
  });
  // Waits up to 10 s for text to appear in everything received so far.
  auto wait_for = [&](const std::string& text) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return received.find(text) != std::string::npos; });
  };
  // The keep-alive comment shows the stream is subscribed, so events emitted after this point
  // cannot be missed.
  ASSERT_TRUE(wait_for(": keep-alive")) << "stream never opened";

  auto res = invoke("chorus_chart_source", R"({"md5":"abc"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(wait_for("event: chorus-progress\ndata: {\"md5\":\"abc\",\"done\":true}\n\n"));
  // Emitted from outside any command, through the host's own sink.
  host_->events().emit("scan-progress", "{\"done\":0,\"total\":0,\"current\":\"\"}");
  EXPECT_TRUE(
      wait_for("event: scan-progress\ndata: {\"done\":0,\"total\":0,\"current\":\"\"}\n\n"));
  // Returns only after the callback has stopped the stream on seeing scan-progress.
  reader.join();
  EXPECT_TRUE(finished.load());
}

TEST_F(HostTest, AnswersGoOutUncompressedWhateverTheBrowserAccepts) {
  // Browsers offer br; compressing megabytes of preview audio took seconds per answer.
  httplib::Headers headers{{"X-Invoke-Key", host_->key()}, {"Accept-Encoding", "br, gzip"}};
  auto cli = client();
  // With decompression off, the client shows the raw Content-Encoding header and the body as it
  // was sent.
  cli.set_decompress(false);
  auto answer = cli.Post("/invoke/get_setlist_catalog", headers, "{}", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(answer->body, "{\"calls\":1}");
  auto page = cli.Get("/", headers);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Encoding"), "");
  // The page is served uncompressed too, and it includes the bridge.
  EXPECT_NE(page->body.find("__TARRAVEL__"), std::string::npos);
}

// Resident size of this process in MiB, read from VmRSS in /proc/self/status, which is given in
// kB; returns -1 if that line is missing.
long resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

TEST_F(HostTest, RepeatedLargeAnswersKeepMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's allocator holds freed blocks back, so resident size would grow even
  // with nothing kept.
  GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks on purpose";
#endif
  // Each call may be served by another of the host's workers; none may keep an answer behind.
  {
    // One call outside the measured window, so that memory its first use leaves allocated is
    // counted in before.
    auto first = invoke("get_album_art", R"({"path":"/big"})");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->body.size(), (30u << 20) + 2);
  }
  const long before = resident_mib();
  // 24 answers of about 30 MiB move roughly 720 MiB in all; growth must stay under 150 MiB, so
  // none of them may stay behind.
  for (int call = 0; call < 24; ++call) {
    auto res = invoke("get_album_art", R"({"path":"/big"})");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
  }
  EXPECT_LT(resident_mib() - before, 150) << "before " << before << " MiB";
}

// Each form of the page path serves the index with the bridge script and the host's key in it,
// placed before the title so the bridge exists before any page script runs.
TEST_F(HostTest, ServesThePageWithTheBridgeFirst) {
  auto cli = client();
  for (std::string path : {"/", "/index.html", "/?t=1"}) {
    auto res = cli.Get(path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The search text matches the bridge's global definition, not a mere mention of the name.
    auto bridge = res->body.find("window, \"__TARRAVEL__\"");
    ASSERT_NE(bridge, std::string::npos);
    EXPECT_NE(res->body.find(host_->key()), std::string::npos);
    EXPECT_LT(bridge, res->body.find("<title>"));
  }
  // A path with no asset answers 404.
  auto missing = cli.Get("/assets/missing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(HostTest, AnswersOnlyRequestsNamingThisHost) {
  // A page elsewhere that rebinds its name to 127.0.0.1 still sends its own name as Host.
  const std::string port = std::to_string(host_->port());
  // Any port other than the host's own; 65535 wraps to 1 so the value stays a valid port.
  const std::string other_port = std::to_string(host_->port() == 65535 ? 1 : host_->port() + 1);
  struct Case {
    std::string host;
    int status;
  };
  const Case hosts[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"evil.example:" + port, 421},
      {"127.0.0.1", 421},
      {"127.0.0.1:" + other_port, 421},
      {"127.0.0.2:" + port, 421},
      {"localhost.evil.example:" + port, 421},
      {"", 421},
  };
  auto cli = client();
  // A short wait: before the check an event stream would keep this request open.
  cli.set_read_timeout(3, 0);
  for (const auto& c : hosts) {
    httplib::Headers headers{{"Host", c.host}};
    auto page = cli.Get("/", headers);
    ASSERT_TRUE(page) << c.host;
    EXPECT_EQ(page->status, c.status) << c.host;
    EXPECT_EQ(page->body.find(host_->key()) != std::string::npos, c.status == 200) << c.host;
  }
  // Every route, the key notwithstanding.
  httplib::Headers foreign{{"Host", "evil.example:" + port}, {"X-Invoke-Key", host_->key()}};
  auto call = cli.Post("/invoke/get_setlist_catalog", foreign, "{}", "application/json");
  auto events = cli.Get(("/events?key=" + host_->key()).c_str(), foreign);
  auto answers = cli.Post("/dialog-answers", foreign, "[null]", "application/json");
  auto dialog = cli.Post("/dialog/open", foreign, "{}", "application/json");
  auto requests = cli.Get("/dialog-requests", foreign);
  for (auto* res : {&call, &events, &answers, &dialog, &requests}) {
    ASSERT_TRUE(*res);
    EXPECT_EQ((*res)->status, 421);
  }
  EXPECT_EQ(probe_.calls.load(), 0);
}

// The backlog the kernel keeps for the listening socket on `port` of this process.
std::optional<unsigned> listen_backlog(int port) {
  // Walks this process's open descriptors for the IPv4 socket listening on port; returns none when
  // /proc cannot be read or no such socket exists.
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return std::nullopt;
  std::optional<unsigned> found;
  while (dirent* entry = ::readdir(fds)) {
    // The "." and ".." entries parse as 0 and are dropped by the fd <= 2 check, together with the
    // standard streams.
    int fd = std::atoi(entry->d_name);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t int_len = sizeof listening;
    // Keeps only descriptors that are IPv4 sockets bound to port and that report SO_ACCEPTCONN,
    // meaning they listen and do not just connect.
    if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET || ntohs(addr.sin_port) != port ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &int_len) != 0 || !listening) {
      continue;
    }
    tcp_info info{};
    socklen_t info_len = sizeof info;
    // For a listening socket the kernel reports its backlog in this field.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_len) == 0) found = info.tcpi_sacked;
  }
  ::closedir(fds);
  return found;
}

TEST_F(HostTest, ListensWithRoomForABurstOfConnections) {
  // With a short queue a burst of page loads and calls waits a second for the retry.
  auto served = client().Get("/favicon.ico");  // serving, so that stopping finds it running
  ASSERT_TRUE(served);
  auto backlog = listen_backlog(host_->port());
  ASSERT_TRUE(backlog);
  // A backlog of at least 64 lets a burst of connections queue without being dropped.
  EXPECT_GE(*backlog, 64u);
}

// A raw client connection to the host: what a misbehaving page or program sends.
int connect_to_host(int port) {
  // SOCK_CLOEXEC keeps this descriptor out of any child spawned meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // Returns -1 when the connection fails; callers check for a negative value.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the host answers within `wait`, up to its closing the connection.
std::string read_answer(int fd, std::chrono::milliseconds wait) {
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + wait;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

// Whether the host closes the connection within `wait` without answering anything.
bool closed_unanswered(int fd, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    return ::recv(fd, buffer, sizeof buffer, 0) <= 0;
  }
  return false;
}

// Only the head is ever sent, so an answer can come only if the host decides from the head alone.
// A missing key gives 401, a wrong key 403, and a Content-Length of 67108865, one byte over 64
// MiB, gives 413.
TEST_F(HostTest, BodiesAreRefusedBeforeTheyAreSentWhenTheKeyIsWrongOrTheyAreTooLarge) {
  // The heads alone are sent; an answer that waited for the body would never come.
  struct Case {
    std::string key_line;
    std::string length;
    std::string status;
  };
  const Case cases[] = {
      {"", "1000", "HTTP/1.1 401"},
      {"X-Invoke-Key: " + std::string(32, '0') + "\r\n", "1000", "HTTP/1.1 403"},
      {"X-Invoke-Key: " + host_->key() + "\r\n", "67108865", "HTTP/1.1 413"},
  };
  // The Host line carries the host's own address and port, so the Host check does not refuse
  // first.
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n";
  for (const auto& c : cases) {
    int fd = connect_to_host(host_->port());
    ASSERT_GE(fd, 0);
    const std::string head =
        "POST /invoke/get_setlist_catalog HTTP/1.1\r\n" + host_line + c.key_line +
        "Content-Type: application/json\r\nContent-Length: " + c.length + "\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    auto answer = read_answer(fd, 2s);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with(c.status)) << c.length << ": " << answer.substr(0, 40);
  }
  // A chunked body states no length: it is read up to the bound and no further.
  {
    int fd = connect_to_host(host_->port());
    ASSERT_GE(fd, 0);
    const std::string head = "POST /invoke/get_setlist_catalog HTTP/1.1\r\n" + host_line +
                             "X-Invoke-Key: " + host_->key() +
                             "\r\nTransfer-Encoding: chunked\r\n\r\n";
    bool sent =
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    // A chunk of size 0x100000, which is 1 MiB of spaces. 66 of them exceed the 64 MiB bound, and
    // once the host closes, sending stops.
    const std::string chunk = "100000\r\n" + std::string(1u << 20, ' ') + "\r\n";
    for (int mib = 0; sent && mib < 66; ++mib) {
      sent = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(chunk.size());
    }
    if (sent) (void)::send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
    auto answer = read_answer(fd, 2s);
    ::close(fd);
    // The host may reset the connection before its 413 is read; it never runs the call.
    EXPECT_FALSE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 40);
  }
  EXPECT_EQ(probe_.calls.load(), 0);
  // Exactly 64 MiB still goes through.
  auto at_limit = invoke("get_setlist_catalog", std::string(64u << 20, ' '));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->status, 200);
}

// The peak resident size of this process since the last reset_peak_memory(), in bytes.
std::size_t peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
// On Linux, writing 5 to clear_refs resets the peak resident size to the current size.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sends `head` and then `body_mib` MiB of chunked body on one thread while another reads the
// answer, so that an answer that comes before the body is done is seen.
std::string send_chunked(int port, const std::string& head, int body_mib) {
  // The reader starts before anything is sent, so an answer that arrives while the body is still
  // going out is caught. Once the host closes, a send fails and the loop stops early.
  int fd = connect_to_host(port);
  if (fd < 0) return "no connection";
  std::string answer;
  // read_answer gives up after 20 s, so a host that never answers cannot hang the test.
  std::thread reader([&] { answer = read_answer(fd, 20s); });
  bool sent =
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  const std::string chunk = "100000\r\n" + std::string(1u << 20, ' ') + "\r\n";
  for (int mib = 0; sent && mib < body_mib; ++mib) {
    sent =
        ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(chunk.size());
  }
  if (sent) (void)::send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
  reader.join();
  ::close(fd);
  return answer;
}

// Every request body is bounded, whatever route it names. Bodies of 200 MiB or 70 MiB chunked and
// a stated 209715200 bytes get 413. Three chunked MiB reach the missing route and get 404. An
// unknown method gets 405. Peak memory must rise by less than 48 MiB in each case.
TEST_F(HostTest, EveryBodyIsBoundedAPathWithoutARouteIncluded) {
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n";
  struct Case {
    std::string request_line;
    std::string framing;  // the head's last lines
    int body_mib;         // chunked MiB sent after the head
    std::string status;
  } cases[] = {
      {"POST /nowhere HTTP/1.1", "Transfer-Encoding: chunked\r\n", 200, "HTTP/1.1 413"},
      {"PUT /index.html HTTP/1.1", "Transfer-Encoding: chunked\r\n", 70, "HTTP/1.1 413"},
      {"POST /nowhere HTTP/1.1", "Content-Length: 209715200\r\n", 0, "HTTP/1.1 413"},
      {"POST /nowhere HTTP/1.1", "Transfer-Encoding: chunked\r\n", 3, "HTTP/1.1 404"},
      {"PRI /nowhere HTTP/1.1", "Content-Length: 5\r\n", 0, "HTTP/1.1 405"},
  };
  for (const auto& c : cases) {
    reset_peak_memory();
    const std::size_t before = peak_memory();
    const std::string head = c.request_line + "\r\n" + host_line + c.framing + "\r\n";
    const std::string answer = send_chunked(host_->port(), head, c.body_mib);
    EXPECT_TRUE(answer.starts_with(c.status)) << c.request_line << ": " << answer.substr(0, 40);
    // Read and dropped, never held whole.
    EXPECT_LT(peak_memory(), before + (48u << 20)) << c.request_line;
  }
  // After all those requests, a normal page load still succeeds.
  auto page = client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// Holds more connections than there are workers in the body phase, sending one byte every 300 ms
// for up to 30 s, well past the 2 s body deadline. A keyed call must still be answered within 8 s.
TEST(TestHostBodies, ClientsSlowToSendTheirBodiesCannotHoldEveryWorker) {
  const TempDir data;
  const TempDir local;
  TestHostOptions options;
  options.data_dir = data.path();
  options.local_data_dir = local.path();
  // Shorter than the wait for a worker below: a head clock that ran from the accept would cut
  // the keyed call before a worker ever read it.
  options.head_timeout = 1s;
  options.body_timeout = 2s;
  Probe probe;
  options.register_commands = [&probe](core::Dispatcher& d) { register_probe_bodies(d, probe); };
  TestHost host(std::move(options));
  ASSERT_TRUE(host.start());
  std::thread serving([&host] { host.serve(); });

  // More connections than workers, each with its whole head and then a body a byte at a time,
  // faster than the server's per-read wait, for far longer than the body deadline.
  const std::string head = "POST /invoke/get_setlist_catalog HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(host.port()) + "\r\nX-Invoke-Key: " + host.key() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
  std::vector<int> slow;
  for (int i = 0; i < 80; ++i) {
    int fd = connect_to_host(host.port());
    // EXPECT rather than ASSERT, so the connections already open are still closed below.
    EXPECT_GE(fd, 0);
    if (fd < 0) break;
    EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    slow.push_back(fd);
  }
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    for (int sent = 0; trickling && sent < 100; ++sent) {
      for (int fd : slow) (void)::send(fd, " ", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(300ms);
    }
  });
  // Gives the slow connections time to be accepted and to take workers before the keyed call is
  // timed.
  std::this_thread::sleep_for(300ms);
  const auto started = std::chrono::steady_clock::now();
  httplib::Client cli("127.0.0.1", host.port());
  cli.set_read_timeout(30, 0);
  httplib::Headers key{{"X-Invoke-Key", host.key()}};
  auto res = cli.Post("/invoke/get_setlist_catalog", key, "{}", "application/json");
  const auto waited = std::chrono::steady_clock::now() - started;
  // Failures stay EXPECTs: the threads above must be joined whatever happens.
  EXPECT_TRUE(res);
  EXPECT_EQ(res ? res->status : 0, 200);
  EXPECT_LT(waited, 8s);

  // The slow ones were closed by the host, with no answer and without running the call.
  for (int fd : slow) EXPECT_TRUE(closed_unanswered(fd, 5s));
  EXPECT_EQ(probe.calls.load(), 1);
  trickling = false;
  trickle.join();
  for (int fd : slow) ::close(fd);
  host.stop();
  serving.join();
}

// Sends a GET head of about 240 bytes, one byte every 300 ms, over 72 connections, which would
// take more than a minute. With a 1 s head deadline, a keyed call must still be answered within 4
// s.
TEST(TestHostHeads, ClientsSlowToSendTheirHeadsCannotHoldEveryWorker) {
  const TempDir data;
  const TempDir local;
  TestHostOptions options;
  options.data_dir = data.path();
  options.local_data_dir = local.path();
  options.head_timeout = 1s;
  Probe probe;
  options.register_commands = [&probe](core::Dispatcher& d) { register_probe_bodies(d, probe); };
  TestHost host(std::move(options));
  ASSERT_TRUE(host.start());
  std::thread serving([&host] { host.serve(); });

  // More connections than workers, each trickling its head a byte at a time, faster than the
  // server's per-read wait, for far longer than the head deadline.
  std::vector<int> slow;
  for (int i = 0; i < 72; ++i) {
    int fd = connect_to_host(host.port());
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(200, 'p');
    // Each round sends the same next byte on every connection, and the loop stops early once
    // trickling is cleared.
    for (std::size_t at = 0; trickling && at < head.size(); ++at) {
      for (int fd : slow) (void)::send(fd, &head[at], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(300ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  const auto started = std::chrono::steady_clock::now();
  httplib::Client cli("127.0.0.1", host.port());
  cli.set_read_timeout(20, 0);
  httplib::Headers key{{"X-Invoke-Key", host.key()}};
  auto res = cli.Post("/invoke/get_setlist_catalog", key, "{}", "application/json");
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(waited, 4s);

  // The slow ones were closed by the host, with no answer.
  for (int fd : slow) EXPECT_TRUE(closed_unanswered(fd, 3s));
  trickling = false;
  trickle.join();
  for (int fd : slow) ::close(fd);
  host.stop();
  serving.join();
}

// Each call holds its connection until the command answers; downloads from a server that keeps
// sending, a byte at a time, must not keep a quick call waiting.
TEST(TestHostLongCalls, GetSettingsAnswersWithinASecondWhileSeventySlowDownloadsRun) {
  const TempDir data;
  const TempDir local;
  const TempDir library;
  constexpr int kDownloads = 70;
  std::atomic<int> streaming{0};
  auto slow = std::make_unique<fakes::RawServer>(
      [&streaming](int fd, fakes::RawServer& server) {
        server.read_request_head(fd);
        if (!server.send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n")) return;
        // Counted only once the head went out, so streaming tells how many downloads are really
        // under way.
        ++streaming;
        while (server.send_all(fd, "x") && server.pause(200ms)) {
        }
      },
      2 * kDownloads);
  TestHostOptions options;
  options.data_dir = data.path();
  options.local_data_dir = local.path();
  // Every service takes its loopback default and only the chart file address points to the slow
  // server, so download_chart reaches it.
  auto services = core::loopback_service_config("{}");
  ASSERT_TRUE(services);
  options.services = std::move(*services);
  options.services.chorus_files = slow->base_url();
  options.register_commands = app::register_all_commands;
  options.setup = app::setup_app;
  TestHost host(std::move(options));
  ASSERT_TRUE(host.start());
  std::thread serving([&host] { host.serve(); });

  std::vector<int> downloads;
  for (int i = 0; i < kDownloads; ++i) {
    const std::string body = R"({"md5":"slow)" + std::to_string(i) + R"(","filename":"Song )" +
                             std::to_string(i) + R"(","destDir":")" + library.path().string() +
                             R"(","noVideo":false})";
    const std::string request =
        "POST /invoke/download_chart HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
        "\r\nX-Invoke-Key: " + host.key() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    const int fd = connect_to_host(host.port());
    EXPECT_GE(fd, 0);
    if (fd < 0) break;
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    downloads.push_back(fd);
  }
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Waits up to 20 s for all 70 downloads to receive their head.
  while (streaming < kDownloads && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  // Failures stay EXPECTs: the downloads must be ended and the host stopped whatever happens.
  EXPECT_EQ(streaming.load(), kDownloads);

  httplib::Client cli("127.0.0.1", host.port());
  cli.set_read_timeout(5, 0);
  httplib::Headers key{{"X-Invoke-Key", host.key()}};
  const auto started = std::chrono::steady_clock::now();
  // get_settings must answer within 1 s even with 70 calls held open.
  auto settings = cli.Post("/invoke/get_settings", key, "{}", "application/json");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(settings);
  EXPECT_EQ(settings ? settings->status : 0, 200);
  EXPECT_LT(waited, 1s);

  // The server going away breaks the downloads off; each call then answers its failure.
  slow.reset();
  for (int fd : downloads) {
    // Each held call must answer 400 once its download breaks off; read_answer waits up to 10 s
    // per connection.
    EXPECT_TRUE(read_answer(fd, 10s).starts_with("HTTP/1.1 400")) << fd;
    ::close(fd);
  }
  host.stop();
  serving.join();
}

// The setup hook's failure comes back from start with the prefix "Failed to setup app: ", and
// serve then returns without serving.
TEST(TestHostSetup, FailureOfTheHookStopsStartUp) {
  const TempDir folder;
  TestHostOptions options;
  options.data_dir = folder.path();
  options.local_data_dir = options.data_dir;
  options.setup = [](core::Dispatcher&, const Result<fs::path>&,
                     const Result<fs::path>&) -> Status {
    return fail("failed to initialise app state: no config dir: gone");
  };
  TestHost host(std::move(options));
  auto started = host.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Failed to setup app: failed to initialise app state: no config dir: gone");
  host.serve();  // returns at once
}

TEST(TestHostSetup, ASecondHostOnTheSameDataFolderIsRefusedBeforeItsSetup) {
  const TempDir data;
  const TempDir local;
  // Builds options on the shared folders whose setup only counts its runs in the given counter.
  auto options_with = [&](int& setups) {
    TestHostOptions options;
    options.data_dir = data.path();
    options.local_data_dir = local.path();
    options.setup = [&setups](core::Dispatcher&, const Result<fs::path>&,
                              const Result<fs::path>&) -> Status {
      ++setups;
      return {};
    };
    return options;
  };
  int first_setups = 0;
  int second_setups = 0;
  int third_setups = 0;
  {
    TestHost first(options_with(first_setups));
    ASSERT_TRUE(first.start());
    // Created while first still holds the folder.
    TestHost second(options_with(second_setups));
    auto refused = second.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the data folder " + (data.path() / "com.tarravel.app").string() +
                                   " is in use by another running program");
    second.serve();  // returns at once
  }
  // Once the first is gone the folder is free again.
  TestHost third(options_with(third_setups));
  // first was destroyed at the end of the block above, so third may take the folder.
  EXPECT_TRUE(third.start());
  EXPECT_EQ(first_setups, 1);
  // The second host was refused before its setup ran, so its counter stays 0.
  EXPECT_EQ(second_setups, 0);
  EXPECT_EQ(third_setups, 1);
}

// Accepts both "--flag value" and "--flag=value". A services file sets only the addresses it names
// and the rest keep the loopback default shown, and the port defaults to 0.
TEST(TestHostArgs, ParsesTheCommandLine) {
  const TempDir scratch;
  const fs::path& dir = scratch.path();
  std::ofstream(dir / "services.json") << R"({"chorusApi":"http://127.0.0.1:4000/api"})";
  std::ofstream(dir / "broken.json") << "{nope";
  std::string services = (dir / "services.json").string();
  std::string broken = (dir / "broken.json").string();
  {
    const char* argv[] = {"x",          "--data-dir",     "/d",     "--local-data-dir=/l",
                          "--services", services.c_str(), "--port", "4567"};
    auto options = parse_test_host_args(8, argv);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->data_dir, "/d");
    EXPECT_EQ(options->local_data_dir, "/l");
    EXPECT_EQ(options->port, 4567);
    EXPECT_EQ(options->services.chorus_api, "http://127.0.0.1:4000/api");
    EXPECT_EQ(options->services.rhythmverse, "http://127.0.0.1:9");
  }
  {
    const char* argv[] = {"x", "--data-dir", "/d", "--local-data-dir", "/l"};
    auto options = parse_test_host_args(5, argv);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(options->services.chorus_api, "http://127.0.0.1:9");
  }
  // Refused: either folder missing, a port above 65535 or with trailing non-digits, a services
  // file that is absent or not JSON, an unknown flag, and a flag with no value.
  const std::vector<std::vector<std::string>> refused = {
      {"--data-dir", "/d"},
      {"--local-data-dir", "/l"},
      {"--data-dir", "/d", "--local-data-dir", "/l", "--port", "70000"},
      {"--data-dir", "/d", "--local-data-dir", "/l", "--port", "12x"},
      {"--data-dir", "/d", "--local-data-dir", "/l", "--services", (dir / "absent.json").string()},
      {"--data-dir", "/d", "--local-data-dir", "/l", "--services", broken},
      {"--data-dir", "/d", "--local-data-dir", "/l", "--verbose", "1"},
      {"--data-dir"},
  };
  for (const auto& args : refused) {
    std::vector<const char*> argv{"x"};
    for (const auto& a : args) argv.push_back(a.c_str());
    // args.back() names the offending value in the failure message.
    EXPECT_FALSE(parse_test_host_args(static_cast<int>(argv.size()), argv.data())) << args.back();
  }
}

// The real executable, with the program's commands behind it.
class Spawned {
 public:
  // `env` replaces or adds variables of this process's environment for the child; with
  // `capture_errors` its error stream is kept for error_output().
  explicit Spawned(std::vector<std::string> args,
                   const std::map<std::string, std::string>& env = {},
                   bool capture_errors = false) {
    // Copies every variable whose name is not overridden, then appends the overrides, so each name
    // appears only once in the child's environment.
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) env_.push_back(entry);
    }
    for (const auto& [name, value] : env) env_.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp points into env_, a member, so the strings stay alive for as long as the spawn needs
    // them.
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    // If a pipe cannot be made, the constructor returns with pid_ still -1, so neither kill nor
    // the destructor signals anything.
    if (::pipe(fds) != 0) return;
    int errors[2] = {-1, -1};
    if (capture_errors && ::pipe(errors) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
    // end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (capture_errors) {
      posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
      posix_spawn_file_actions_addclose(&actions, errors[0]);
    }
    std::vector<char*> argv;
    // Static, so the buffer handed over through argv stays valid; the path comes from the
    // TARRAVEL_TESTHOST_BIN macro.
    static std::string program = TARRAVEL_TESTHOST_BIN;
    argv.push_back(program.data());
    // args is moved into args_ first, so argv points into storage that lives as long as this
    // object.
    for (auto& a : args_ = std::move(args)) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (capture_errors) {
      ::close(errors[1]);
      err_ = errors[0];
    }
  }
  // A child not yet waited for is killed and reaped, so no host outlives its test, and the pipes
  // are closed after it.
  ~Spawned() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // Everything the child wrote to its error stream, up to its end (capture_errors only).
  std::string error_output() {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while (err_ >= 0 && (got = ::read(err_, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  // The first line on stdout, or "" after 15 s or at end of output.
  std::string first_line() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  struct Ready {
    int port;
    std::string key;
  };
  // The port and invoke key of the READY line; none (with the line shown) when it is not one.
  std::optional<Ready> ready() {
    std::string line = first_line();
    std::smatch match;
    if (!std::regex_match(line, match,
                          std::regex(R"(READY http://127\.0\.0\.1:(\d+) ([0-9a-f]{32}))"))) {
      ADD_FAILURE() << "not a READY line: " << line;
      return std::nullopt;
    }
    return Ready{std::stoi(match[1]), match[2]};
  }

  pid_t pid() const { return pid_; }

  // Ends the child at once.
  void kill() {
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    exited_ = true;
  }

  // Returns the exit code, or -1 when the child ended by a signal.
  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool exited_ = false;
};

// A host with only its two folders answers the default settings and writes the changed setting
// under the data folder.
TEST(TestHostProcess, PrintsReadyAndServesTheProgramsCommands) {
  // Declared before the child, so they outlive it.
  const TempDir data_dir;
  const TempDir local_dir;
  const fs::path& data = data_dir.path();
  const fs::path& local = local_dir.path();
  Spawned host({"--data-dir", data.string(), "--local-data-dir", local.string()});
  auto ready = host.ready();
  ASSERT_TRUE(ready);
  httplib::Client cli("127.0.0.1", ready->port);
  cli.set_read_timeout(10, 0);
  httplib::Headers headers{{"X-Invoke-Key", ready->key}};

  auto settings = cli.Post("/invoke/get_settings", headers, "{}", "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->status, 200);
  // A new data folder reports no library paths, no download path and full preview volume.
  EXPECT_EQ(settings->body, R"({"libraryPaths":[],"downloadPath":null,"previewVolume":1.0})");

  auto changed =
      cli.Post("/invoke/set_preview_volume", headers, R"({"volume":0.5})", "application/json");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200) << changed->body;
  // The stores land under the stand-in roaming folder, as in the program.
  EXPECT_TRUE(fs::exists(data / "com.tarravel.app" / "settings.json"));
}

// With the platform's folders all pointing at one empty folder, the commands that keep files
// (catalog, icons, downloads, setlists) use only --data-dir and --local-data-dir.
TEST(TestHostProcess, KeepsEveryFileInsideItsTwoFolders) {
  // home, data and local all live under one temporary root, so cleaning up the root removes
  // everything the child wrote.
  const TempDir sealed;  // outlives the child below
  const fs::path& root = sealed.path();
  const fs::path home = root / "home";
  const fs::path data = root / "data";
  const fs::path local = root / "local";
  const fs::path library = data / "library";  // downloads go inside the data folder too
  fs::create_directories(home);

  fakes::FakeServer fake;
  // Every path on the fake server answers the same plain bytes, so downloads and icon fetches
  // succeed wherever they point.
  fake.server().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("plain bytes", "application/octet-stream");
  });
  fake.start();
  const std::string base = fake.base_url();
  const fs::path services = root / "services.json";
  {
    std::ofstream out(services);
    out << R"({"chorusApi":")" << base << R"(/api","chorusFiles":")" << base
        << R"(/files","rhythmverse":")" << base << R"(/rv","iconRepository":")" << base
        << R"(/repo"})";
  }
  const std::string h = home.string();
  Spawned host({"--data-dir", data.string(), "--local-data-dir", local.string(), "--services",
                services.string()},
               {{"HOME", h}, {"XDG_CONFIG_HOME", h}, {"XDG_DATA_HOME", h}, {"XDG_CACHE_HOME", h}});
  auto ready = host.ready();
  ASSERT_TRUE(ready);
  httplib::Client cli("127.0.0.1", ready->port);
  cli.set_read_timeout(20, 0);
  httplib::Headers headers{{"X-Invoke-Key", ready->key}};
  auto invoke = [&](const std::string& command, const std::string& args) {
    auto res = cli.Post(("/invoke/" + command).c_str(), headers, args, "application/json");
    return res ? std::to_string(res->status) + " " + res->body : std::string("no answer");
  };
  const std::string lib = "\"" + library.string() + "\"";
  const std::string exported = (root / "out.setlistx").string();

  const std::vector<std::pair<std::string, std::string>> calls = {
      {"get_setlist_catalog", "{}"},
      {"get_source_icon", R"({"icon":"somegroup"})"},
      {"download_chart",
       R"({"md5":"abc","filename":"Chart","destDir":)" + lib + R"(,"noVideo":false})"},
      {"download_rhythmverse",
       R"({"fileId":"1","downloadUrl":"/dl/song.bin","fileName":"song.bin","destDir":)" + lib +
           "}"},
      {"download_setlist_pack",
       R"({"name":"Pack","url":")" + base + R"(/p/pack.zip","destDir":)" + lib + "}"},
      {"save_setlists", R"({"setlists":[{"id":"s1","name":"Mine","songIds":[]}]})"},
      {"get_setlists", "{}"},
      {"export_setlist", R"({"setlistId":"s1","dest":")" + exported + R"(","format":"setlistx"})"},
      {"import_setlist", R"({"src":")" + exported + R"(","destDir":)" + lib + "}"},
      {"search_chorus", R"({"query":"x","page":1})"},
      {"preview_chorus_chart", R"({"md5":"abc"})"},
      {"search_rhythmverse", R"({"query":"x","page":1})"},
      {"preview_rhythmverse", R"({"downloadUrl":"/dl/song.bin"})"},
      {"set_library_paths", R"({"paths":[)" + lib + "]}"},
      {"scan_library", "{}"},
      {"get_downloaded_md5s", "{}"},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    // Commands may fail; what matters is that each one answers, parses its arguments, and writes
    // only under the two folders.
    const std::string answer = invoke(command, args);
    EXPECT_NE(answer, "no answer");
    EXPECT_EQ(answer.find("invalid args"), std::string::npos) << answer;
  }
  EXPECT_TRUE(fs::exists(data / "com.tarravel.app" / "setlist-catalog.json"));
  EXPECT_TRUE(fs::exists(data / "com.tarravel.app" / "setlists.json"));
  EXPECT_TRUE(fs::is_directory(local / "com.tarravel.app" / "source-icons"));
  EXPECT_TRUE(fs::exists(exported));
  std::vector<std::string> strays;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    strays.push_back(entry.path().string());
  }
  // gtest evaluates the streamed message only when the check fails, so strays.front() is read only
  // when strays is not empty.
  EXPECT_TRUE(strays.empty()) << strays.front();
}

// Every file below `root` with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> file_tree(
    const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Directories are listed with size 0, but their modification time still changes when an entry
    // is added inside them.
    const auto size = entry.is_regular_file() ? entry.file_size() : 0;
    tree[entry.path().string()] = {size, entry.last_write_time()};
  }
  return tree;
}

// The stores are shared whether the local folders are or not; the second host is kept off
// them before it reads or writes a file, in either folder.
TEST(TestHostProcess, ASecondHostOnTheSameStoresExitsNonZeroHavingWrittenNothing) {
  // Runs once with the second host sharing the first's local folder and once with a separate one.
  for (const bool same_local : {true, false}) {
    SCOPED_TRACE(same_local ? "one local data folder" : "two local data folders");
    const TempDir data_dir;
    const TempDir local_dir;
    const TempDir other_local_dir;
    const std::vector<std::string> args = {"--data-dir", data_dir.path().string(),
                                           "--local-data-dir", local_dir.path().string()};
    Spawned first(args);
    auto ready = first.ready();
    ASSERT_TRUE(ready);
    httplib::Client cli("127.0.0.1", ready->port);
    cli.set_read_timeout(10, 0);
    httplib::Headers headers{{"X-Invoke-Key", ready->key}};
    // Makes sure the first host has written a store before the trees are taken.
    auto saved =
        cli.Post("/invoke/set_preview_volume", headers, R"({"volume":0.5})", "application/json");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200);
    const auto data_before = file_tree(data_dir.path());
    const auto local_before = file_tree(local_dir.path());

    const fs::path& second_local = same_local ? local_dir.path() : other_local_dir.path();
    Spawned second(
        {"--data-dir", data_dir.path().string(), "--local-data-dir", second_local.string()}, {},
        true);
    // The refused host prints no READY line; its stdout simply ends.
    EXPECT_EQ(second.first_line(), "");
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_EQ(second.error_output(), "the data folder " +
                                         (data_dir.path() / "com.tarravel.app").string() +
                                         " is in use by another running program\n");
    // Path, size and modification time of every entry must be unchanged, and the other local
    // folder must be untouched.
    EXPECT_EQ(file_tree(data_dir.path()), data_before);
    EXPECT_EQ(file_tree(local_dir.path()), local_before);
    EXPECT_TRUE(fs::is_empty(other_local_dir.path()));
  }
}

// As the program does, a host whose local data folder cannot be made runs all the same, and
// says why it holds no lock there.
TEST(TestHostProcess, ALocalDataFolderThatCannotBeMadeOnlyCostsALine) {
  const TempDir data_dir;
  const TempDir local_dir;
  const fs::path blocked = local_dir.path() / "com.tarravel.app";
  // A plain file at the path where the local app folder would go keeps that folder from being
  // made.
  std::ofstream(blocked) << "in the way";
  Spawned host(
      {"--data-dir", data_dir.path().string(), "--local-data-dir", local_dir.path().string()}, {},
      true);
  auto ready = host.ready();
  ASSERT_TRUE(ready);
  httplib::Client cli("127.0.0.1", ready->port);
  cli.set_read_timeout(10, 0);
  httplib::Headers headers{{"X-Invoke-Key", ready->key}};
  auto settings = cli.Post("/invoke/get_settings", headers, "{}", "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->status, 200);
  // The stores are still kept from a second copy.
  Spawned second(
      {"--data-dir", data_dir.path().string(), "--local-data-dir", local_dir.path().string()}, {},
      true);
  // The lock in the data folder still refuses a second host.
  EXPECT_EQ(second.wait_exit(), 1);
  // Killed first, so its error stream ends and error_output can return.
  host.kill();
  EXPECT_EQ(host.error_output(), "cannot lock the data folder " + blocked.string() + ": " +
                                     blocked.string() + " is a file; move it away and restart\n");
}

// Counts the entries of /proc/<pid>/task that do not start with '.', one per thread; returns 0 if
// the directory cannot be opened.
int thread_count(pid_t pid) {
  int count = 0;
  if (DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// What each connection was answered, read as the answers come: "" while none has come; a
// connection closed or reset without one counts as answered with "".
class Answers {
 public:
  // Starts tracking a connection with no text received yet.
  void add(int fd) { open_.push_back({fd, {}}); }
  std::size_t answered() const { return done_.size(); }
  const std::vector<std::string>& all() const { return done_; }
  // Reads until `count` have answered or `wait` is over.
  void read_until(std::size_t count, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (done_.size() < count && !open_.empty() && std::chrono::steady_clock::now() < until) {
      std::vector<pollfd> polled;
      for (const auto& [fd, text] : open_) polled.push_back({fd, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      // Walks backwards, so erasing entry i shifts only entries that have already been handled and
      // polled stays aligned with open_.
      for (std::size_t i = polled.size(); i-- > 0;) {
        if (polled[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::recv(polled[i].fd, buffer, sizeof buffer, 0);
        if (got > 0) {
          open_[i].second.append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        ::close(open_[i].first);
        done_.push_back(std::move(open_[i].second));
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // Connections never answered are closed here.
  ~Answers() {
    for (const auto& [fd, text] : open_) ::close(fd);
  }

 private:
  std::vector<std::pair<int, std::string>> open_;
  std::vector<std::string> done_;
};

// A burst of downloads from a server that sends its head and then nothing: as many as may run
// at once hold on, every other is answered busy at once and none is cut off unanswered, a quick
// call answers throughout, and the host's threads stay far below the system's limit (about 2.3
// a call without a bound).
TEST(TestHostProcess, ABurstOfSlowCallsIsAnsweredAndKeepsTheThreadsBounded) {
  // Without a bound, about 2.3 threads per call would make some 6900 threads for 3000 calls; the
  // ceiling is 1200.
  constexpr int kCalls = 3000;
  constexpr int kThreadCeiling = 1200;
  // At most this many calls run at once, and the silent server expects exactly that many
  // downloads.
  const int running = static_cast<int>(core::Dispatcher::kMaxRunningCalls);
  auto silent = std::make_unique<fakes::RawServer>(
      [](int fd, fakes::RawServer& server) {
        server.read_request_head(fd);
        if (server.send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n")) {
          // Holds each download open without sending more until the host closes it.
          server.wait_for_close(fd);
        }
      },
      2 * running);
  const TempDir scratch;
  const fs::path& root = scratch.path();
  const fs::path services = root / "services.json";
  std::ofstream(services) << R"({"chorusFiles":")" << silent->base_url() << R"("})";
  fs::create_directories(root / "library");
  Spawned host({"--data-dir", (root / "data").string(), "--local-data-dir",
                (root / "local").string(), "--services", services.string()});
  auto ready = host.ready();
  ASSERT_TRUE(ready);

  std::atomic<bool> bursting{true};
  std::atomic<int> most_threads{0};
  std::atomic<int> quick_failures{0};
  // Throughout the burst, every 20 ms: records the host's thread count and checks that a quick
  // get_settings still answers 200.
  std::thread watch([&] {
    httplib::Client cli("127.0.0.1", ready->port);
    cli.set_read_timeout(10, 0);
    httplib::Headers key{{"X-Invoke-Key", ready->key}};
    while (bursting) {
      most_threads = std::max(most_threads.load(), thread_count(host.pid()));
      auto settings = cli.Post("/invoke/get_settings", key, "{}", "application/json");
      if (!settings || settings->status != 200) ++quick_failures;
      std::this_thread::sleep_for(20ms);
    }
  });

  Answers answers;
  for (int i = 0; i < kCalls; ++i) {
    const std::string n = std::to_string(i);
    const std::string body = R"({"md5":"slow)" + n + R"(","filename":"Song )" + n +
                             R"(","destDir":")" + (root / "library").string() +
                             R"(","noVideo":false})";
    const std::string request =
        "POST /invoke/download_chart HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ready->port) +
        "\r\nX-Invoke-Key: " + ready->key +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    const int fd = connect_to_host(ready->port);
    EXPECT_GE(fd, 0);
    if (fd < 0) break;
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    answers.add(fd);
    // Every 100 connections, a 1 ms read collects the busy answers that have already come, while
    // the burst goes on.
    if (i % 100 == 0) answers.read_until(kCalls, 1ms);
  }
  // Every call beyond the running limit is expected to be refused at once, so this waits for
  // kCalls - running answers.
  answers.read_until(kCalls - running, 30s);
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Waits up to 20 s for the calls allowed to run to reach the silent server.
  while (silent->connections() < running && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(200ms);  // room for a call too many to show
  // Read after the pause; exactly running connections means no extra call got through.
  const int downloading = silent->connections();
  bursting = false;
  watch.join();
  // The server going away ends the downloads; each then answers its failure.
  silent.reset();
  // Closing the server ends the running downloads, so now every call should have an answer.
  answers.read_until(kCalls, 30s);

  EXPECT_EQ(downloading, running);
  EXPECT_EQ(answers.answered(), static_cast<std::size_t>(kCalls));
  const std::string busy = core::json::quote(core::kBusyText);
  int refused = 0;
  int unanswered = 0;
  for (const auto& answer : answers.all()) {
    // Anything other than a 400 answer counts as unanswered, including "" from a connection closed
    // without one. A 400 whose body is the quoted busy text counts as refused, while the downloads
    // that failed are 400s with another body.
    if (!answer.starts_with("HTTP/1.1 400")) {
      ++unanswered;
    } else if (answer.ends_with("\r\n\r\n" + busy)) {
      ++refused;
    }
  }
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(refused, kCalls - running);
  EXPECT_EQ(quick_failures.load(), 0);
  EXPECT_LT(most_threads.load(), kThreadCeiling);
}

// With --local-data-dir missing, the host prints nothing on stdout and exits with code 2.
TEST(TestHostProcess, BadCommandLineExitsWithUsage) {
  Spawned host({"--data-dir", "/tmp"});
  EXPECT_EQ(host.first_line(), "");
  EXPECT_EQ(host.wait_exit(), 2);
}

}  // namespace
}  // namespace tarravel::shell
