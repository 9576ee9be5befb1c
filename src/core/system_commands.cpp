// The commands that reach outside the program: the trash, the file browser and web links.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/dispatcher.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/platform.h"

namespace tarravel::core {

namespace {

using PathSet = std::unordered_set<std::string_view>;

// "the library", "the library and the setlists", "the library, the setlists and ...".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// An absolute path without "." or "..": it names one place whatever the working folder or the
// links on the way, so it can be compared with the library's paths as text.
bool is_plain_absolute(std::string_view path) {
  if (!path.starts_with('/')) return false;
  const auto names = path_from_utf8(path);
  return std::none_of(names.begin(), names.end(), [](const std::filesystem::path& name) {
    return name == "." || name == "..";
  });
}

// Why `path` may not go to the trash, as the answer's text; nothing when it may. Only the path
// of a song the library holds may go, and only when that takes no other song or library folder
// with it.
std::optional<std::string> delete_refusal(const AppState& state, const std::string& path) {
  const std::string lead = "Could not delete: ";
  const std::string not_a_song = lead + path + " is not a song in the library";
  if (!is_plain_absolute(path)) return not_a_song;
  struct Found {
    bool song = false;
    std::string name;
    std::size_t others = 0;  // songs of other paths that would go with the folder
  };
  const Found found = state.library_songs.read([&](const std::vector<Song>& songs) {
    Found f;
    for (const auto& song : songs) {
      if (song.path == path) {
        if (!f.song) f.name = song.name;
        f.song = true;
      } else if (path_place(song.path, path) != PathPlace::apart) {
        ++f.others;
      }
    }
    return f;
  });
  if (!found.song) return not_a_song;
  const auto libraries = state.app_settings.read([](const Settings& s) { return s.library_paths; });
  for (const auto& folder : libraries) {
    const PathPlace place = path_place(folder, path);
    if (place == PathPlace::apart) continue;
    return lead + (place == PathPlace::same ? path : folder) +
           " is a library folder; remove it in Settings instead";
  }
  if (found.others == 0) return std::nullopt;
  std::string name = found.name;
  if (name.empty()) {
    for (const auto& part : path_from_utf8(path)) {
      if (!part.empty() && part != "/") name = path_to_utf8(part);
    }
  }
  return lead + "the folder of " + name + " also holds " + std::to_string(found.others) +
         (found.others == 1 ? " other song" : " other songs") + " of the library";
}

Result<std::string> delete_song(CommandContext& ctx, const Args& args) {
  const std::string& path = args.text("path");
  if (path.find('\0') != std::string::npos) {
    return fail("Could not delete: path contains a NUL character");
  }
  AppState& state = *ctx.state;
  if (auto refused = delete_refusal(state, path)) return fail(std::move(*refused));
  // A song already gone from the disk (and only that: any other failure to look is the trash's
  // to answer) is forgotten as a trashed one is.
  struct stat st {};
  const bool already_gone = ::lstat(path_from_utf8(path).c_str(), &st) != 0 && errno == ENOENT;
  if (!already_gone) {
    if (auto trashed = platform::move_to_trash(path_from_utf8(path)); !trashed) {
      return fail("Could not delete: " + trashed.error());
    }
  }
  // From here the song is gone from the disk, so it leaves every part in memory whatever a save
  // answers: the next save that succeeds writes its absence. Deletes that run together share
  // the change and the writes; each part is locked alone, and saved after all three changed.
  auto saved = state.deletes.commit(path, [&](const std::vector<std::string>& paths) -> Status {
    const PathSet gone(paths.begin(), paths.end());
    state.library_songs.with([&](std::vector<Song>& songs) {
      std::erase_if(songs, [&](const Song& s) { return gone.contains(s.path); });
    });
    state.saved_setlists.with([&](std::vector<Setlist>& setlists) {
      for (auto& setlist : setlists) {
        std::erase_if(setlist.song_ids, [&](const std::string& id) { return gone.contains(id); });
      }
    });
    state.download_history.with([&](std::vector<DownloadRecord>& records) {
      std::erase_if(records, [&](const DownloadRecord& r) { return gone.contains(r.path); });
    });
    std::vector<std::string> unsaved;
    std::string reason;
    auto check = [&](Status status, const char* store) {
      if (status) return;
      if (reason.empty()) reason = std::move(status.error());
      unsaved.emplace_back(store);
    };
    check(save_library_file(state), "the library");
    check(save_setlists_file(state), "the setlists");
    check(save_downloads_file(state), "the download history");
    if (unsaved.empty()) return {};
    return fail(listed(unsaved) + " could not be saved: " + reason);
  });
  if (!saved) {
    return fail((already_gone ? "Already gone from the disk, but " : "Moved to the trash, but ") +
                saved.error());
  }
  return std::string("null");
}

Result<std::string> open_song_path(CommandContext&, const Args& args) {
  const auto path = path_from_utf8(args.text("path"));
  auto folder = path;
  struct stat st {};
  // A song that went away would open the file browser on nothing, or somewhere else.
  if (::stat(path.c_str(), &st) != 0) return fail("Cannot open folder: " + os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) {
    auto parent = path.parent_path();
    if (!parent.empty()) folder = std::move(parent);
  }
  // The browser gets the folder's own bytes, not its text.
  if (auto opened = platform::open_folder(folder.native()); !opened) {
    return fail(std::move(opened.error()));
  }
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
