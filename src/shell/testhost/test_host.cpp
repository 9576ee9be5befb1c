#include "shell/testhost/test_host.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <httplib.h>
#include <rapidjson/document.h>

#include "core/data_folder_lock.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/text.h"
#include "shell/shell.h"
#include "shell/testhost/connection_guard.h"
#include "shell/testhost/event_hub.h"

namespace tarravel::shell {

namespace {

// Only the names of this host. A foreign page that rebinds its own name to 127.0.0.1 still
// sends that name, so it never sees the page (with the key in it) or reaches a command.
bool names_this_host(const std::string& host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  if (port <= 0 || !host.ends_with(suffix)) return false;
  const std::string name = core::ascii_lower(host.substr(0, host.size() - suffix.size()));
  return name == "127.0.0.1" || name == "localhost";
}

// Room for bursts of connections: the library listens with a backlog of 5, and a connection
// that finds the queue full is only tried again a second later.
constexpr int kListenBacklog = 1024;

// Dialog answers and options nest a level or two; deeper ones are no dialog's.
constexpr std::size_t kDialogDepthLimit = 32;

// The JSON text `body` when it is valid and nests no deeper than dialogs do.
Result<rapidjson::Document> read_dialog_json(std::string_view body) {
  auto doc = core::json::parse(body);
  if (doc && core::json::nested_deeper_than(*doc, kDialogDepthLimit)) {
    return fail("nested too deep");
  }
  return doc;
}

// The host's one "main" thread: main-thread commands run here one at a time, in arrival order.
class MainThread {
 public:
  MainThread() : thread_([this] { loop(); }) {}
  ~MainThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// Dialog answers queued by tests, and a log of what the page asked for.
class DialogQueue {
 public:
  void push(std::string answer_json) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer_json));
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
  std::string answer(std::string_view kind, std::string request_json) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request_json));
    if (answers_.empty()) return cancelled_dialog_answer(kind);
    std::string answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  std::string requests_json() {
    std::lock_guard lock(mutex_);
    std::string out;
    core::json::Emitter em(out);
    em.begin_array();
    for (const auto& request : requests_) em.raw(request);
    em.end_array();
    return out;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> answers_;
  std::vector<std::string> requests_;
};

constexpr auto kKeepAlive = std::chrono::seconds(10);

// Bodies beyond this are refused (413) before they are read.
constexpr std::size_t kBodyLimit = std::size_t{64} << 20;

void refuse_large_body(httplib::Response& res) {
  res.status = 413;
  res.set_content(core::json::quote("request body larger than 64 MiB"), "application/json");
}

// Reads the body of the current request through `content` up to the bound, handing each piece
// to `take`, and ends the body's deadline: true when the whole body came within the bound.
// Otherwise the answer is set: 413 past the bound, 400 for a body cut short (its deadline).
bool read_capped_body(const httplib::ContentReader& content, Deadlines& deadlines,
                      httplib::Response& res,
                      const std::function<void(const char*, size_t)>& take) {
  std::size_t read = 0;
  bool fits = true;
  const bool whole = content([&](const char* data, std::size_t length) {
    if (length > kBodyLimit - read) {
      fits = false;
      return false;
    }
    read += length;
    take(data, length);
    return true;
  });
  deadlines.end_current();
  if (!fits) {
    refuse_large_body(res);
    return false;
  }
  if (!whole) {
    res.status = 400;
    res.set_content(core::json::quote("request body cut short"), "application/json");
    return false;
  }
  return true;
}

// A route that reads its body itself, up to the bound: the library's own bound holds only for
// a stated length, not for a chunked body.
httplib::Server::HandlerWithContentReader with_capped_body(Deadlines& deadlines,
                                                           httplib::Server::Handler handle) {
  return
      [&deadlines, handle = std::move(handle)](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& content) {
        std::string body;
        if (!read_capped_body(content, deadlines, res, [&](const char* data, std::size_t length) {
              body.append(data, length);
            })) {
          return;
        }
        // The request is the server's own non-const local, as in the pre-routing handler.
        const_cast<httplib::Request&>(req).body = std::move(body);
        handle(req, res);
      };
}

