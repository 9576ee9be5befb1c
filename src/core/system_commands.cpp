// The commands that reach outside the program: the trash, the file browser and web links.
#include <sys/stat.h>

#include <algorithm>

#include "core/dispatcher.h"
#include "core/text.h"
#include "platform/platform.h"

namespace tarravel::core {

namespace {

Result<std::string> delete_song(CommandContext& ctx, const Args& args) {
  AppState& state = *ctx.state;
  const std::string& path = args.text("path");
  if (auto trashed = platform::move_to_trash(path_from_utf8(path)); !trashed) {
    return fail("Could not delete: " + trashed.error());
  }
  // One part at a time, each saved before the next is locked. Deletes that run together share
  // each store's write: the batch's write holds every change made before it began.
  state.library_songs.with([&](std::vector<Song>& songs) {
    std::erase_if(songs, [&](const Song& s) { return s.path == path; });
  });
  if (auto saved = state.library_commits.commit([&] { return save_library_file(state); }); !saved) {
    return fail(std::move(saved.error()));
  }

  state.saved_setlists.with([&](std::vector<Setlist>& setlists) {
    for (auto& setlist : setlists) std::erase(setlist.song_ids, path);
  });
  if (auto saved = state.setlists_commits.commit([&] { return save_setlists_file(state); });
      !saved) {
    return fail(std::move(saved.error()));
  }

  state.download_history.with([&](std::vector<DownloadRecord>& records) {
    std::erase_if(records, [&](const DownloadRecord& r) { return r.path == path; });
  });
  if (auto saved = state.downloads_commits.commit([&] { return save_downloads_file(state); });
      !saved) {
    return fail(std::move(saved.error()));
  }
  return std::string("null");
}

Result<std::string> open_song_path(CommandContext&, const Args& args) {
  const std::string& path = args.text("path");
  std::string folder = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    auto parent = path_from_utf8(path).parent_path();
    if (!parent.empty()) folder = path_to_utf8(parent);
  }
  if (auto opened = platform::open_folder(folder); !opened) return fail(std::move(opened.error()));
  return std::string("null");
}

Result<std::string> open_url(CommandContext&, const Args& args) {
  const std::string& url = args.text("url");
  if (!url.starts_with("http://") && !url.starts_with("https://")) return fail("Invalid URL");
  if (auto opened = platform::open_link(url); !opened) return fail(std::move(opened.error()));
  return std::string("null");
}

}  // namespace

void register_system_commands(Dispatcher& dispatcher) {
  dispatcher.register_body("delete_song", delete_song);
  dispatcher.register_body("open_song_path", open_song_path);
  dispatcher.register_body("open_url", open_url);
}

}  // namespace tarravel::core
