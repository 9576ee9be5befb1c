/*
 * Binds the two sharing command bodies to the dispatcher. Each reads its text arguments, runs the
 * export or import, and returns either the command's JSON reply or the failure text.
 */
#include "sharing/sharing_commands.h"

#include "sharing/setlist_export.h"
#include "sharing/setlist_import.h"

namespace tarravel::sharing {

void register_sharing_commands(core::Dispatcher& dispatcher) {
  dispatcher.register_body(
      "export_setlist",
      [](core::CommandContext& ctx, const core::Args& args) -> Result<std::string> {
        // A successful export has nothing to report, so the reply is JSON null.
        auto done = export_setlist(*ctx.state, args.text("setlistId"), args.text("dest"),
                                   args.text("format"));
        if (!done) return fail(done.error());
        return std::string("null");
      });
  dispatcher.register_body(
      "import_setlist",
      [](core::CommandContext& ctx, const core::Args& args) -> Result<std::string> {
        // The import also gets the context's event sink and service config, for its progress
        // events and its network song sources.
        auto imported = import_setlist(*ctx.state, ctx.events, ctx.services, args.text("src"),
                                       args.text("destDir"));
        if (!imported) return fail(imported.error());
        return serialize_import_result(*imported);
      });
}

}  // namespace tarravel::sharing
