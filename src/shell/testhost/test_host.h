#pragma once
// The loopback test host: the program's back end and page behind HTTP on 127.0.0.1, for
// end-to-end tests. Routes:
//   GET  /, /index.html, /assets/...   the embedded page (the bridge script injected into it)
//   POST /invoke/<command>             X-Invoke-Key; 200 JSON answer, 400 JSON error string
//   GET  /events?key=<key>             server-sent events "event: <name>" / "data: <payload>"
//   POST /dialog-answers               X-Invoke-Key; JSON array of answers for the next dialogs
//   POST /dialog/<open|save|message>   X-Invoke-Key; the page's dialogs, answered from that queue
//   GET  /dialog-requests              X-Invoke-Key; the options of every dialog asked for so far
// A missing key is refused with 401, a wrong one with 403, before any body is read; a request
// whose Host is not 127.0.0.1:<port> or localhost:<port> with 421, whatever its route. Bodies
// beyond 64 MiB are refused with 413 on every route, a path without one included, and are never
// held whole beyond that. Each connection carries one request, whose head must arrive within
// TestHostOptions::head_timeout from when a worker takes the connection, and its body within
// body_timeout after the head.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "core/dispatcher.h"
#include "core/event_sink.h"
#include "core/service_config.h"

namespace tarravel::shell {

struct TestHostOptions {
  std::filesystem::path data_dir;        // stands in for the roaming data folder
  std::filesystem::path local_data_dir;  // stands in for the local data folder
  core::ServiceConfig services;
  int port = 0;  // 0 picks a free port
  // How long a connection may take to send its request head before it is cut off.
  std::chrono::milliseconds head_timeout{10000};
  // How long it may then take to send its body.
  std::chrono::milliseconds body_timeout{10000};
  // Fill the dispatcher with command bodies, and the setup hook run once before serving.
  std::function<void(core::Dispatcher&)> register_commands;
  std::function<Status(core::Dispatcher&, const Result<std::filesystem::path>& roaming,
                       const Result<std::filesystem::path>& local)>
      setup;
};

class TestHost {
 public:
  explicit TestHost(TestHostOptions options);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Takes the lock of both data folders (see core/data_folder_lock.h), runs the setup hook on
  // the host's main thread and binds 127.0.0.1; the failure text is the lock's reason when
  // another program holds it, "Failed to setup app: {}" or the bind failure. A lock that cannot
  // be taken only puts its reason on the error stream.
  Status start();
  // Serves until stop(); returns at once when start() did not succeed.
  void serve();
  void stop();

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  const std::string& key() const;
  core::EventSink& events();
  core::Dispatcher& dispatcher();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarravel::shell
