#pragma once
// The window program's shell: GTK 3 window `main` with a WebKit web view showing the embedded
// page on the tarravel:// scheme, the bridge (calls and dialogs as POSTs to the scheme, events
// pushed into the page), native dialogs, and the invoke key checked on every call. GTK and
// WebKit stay inside this folder's sources.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/dispatcher.h"
#include "core/event_sink.h"
#include "shell/app_context.h"

namespace tarravel::shell::gtk {

class GtkShell {
 public:
  // The key is written into the page's bridge script; calls without it are refused.
  explicit GtkShell(std::string invoke_key);
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Events from any thread; they reach the page through the GTK main loop.
  core::EventSink& events();

  // Called once on the main thread after the window exists, before any call is dispatched.
  void set_setup(std::function<Status()> setup);
  // Handles one call on the main thread; false for an unknown command name.
  void set_dispatch(std::function<bool(core::CommandCall)> dispatch);

  // Connects to the display, registers the program on the session bus (so that a later start
  // brings this window forward) and prepares the web context; `web_data_dir` holds the web
  // view's storage (none: the web view's defaults). Fails with the reason.
  Status build(const AppContext& context, std::optional<std::filesystem::path> web_data_dir);

  // Creates the window, runs the setup hook, loads the page and runs the event loop until the
  // window is closed. Fails with "Failed to setup app: {}" when the hook fails.
  Status run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// For a start that found its data folder in use: asks the running copy, through the session
// bus, to bring its window forward, and answers the exit status, 0. When no copy answers there
// (no session bus, or the copy runs in another session), writes "Tarravel is already running"
// to the error stream, shows it in a message box when there is a display, and answers 1 once
// the box is closed. Writes no file either way.
int hand_over_to_running_copy();

}  // namespace tarravel::shell::gtk
