#include "sharing/setlist_import.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace tarravel::sharing {

namespace fs = std::filesystem;

namespace {

// A package carries whole songs, so it may be large, but it is held in memory whole.
constexpr std::uint64_t kPackageLimit = std::uint64_t{8} << 30;

Result<std::string> read_package(const fs::path& path) {
  auto bytes = core::read_regular_file(path, kPackageLimit);
  if (!bytes) return fail("Cannot read file: " + core::errno_text(bytes.error()));
  return std::move(*bytes);
}

const core::Song* choose_song(const std::vector<core::Song>& installed, const std::string& hash) {
  if (installed.empty()) return nullptr;
  if (!hash.empty()) {
    for (const auto& song : installed) {
      if (song.hash == hash) return &song;
    }
  }
  return &installed.front();
}

}  // namespace

std::string serialize_import_result(const ImportResult& result) {
  std::string text;
  core::json::Emitter out(text);
  out.begin_object();
  out.field("setlist");
  out.raw(core::serialize_setlist(result.setlist));
  out.field("missing");
  out.u64(result.missing);
  out.end_object();
  return text;
}

std::vector<core::Song> fetch_shared_song(const ShareSong& song, std::string_view package,
                                          SongSources& sources, const fs::path& dest) {
  std::optional<std::string> bytes;
  if (!song.bundle.empty()) {
    bytes = read_zip_entry(package, song.bundle);
  } else if (!song.download_url.empty()) {
    bytes = sources.download(song);
  }
  if (!bytes) return {};
  auto installed = sources.install(*bytes, song.file_name, dest);
  if (!installed) return {};
  return std::move(*installed);
}

std::string imported_setlist_id(std::string_view name, std::chrono::system_clock::time_point now) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  if (since < 0) since = 0;
  return core::md5_hex(std::string(name) + "-" + std::to_string(since));
}

Result<ImportResult> import_setlist(core::AppState& state, std::string_view src,
                                    std::string_view dest_dir,
                                    const std::function<Result<SongSources>()>& make_sources) {
  auto package = read_package(core::path_from_utf8(src));
  if (!package) return fail(package.error());
  auto manifest_text = read_zip_entry(*package, kManifestName);
  if (!manifest_text) return fail("Not a valid .setlistx file");
  auto manifest = read_share_setlist(*manifest_text);
  if (!manifest) return fail("Bad setlist.json: " + manifest.error());

  fs::path dest = core::path_from_utf8(dest_dir);
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail("Cannot write to folder: " + core::os_error_text(ec));

  auto sources = make_sources();
  if (!sources) return fail(sources.error());

  std::vector<core::Song> kept;
  std::vector<core::DownloadRecord> records;
  std::vector<std::string> song_ids;
  std::uint64_t missing = 0;
  for (const auto& share : manifest->songs) {
    auto installed = fetch_shared_song(share, *package, *sources, dest);
    const core::Song* chosen = choose_song(installed, share.hash);
    if (chosen == nullptr) {
      ++missing;
      continue;
    }
    if (std::find(song_ids.begin(), song_ids.end(), chosen->id) == song_ids.end()) {
      song_ids.push_back(chosen->id);
    }
    if (!share.download_url.empty()) {
      records.push_back({"", chosen->path, share.download_url, share.source, share.file_name});
    }
    kept.push_back(*chosen);
  }
  // The package can be large; it is not needed for the stores.
  package->clear();
  package->shrink_to_fit();

  if (auto added = core::add_installed_songs(state, kept, records); !added) {
    return fail(added.error());
  }

  ImportResult result;
  result.setlist.id = imported_setlist_id(manifest->name, std::chrono::system_clock::now());
  result.setlist.name = manifest->name;
  result.setlist.song_ids = std::move(song_ids);
  result.missing = missing;
  state.saved_setlists.with(
      [&](std::vector<core::Setlist>& setlists) { setlists.push_back(result.setlist); });
  if (auto saved = core::save_setlists_file(state); !saved) return fail(saved.error());
  return result;
}

}  // namespace tarravel::sharing
