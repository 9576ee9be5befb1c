#pragma once
// The fixed configuration the window program starts with: identity, the one window, what the
// page may ask of the shell, and the embedded page. Built once at start-up; never changed.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace tarravel::shell {

// The identifier is core::kAppIdentifier, the version the project's (CMakeLists.txt).
struct AppIdentity {
  std::string product_name = "Tarravel";
  std::string package_name = "tarravel";
};

struct WindowConfig {
  std::string label = "main";
  std::string title = "Tarravel";
  std::string page = "index.html";
  int width = 1320;  // logical pixels
  int height = 840;
  int min_width = 940;
  int min_height = 600;
  // Not maximised, not centred (the window manager places it), decorated, shown and focused at
  // start, no zoom keys: the GTK shell builds exactly that window.
  bool resizable = true;
};

// What the page in the one window may call besides the program's own commands: the default core
// set (events among them) and exactly three dialog operations. Remote origins get nothing.
struct Capability {
  std::vector<std::string> permissions{"core:default", "dialog:allow-message", "dialog:allow-open",
                                       "dialog:allow-save"};
};

struct AppContext {
  AppIdentity identity;
  WindowConfig window;
  Capability capability;
  std::span<const EmbeddedAsset> assets;
  std::span<const EmbeddedAsset> icons;
};

// Fails when the embedded page has no index.html or the window icon is missing.
Result<AppContext> build_app_context();

// Whether the capability grants the page the dialog operation `kind` ("open", "save", "message").
bool capability_allows_dialog(const Capability& capability, std::string_view kind);

}  // namespace tarravel::shell
