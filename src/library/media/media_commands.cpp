/*
 * Registers two dispatcher command bodies, get_album_art and get_preview_audio. Each reads its
 * arguments, calls the library lookup and returns the answer already serialized as JSON text.
 */
#include "library/media/media_commands.h"

#include <exception>

#include "core/json.h"
#include "core/text.h"
#include "library/media/album_art.h"
#include "library/media/preview.h"

namespace tarravel::library {

void register_media_commands(core::Dispatcher& dispatcher) {
  // Both only enrich a view: any failure, even an unexpected exception, answers the empty form.
  dispatcher.register_body(
      "get_album_art", [](core::CommandContext&, const core::Args& args) -> Result<std::string> {
        try {
          auto url =
              get_album_art(core::path_from_utf8(args.text("path")), args.optional_text("artPath"));
          // A found URL goes out as a quoted JSON string, and no art becomes the JSON literal
          // null.
          return url ? core::json::quote(*url) : std::string("null");
        } catch (const std::exception&) {
          return std::string("null");
        }
      });
  dispatcher.register_body(
      "get_preview_audio",
      [](core::CommandContext&, const core::Args& args) -> Result<std::string> {
        try {
          // previewStartMs is echoed back as the offset for folder and container previews, while a
          // package preview answers offset 0.
          return preview_result_json(build_preview_audio(core::path_from_utf8(args.text("path")),
                                                         args.u64("previewStartMs")));
        } catch (const std::exception&) {
          return preview_result_json({});
        }
      });
}

}  // namespace tarravel::library
