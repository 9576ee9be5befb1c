/*
 * Binds five command names to Chorus functions. Each body reads its arguments by name, calls one
 * function and answers with JSON text for the page. Search and download failures pass through as
 * the command's error. The icon and preview commands always answer, with null or with an empty
 * preview.
 */
#include "acquisition/chorus/chorus_commands.h"

#include "acquisition/chorus/chorus.h"
#include "core/json.h"
#include "library/media/preview.h"

namespace tarravel::acquisition {

void register_chorus_commands(core::Dispatcher& dispatcher) {
  dispatcher.register_body("search_chorus", [](core::CommandContext& ctx, const core::Args& args) {
    return search_chorus(ctx.services, args.text("query"), args.u32("page"),
                         args.optional_text("instrument"));
  });
  dispatcher.register_body(
      "download_chart",
      [](core::CommandContext& ctx, const core::Args& args) -> Result<std::string> {
        // The argument names are the page's camel-case keys; noVideo picks the chart variant
        // without video.
        ChartDownload request{args.text("md5"), args.text("filename"), args.text("destDir"),
                              args.boolean("noVideo")};
        auto song = download_chart(*ctx.state, ctx.events, ctx.services, request);
        if (!song) return fail(song.error());
        // The song record the download scanned and stored, serialized for the page.
        return core::serialize_song(*song);
      });
  // The page loads search results' album art from the same file host the downloads use.
  dispatcher.register_body("chorus_files_base", [](core::CommandContext& ctx, const core::Args&) {
    return Result<std::string>(core::json::quote(ctx.services.chorus_files));
  });
  dispatcher.register_body(
      "chorus_chart_source",
      [](core::CommandContext& ctx, const core::Args& args) -> Result<std::string> {
        auto icon = chorus_chart_source(ctx.services, args.text("md5"));
        // A missing icon is answered as JSON null rather than an error.
        return icon ? core::json::quote(*icon) : std::string("null");
      });
  dispatcher.register_body(
      "preview_chorus_chart",
      [](core::CommandContext& ctx, const core::Args& args) -> Result<std::string> {
        return library::preview_result_json(preview_chorus_chart(ctx.services, args.text("md5")));
      });
}

}  // namespace tarravel::acquisition