// A body sent where no route takes one: read up to the bound and dropped, never held, then
// 404 (or 413 past the bound). Without this the library reads it whole into memory first.
httplib::Server::HandlerWithContentReader drop_unrouted_body(Deadlines& deadlines) {
  return [&deadlines](const httplib::Request&, httplib::Response& res,
                      const httplib::ContentReader& content) {
    if (!read_capped_body(content, deadlines, res, [](const char*, std::size_t) {})) return;
    res.status = 404;
    res.set_content("not found", "text/plain");
  };
}

// Whether the request says a body follows its head, of a method whose body is read.
bool has_body(const httplib::Request& req) {
  const std::string& m = req.method;
  if (m != "POST" && m != "PUT" && m != "PATCH" && m != "DELETE") return false;
  if (req.has_header("Transfer-Encoding")) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

// The methods the host routes; the library reads the body of some others (PRI) whole.
bool routed_method(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" ||
         method == "PATCH" || method == "DELETE" || method == "OPTIONS";
}

// Routes that answer only with the key, and where it comes: the header or the query.
enum class KeyPlace { None, Header, Query };

KeyPlace key_place(const httplib::Request& req) {
  const std::string& path = req.path;
  if (path.starts_with("/invoke/") || path.starts_with("/dialog/") || path == "/dialog-answers" ||
      path == "/dialog-requests") {
    return KeyPlace::Header;
  }
  if (path == "/events") return KeyPlace::Query;
  return KeyPlace::None;
}

}  // namespace

struct TestHost::Impl {
  explicit Impl(TestHostOptions opts)
      : options(std::move(opts)),
        key(make_invoke_key()),
        runtime(std::make_unique<core::Runtime>()),
        dispatcher(*runtime, hub, options.services),
        main_thread(std::make_unique<MainThread>()) {}

  // The main thread and then the runtime (waiting for its tasks) go first, while the
  // dispatcher and the event hub that their jobs use still exist.
  ~Impl() {
    server.stop();
    main_thread.reset();
    runtime.reset();
  }

  // 401 without a key, 403 with a wrong one; true when the call may go on.
  bool check_key(const std::string& presented, bool present, httplib::Response& res) const {
    if (!present || presented.empty()) {
      res.status = 401;
      res.set_content(core::json::quote("missing invoke key"), "application/json");
      return false;
    }
    if (!invoke_key_matches(key, presented)) {
      res.status = 403;
      res.set_content(core::json::quote("wrong invoke key"), "application/json");
      return false;
    }
    return true;
  }

  // Before any body is read: a refused call never costs its upload.
  bool key_allows(const httplib::Request& req, httplib::Response& res) const {
    switch (key_place(req)) {
      case KeyPlace::None:
        return true;
      case KeyPlace::Header:
        return check_key(req.get_header_value("X-Invoke-Key"), req.has_header("X-Invoke-Key"), res);
      case KeyPlace::Query:
        return check_key(req.get_param_value("key"), req.has_param("key"), res);
    }
    return false;
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    core::Responder respond = [answer, answered](bool ok, std::string json) {
      if (answered->exchange(true)) return;
      answer->set_value({ok, std::move(json)});
    };
    core::CommandCall call;
    call.name = req.matches[1];
    call.args_json = req.body.empty() ? "{}" : req.body;
    call.respond = respond;
    auto future = answer->get_future();
    main_thread->post([this, call = std::move(call), respond]() mutable {
      std::string name = call.name;
      if (!dispatcher.dispatch_command(std::move(call))) {
        respond(false, core::json::quote(core::command_not_found_text(name)));
      }
    });
    try {
      auto [ok, json] = future.get();
      res.status = ok ? 200 : 400;
      // Moved, not copied: answers run to tens of megabytes.
      res.body = std::move(json);
      res.set_header("Content-Type", "application/json");
    } catch (const std::future_error&) {
      // A responder dropped unanswered is a back-end fault; say so instead of hanging.
      res.status = 500;
      res.set_content(core::json::quote("the command ended without an answer"), "application/json");
    }
  }

