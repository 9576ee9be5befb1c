#include "library/library_commands.h"

#include <exception>

#include "library/media_commands.h"
#include "library/scan.h"

namespace tarravel::library {

namespace {

Result<std::string> scan_library_body(core::CommandContext& ctx, const core::Args&) {
  auto& state = *ctx.state;
  auto folders = state.app_settings.copy().library_paths;
  if (folders.empty()) return std::string("[]");
  std::vector<core::Song> songs;
  try {
    songs = scan_library_folders(folders, ctx.events);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return core::replace_library_and_save(state, std::move(songs));
}

}  // namespace

void register_library_commands(core::Dispatcher& dispatcher) {
  dispatcher.register_body("scan_library", scan_library_body);
  register_media_commands(dispatcher);
}

}  // namespace tarravel::library
