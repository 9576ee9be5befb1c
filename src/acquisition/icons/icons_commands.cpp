/*
 * Registers the "get_source_icon" command, which looks up the "icon" argument in the state's icon
 * folder and the built-in manifest, and answers with the icon as JSON or null.
 */
#include "acquisition/icons/icons_commands.h"

#include "acquisition/icons/source_icon.h"

namespace tarravel::acquisition {

void register_icon_commands(core::Dispatcher& dispatcher) {
  dispatcher.register_body(
      "get_source_icon",
      [](core::CommandContext& ctx, const core::Args& args) -> Result<std::string> {
        return source_icon_json(get_source_icon(args.text("icon"), source_icons_dir(ctx.state),
                                                builtin_icon_manifest(), ctx.services));
      });
}

}  // namespace tarravel::acquisition