  void events(const httplib::Request&, httplib::Response& res) {
    auto subscriber = hub.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscriber, first = true](std::size_t, httplib::DataSink& sink) mutable {
          std::string out;
          {
            std::unique_lock lock(subscriber->mutex);
            if (!first) {
              subscriber->cv.wait_for(lock, kKeepAlive, [&] {
                return subscriber->closed || !subscriber->pending.empty();
              });
            }
            if (subscriber->closed) return false;
            out.swap(subscriber->pending);
          }
          // A comment opens the stream at once and, later, notices a client that went away.
          if (first || out.empty()) out.insert(0, ": keep-alive\n\n");
          first = false;
          return sink.write(out.data(), out.size());
        },
        [this, subscriber](bool) { hub.unsubscribe(subscriber); });
  }

  void dialog_answers(const httplib::Request& req, httplib::Response& res) {
    auto doc = read_dialog_json(req.body);
    if (!doc || !doc->IsArray()) {
      res.status = 400;
      res.set_content(core::json::quote("expected a JSON array of dialog answers"),
                      "application/json");
      return;
    }
    for (const auto& answer : doc->GetArray()) dialogs.push(core::json::compact(answer));
    std::string queued;
    core::json::Emitter em(queued);
    em.begin_object();
    em.field("queued");
    em.u64(dialogs.size());
    em.end_object();
    res.set_content(queued, "application/json");
  }

  void dialog(const httplib::Request& req, httplib::Response& res) {
    std::string kind = req.matches[1];
    auto doc = read_dialog_json(req.body);
    std::string request;
    core::json::Emitter em(request);
    em.begin_object();
    em.field("kind");
    em.str(kind);
    em.field("options");
    em.raw(doc ? core::json::compact(*doc) : "null");
    em.end_object();
    std::string answer = dialogs.answer(kind, std::move(request));
    res.set_content(answer, "application/json");
  }

  void page(const httplib::Request& req, httplib::Response& res) {
    const EmbeddedAsset* asset = find_asset(page_assets(), req.path);
    std::optional<std::string> content;
    if (asset) content = decompress_asset(*asset);
    if (!content) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    if (asset->path == "/index.html") {
      *content = inject_script(*content, bridge_script({key, "", true}));
    }
    res.set_content(*content, std::string(content_type_for(asset->path)));
  }

  TestHostOptions options;
  std::optional<core::DataFolderLock> data_lock;  // held from start() on
  std::string key;
  EventHub hub;
  DialogQueue dialogs;
  std::unique_ptr<core::Runtime> runtime;
  core::Dispatcher dispatcher;
  std::unique_ptr<MainThread> main_thread;
  std::unique_ptr<Deadlines> deadlines;  // outlives the server's workers
  httplib::Server server;
  int port = -1;
  int listener = -1;
  // stop() may come before serve() has begun listening (a test that ends at once); these let
  // it wait for the listener, or keep serve() from starting one.
  std::atomic<bool> stopping{false};
  std::atomic<bool> serving{false};
  std::atomic<bool> served{false};
};

