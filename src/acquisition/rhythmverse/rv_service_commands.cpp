/*
 * Registers three command bodies that turn dispatcher arguments into RhythmVerse calls and answer
 * with JSON text. Search builds an RvSearchQuery, download builds an RvDownloadRequest, and
 * preview passes on only the download URL. Search and download return their failure messages
 * unchanged.
 */
#include "acquisition/rhythmverse/rv_service_commands.h"

#include "acquisition/rhythmverse/rv_download.h"
#include "acquisition/rhythmverse/rv_search.h"

namespace tarravel::acquisition {

void register_rhythmverse_commands(core::Dispatcher& dispatcher) {
  dispatcher.register_body(
      "search_rhythmverse",
      [](core::CommandContext& ctx, const core::Args& args) -> Result<std::string> {
        // Braced init is positional, so the order must match RvSearchQuery: query text, page, then
        // instrument, year and genre.
        RvSearchQuery query{args.text("query"), args.u32("page"), args.optional_text("instrument"),
                            args.optional_text("year"), args.optional_text("genre")};
        auto result = search_rhythmverse(ctx.services, query);
        if (!result) return fail(result.error());
        return rv_search_result_json(*result);
      });
  dispatcher.register_body(
      "download_rhythmverse",
      [](core::CommandContext& ctx, const core::Args& args) -> Result<std::string> {
        RvDownloadRequest request{args.text("fileId"), args.text("downloadUrl"),
                                  args.text("fileName"), args.text("destDir")};
        // Download works on the shared app state and event sink, and answers with its song list
        // serialized.
        auto songs = download_rhythmverse(*ctx.state, ctx.events, ctx.services, request);
        if (!songs) return fail(songs.error());
        return core::serialize_song_list(*songs);
      });
  dispatcher.register_body(
      "preview_rhythmverse",
      [](core::CommandContext& ctx, const core::Args& args) -> Result<std::string> {
        // The preview's outcome is not checked here; preview_result_json turns it into the answer.
        return library::preview_result_json(
            preview_rhythmverse(ctx.services, ctx.runtime, args.text("downloadUrl")));
      });
}

}  // namespace tarravel::acquisition
