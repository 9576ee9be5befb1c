/*
 * Builds the start-up configuration from its defaults and refuses to start unless the embedded
 * page named by the window config and the 128-pixel window icon are both present.
 */
#include "shell/app_context.h"

#include <algorithm>

namespace tarravel::shell {

Result<AppContext> build_app_context() {
  AppContext context;
  context.assets = page_assets();
  context.icons = icon_assets();
  if (!find_asset(context.assets, "/" + context.window.page)) {
    return fail("the embedded page has no " + context.window.page);
  }
  if (!find_asset(context.icons, "/128x128.png")) return fail("the window icon is not embedded");
  return context;
}

bool capability_allows_dialog(const Capability& capability, std::string_view kind) {
  // An exact string match: "open" looks for "dialog:allow-open"; a kind that is not spelled the
  // same way in the list is refused.
  std::string permission = "dialog:allow-";
  permission += kind;
  return std::find(capability.permissions.begin(), capability.permissions.end(), permission) !=
         capability.permissions.end();
}

}  // namespace tarravel::shell