TestHost::TestHost(TestHostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

TestHost::~TestHost() { stop(); }

Status TestHost::start() {
  Impl& impl = *impl_;
  // Before anything reads or writes the folders: a second host on them changes nothing.
  std::vector<std::filesystem::path> folders;
  for (const auto* dir : {&impl.options.data_dir, &impl.options.local_data_dir}) {
    if (!dir->empty()) folders.push_back(*dir / core::kAppIdentifier);
  }
  auto lock = core::DataFolderLock::take(folders);
  if (lock.state() == core::DataFolderLock::State::InUse) return fail(lock.reason());
  // As in the program, a folder that cannot be locked keeps nobody from working.
  if (lock.state() == core::DataFolderLock::State::Unavailable) {
    std::cerr << lock.reason() << std::endl;
  }
  impl.data_lock = std::move(lock);
  if (impl.options.register_commands) impl.options.register_commands(impl.dispatcher);

  // The setup hook runs on the main thread before any call is dispatched, as in the program.
  std::promise<Status> setup_done;
  impl.main_thread->post([&] {
    if (!impl.options.setup) {
      setup_done.set_value({});
      return;
    }
    setup_done.set_value(
        impl.options.setup(impl.dispatcher, impl.options.data_dir, impl.options.local_data_dir));
  });
  if (auto status = setup_done.get_future().get(); !status) {
    return fail("Failed to setup app: " + status.error());
  }

  auto& server = impl.server;
  impl.deadlines = std::make_unique<Deadlines>();
  auto& deadlines = *impl.deadlines;
  // Event streams and slow downloads each hold a worker for their whole life; a client that
  // is slow to send its request head or body holds its own only until its deadline.
  server.new_task_queue = [&impl] {
    return new_guarded_pool(impl.port, impl.listener, *impl.deadlines, impl.options.head_timeout);
  };
  // One request per connection: the head deadline then covers every request.
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(kBodyLimit);
  // Answers go out uncompressed: the library's brotli runs at its slowest quality and took
  // seconds per megabyte of preview audio, while loopback has no use for compression. The
  // request object is the server's own non-const local, so dropping the header is sound.
  server.set_pre_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
    // The head is in: a body that follows has its own time, and the route that reads it ends
    // that (read_capped_body).
    if (has_body(req)) {
      impl.deadlines->start_current(impl.options.body_timeout);
    } else {
      impl.deadlines->end_current();
    }
    if (!routed_method(req.method)) {
      res.status = 405;
      res.set_content("method not allowed", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!names_this_host(req.get_header_value("Host"), impl.port)) {
      res.status = 421;
      res.set_content("misdirected request", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!impl.key_allows(req, res)) return httplib::Server::HandlerResponse::Handled;
    // A stated length is refused before a byte of it is read, on every route; a chunked body
    // stops at the same bound as it is read (read_capped_body).
    if (req.has_header("Content-Length") &&
        std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > kBodyLimit) {
      refuse_large_body(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/events", [&impl](const httplib::Request& req, httplib::Response& res) {
    impl.events(req, res);
  });
  server.Get("/dialog-requests", [&impl](const httplib::Request&, httplib::Response& res) {
    res.set_content(impl.dialogs.requests_json(), "application/json");
  });
  server.Post("/invoke/(.*)", with_capped_body(deadlines, [&impl](const httplib::Request& req,
                                                                  httplib::Response& res) {
                impl.invoke(req, res);
              }));
  server.Post("/dialog-answers", with_capped_body(deadlines, [&impl](const httplib::Request& req,
                                                                     httplib::Response& res) {
                impl.dialog_answers(req, res);
              }));
  server.Post(
      "/dialog/(open|save|message)",
      with_capped_body(deadlines, [&impl](const httplib::Request& req, httplib::Response& res) {
        impl.dialog(req, res);
      }));
  // Browsers ask for a tab icon on their own; the page has none, and a 404 would show as a
  // console error in every end-to-end run.
  server.Get("/favicon.ico",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.Get(".*",
             [&impl](const httplib::Request& req, httplib::Response& res) { impl.page(req, res); });
  server.Post(".*", drop_unrouted_body(deadlines));
  server.Put(".*", drop_unrouted_body(deadlines));
  server.Patch(".*", drop_unrouted_body(deadlines));
  server.Delete(".*", drop_unrouted_body(deadlines));

  int& listener = impl.listener;
  server.set_socket_options([&listener](socket_t sock) {
    httplib::default_socket_options(sock);
    listener = sock;
  });
  if (impl.options.port == 0) {
    impl.port = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", impl.options.port)) {
    impl.port = impl.options.port;
  }
  server.set_socket_options(httplib::default_socket_options);
  if (impl.port <= 0) {
    impl.port = -1;
    return fail("cannot listen on 127.0.0.1 port " + std::to_string(impl.options.port));
  }
  // Listening again on a listening socket only sets its backlog.
  if (listener >= 0) ::listen(listener, kListenBacklog);
  return {};
}

void TestHost::serve() {
  Impl& impl = *impl_;
  impl.serving = true;
  if (impl.port > 0 && !impl.stopping) impl.server.listen_after_bind();
  impl.served = true;
}

void TestHost::stop() {
  Impl& impl = *impl_;
  impl.stopping = true;
  impl.hub.close_all();
  if (impl.serving) {
    // The server's own stop does nothing until its accept loop runs.
    while (!impl.server.is_running() && !impl.served) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  impl.server.stop();
}

int TestHost::port() const { return impl_->port; }

std::string TestHost::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

const std::string& TestHost::key() const { return impl_->key; }

core::EventSink& TestHost::events() { return impl_->hub; }

core::Dispatcher& TestHost::dispatcher() { return impl_->dispatcher; }

}  // namespace tarravel::shell
