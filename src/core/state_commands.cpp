// The commands that read or replace the stored state. Each holds one part's lock only while it
// copies or changes the part, never across a file write.
#include <sys/stat.h>

#include <algorithm>

#include "core/dispatcher.h"
#include "core/json.h"
#include "core/text.h"

namespace tarravel::core {

namespace {

// Changes the settings, saves them, and answers the settings after the change. A failed save
// answers its text; the change stays in memory.
template <class Change>
Result<std::string> change_settings(AppState& state, Change&& change) {
  state.app_settings.with([&](Settings& settings) { change(settings); });
  if (auto saved = save_settings_file(state); !saved) return fail(std::move(saved.error()));
  return serialize_settings(state.app_settings.copy());
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path_from_utf8(path).c_str(), &st) == 0;
}

}  // namespace

void register_state_commands(Dispatcher& dispatcher) {
  dispatcher.register_body("get_settings",
                           [](CommandContext& ctx, const Args&) -> Result<std::string> {
                             return serialize_settings(ctx.state->app_settings.copy());
                           });

  dispatcher.register_body("set_library_paths", [](CommandContext& ctx, const Args& args) {
    return change_settings(*ctx.state, [&](Settings& s) { s.library_paths = args.texts("paths"); });
  });

  dispatcher.register_body("set_download_path", [](CommandContext& ctx, const Args& args) {
    const std::string& path = args.text("path");
    return change_settings(*ctx.state, [&](Settings& s) {
      if (path.empty()) {
        s.download_path.reset();
      } else {
        s.download_path = path;
      }
    });
  });

  dispatcher.register_body("set_preview_volume", [](CommandContext& ctx, const Args& args) {
    float volume = args.f32("volume");
    // NaN cannot come from JSON; the comparisons still leave it out of the stored range.
    float clamped = volume > 1.0f ? 1.0f : volume >= 0.0f ? volume : 0.0f;
    return change_settings(*ctx.state, [&](Settings& s) { s.preview_volume = clamped; });
  });

  dispatcher.register_body("get_cached_songs",
                           [](CommandContext& ctx, const Args&) -> Result<std::string> {
                             return ctx.state->library_songs.read(serialize_song_list);
                           });

  dispatcher.register_body("get_setlists",
                           [](CommandContext& ctx, const Args&) -> Result<std::string> {
                             return ctx.state->saved_setlists.read(serialize_setlist_list);
                           });

  dispatcher.register_body("save_setlists",
                           [](CommandContext& ctx, const Args& args) -> Result<std::string> {
                             ctx.state->saved_setlists.replace(args.setlists("setlists"));
                             if (auto saved = save_setlists_file(*ctx.state); !saved) {
                               return fail(std::move(saved.error()));
                             }
                             return std::string("null");
                           });

  // Once per start: the page asks after its loads, and a reload of the page hears nothing.
  dispatcher.register_body("take_store_notices",
                           [](CommandContext& ctx, const Args&) -> Result<std::string> {
                             auto notices = ctx.state->store_notices.exchange({});
                             std::string answer;
                             json::Emitter out(answer);
                             out.begin_array();
                             for (const auto& notice : notices) out.str(notice);
                             out.end_array();
                             return answer;
                           });

  dispatcher.register_body(
      "get_downloaded_md5s", [](CommandContext& ctx, const Args&) -> Result<std::string> {
        std::string answer;
        json::Emitter out(answer);
        out.begin_array();
        bool dropped = false;
        // The existence checks run under the lock on purpose: a finishing download waits for this
        // pass instead of being dropped by a stale copy.
        ctx.state->download_history.with([&](std::vector<DownloadRecord>& records) {
          auto kept =
              std::stable_partition(records.begin(), records.end(),
                                    [](const DownloadRecord& r) { return path_exists(r.path); });
          dropped = kept != records.end();
          records.erase(kept, records.end());
          for (const auto& record : records) out.str(record.md5);
        });
        out.end_array();
        if (dropped) (void)save_downloads_file(*ctx.state);  // a failed write is not reported
        return answer;
      });

  // The given paths that name nothing on disk (a library folder or a song that went away), so
  // the page can say so instead of showing an empty folder or a silent preview.
  dispatcher.register_body("missing_paths",
                           [](CommandContext&, const Args& args) -> Result<std::string> {
                             std::string answer;
                             json::Emitter out(answer);
                             out.begin_array();
                             for (const auto& path : args.texts("paths")) {
                               if (!path_exists(path)) out.str(path);
                             }
                             out.end_array();
                             return answer;
                           });
}

}  // namespace tarravel::core
