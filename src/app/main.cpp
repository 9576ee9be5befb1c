// The program: start-up, the window's event loop, and shutdown when the window closes.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/data_folder_lock.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "core/service_config.h"
#include "platform/platform.h"
#include "shell/app_context.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"

namespace {

using namespace tarravel;

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kContextFailed = 101;

[[noreturn]] void fatal(const std::string& text, int status) {
  std::cerr << text << std::endl;
  std::fflush(nullptr);
  _exit(status);
}

// Builds the application context on a helper thread with an 8 MiB stack and waits for it. The
// thread makes the stack size the start-up order names independent of the main thread's (which
// `ulimit -s` sets, possibly lower); building the context needs little stack today, so the
// thread and its two fatal texts can go once the start-up order no longer asks for it.
shell::AppContext build_context_on_big_stack() {
  struct Job {
    std::optional<shell::AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0) {
    fatal("unable to create thread with 8MiB stack", kContextFailed);
  }
  auto body = [](void* data) -> void* {
    auto* j = static_cast<Job*>(data);
    auto context = shell::build_app_context();
    if (!context)
      fatal("failed to build the application context: " + context.error(), kContextFailed);
    j->context = std::move(*context);
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) {
    fatal("unable to create thread with 8MiB stack", kContextFailed);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

int run_application() {
  // The platform is asked for the two data folders once; the state and the web view use these.
  const Result<std::filesystem::path> roaming = platform::roaming_data_dir();
  const Result<std::filesystem::path> local = platform::local_data_dir();
  // One copy per set of stores and per local data folder, and a second start changes nothing:
  // it ends before any file is read or written. Held until the process ends.
  std::vector<std::filesystem::path> folders;
  if (roaming) folders.push_back(*roaming / core::kAppIdentifier);
  if (local) folders.push_back(*local / core::kAppIdentifier);
  const auto lock = core::DataFolderLock::take(folders);
  if (lock.state() == core::DataFolderLock::State::InUse) {
    std::fflush(nullptr);
    _exit(shell::gtk::hand_over_to_running_copy());
  }
  // A folder that cannot be locked keeps nobody from working.
  if (lock.state() == core::DataFolderLock::State::Unavailable) {
    std::cerr << lock.reason() << std::endl;
  }

  shell::gtk::GtkShell shell(shell::make_invoke_key());

  core::Runtime runtime;
  core::Dispatcher dispatcher(runtime, shell.events(), core::ServiceConfig{});
  app::register_all_commands(dispatcher);
  shell.set_setup(
      [&dispatcher, &roaming, &local] { return app::setup_app(dispatcher, roaming, local); });
  shell.set_dispatch([&dispatcher](core::CommandCall call) {
    return dispatcher.dispatch_command(std::move(call));
  });

  shell::AppContext context = build_context_on_big_stack();

  // The web view keeps its storage (the page's theme) under the local data folder.
  std::optional<std::filesystem::path> web_data;
  if (local) web_data = *local / core::kAppIdentifier / "webview";
  if (auto built = shell.build(context, web_data); !built) {
    fatal("error while running tarravel: " + built.error(), 1);
  }
  if (auto ran = shell.run(); !ran) fatal(ran.error(), 1);

  // Running tasks (downloads, scans) are not awaited: they end with the process.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

int main() { return run_application(); }
