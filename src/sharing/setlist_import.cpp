/*
 * Imports a shared setlist package: it opens the zip, checks and parses its manifest, creates the
 * download folder, then for each manifest song unpacks its bundle entry or downloads its link and
 * installs the result through SongSources. One UnpackBudget spans the whole package,
 * InstalledBundles keeps each bundle's result so repeated mentions reuse it, and written gathers
 * every installed path so a refusal for too many entries can remove them all. A progress event
 * follows each song; the chosen songs then go into the library and a new setlist with a fresh id
 * is saved.
 */
#include "sharing/setlist_import.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "acquisition/install.h"
#include "acquisition/names.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace tarravel::sharing {

namespace fs = std::filesystem;

namespace {

// Streams the bundle entry into a partial file of `dest`; its bytes count against the budget.
std::optional<fs::path> unpack_bundle(const ZipArchiveFile& package, const ShareSong& song,
                                      const fs::path& dest, archive::UnpackBudget& budget) {
  auto size = package.entry_size(song.bundle);
  // An unknown size or one the budget refuses skips the entry before any file is claimed.
  if (!size || !budget.fits(*size)) return std::nullopt;
  // Names come from partial_file_name for the n that reserve_unique_file offers.
  auto claimed = core::reserve_unique_file(
      [&](unsigned long long n) { return partial_file_name(dest, song, n); });
  if (!claimed) return std::nullopt;
  Status copied = package.stream(song.bundle, [&](std::string_view chunk) -> Status {
    // Each chunk is charged as it streams, so data larger than the declared size is still stopped.
    if (!budget.take(chunk.size())) return fail(budget.text());
    if (auto wrote = core::write_all(claimed->file.get(), chunk); !wrote) {
      return fail(core::os_error_text(wrote.error()));
    }
    return {};
  });
  if (copied) {
    // Closing can still report a write error, which counts as a failed copy.
    if (int error = claimed->file.close(); error != 0) copied = fail(core::os_error_text(error));
  }
  if (!copied) {
    ::unlink(claimed->path.c_str());
    return std::nullopt;
  }
  return std::move(claimed->path);
}

void emit_progress(core::EventSink& events, std::uint64_t done, std::uint64_t total) {
  core::emit_event(events, "import-progress", import_progress_json(done, total));
}

// Prefers the installed song whose hash equals the manifest's; with no hash or no match the first
// installed song stands in, so a bundle of several songs still yields one.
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
  out.field("songs");
  out.raw(core::serialize_song_list(result.songs));
  out.end_object();
  return text;
}

fs::path partial_file_name(const fs::path& dest, const ShareSong& song, unsigned long long n) {
  const fs::path first =
      dest / core::path_from_utf8(acquisition::sanitize_name(song.file_name) + ".part");
  // n = 1 is dest/<sanitized name>.part; a higher n asks numbered_sibling for a variant of that
  // name.
  return n == 1 ? first : acquisition::numbered_sibling(first, n);
}

std::vector<core::Song> fetch_shared_song(const ShareSong& song, const ZipArchiveFile& package,
                                          SongSources& sources, const fs::path& dest,
                                          archive::UnpackBudget& budget, InstalledBundles& bundles,
                                          std::vector<fs::path>& written) {
  auto install = [&](const fs::path& file, archive::UnpackBudget* within) {
    auto installed = sources.install(file, song.file_name, dest, within, written);
    if (!installed) return std::vector<core::Song>{};
    // Both a single file and a folder are recorded when set, so a later refusal can delete them;
    // downloads are installed with no budget.
    for (const fs::path* made : {&installed->single_file, &installed->folder}) {
      if (!made->empty()) written.push_back(*made);
    }
    return std::move(installed->songs);
  };
  if (!song.bundle.empty()) {
    // Each bundle is installed once, however often the manifest names it: a package must not
    // write one bundle's worth per mention.
    if (auto known = bundles.find(song.bundle); known != bundles.end()) return known->second;
    auto file = unpack_bundle(package, song, dest, budget);
    auto songs = file ? install(*file, &budget) : std::vector<core::Song>{};
    // An empty result is cached too, so a bundle that failed is not unpacked again for later
    // mentions.
    bundles.emplace(song.bundle, songs);
    return songs;
  }
  // A song with neither a bundle nor a link installs nothing and counts as missing.
  if (song.download_url.empty()) return {};
  auto file = sources.download(song, dest);
  if (!file) return {};
  return install(*file, nullptr);
}

std::string import_progress_json(std::uint64_t done, std::uint64_t total) {
  std::string text;
  core::json::Emitter out(text);
  out.begin_object();
  out.field("done");
  out.u64(done);
  out.field("total");
  out.u64(total);
  out.end_object();
  return text;
}

std::string imported_setlist_id(std::string_view name, std::chrono::system_clock::time_point now) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // Times before the epoch clamp to 0; a name "Gig" at 42 ns hashes "Gig-42".
  if (since < 0) since = 0;
  return core::md5_hex(std::string(name) + "-" + std::to_string(since));
}

Result<ImportResult> import_setlist(core::AppState& state, core::EventSink& events,
                                    std::string_view src, std::string_view dest_dir,
                                    const std::function<Result<SongSources>()>& make_sources) {
  auto dest_folder = acquisition::download_folder(dest_dir);
  if (!dest_folder) return fail(dest_folder.error());
  auto package = ZipArchiveFile::open(core::path_from_utf8(src));
  if (!package) return fail("Cannot read file: " + core::os_error_text(package.error()));
  // The outer error is the system's error on opening; an empty inner value means the file is no
  // zip.
  if (!*package) return fail("Not a valid .setlistx file");
  const ZipArchiveFile& zip = **package;
  auto manifest_size = zip.entry_size(kManifestName);
  if (!manifest_size) return fail("Not a valid .setlistx file");
  // Checked before reading, so an oversized manifest is refused without loading it.
  if (*manifest_size > kMaxManifestBytes) return fail("Bad setlist.json: " + manifest_too_large());
  auto manifest_text = zip.read(kManifestName, kMaxManifestBytes);
  if (!manifest_text) return fail("Not a valid .setlistx file");
  auto manifest = read_share_setlist(*manifest_text);
  if (!manifest) return fail("Bad setlist.json: " + manifest.error());
  // The text is freed once parsed, before the long install loop.
  manifest_text.reset();

  // Made only once the package passed its checks: a bad package changes nothing on disk.
  dest_folder = acquisition::create_download_folder(state.app_settings.copy(), dest_dir,
                                                    acquisition::FolderWording::Folder);
  if (!dest_folder) return fail(dest_folder.error());
  const fs::path& dest = *dest_folder;

  auto sources = make_sources();
  if (!sources) return fail(sources.error());

  // What the whole import may unpack from the package, bytes and entries, as if it were one
  // archive.
  archive::UnpackBudget budget = archive::UnpackBudget::for_archive(zip.size());
  InstalledBundles bundles;
  const std::uint64_t total = manifest->songs.size();
  emit_progress(events, 0, total);
  std::vector<core::Song> kept;
  std::vector<fs::path> written;
  std::vector<core::DownloadRecord> records;
  std::vector<std::string> song_ids;
  std::uint64_t missing = 0;
  std::uint64_t done = 0;
  for (const auto& share : manifest->songs) {
    auto installed = fetch_shared_song(share, zip, *sources, dest, budget, bundles, written);
    // Counts every manifest entry, missing ones too, so done ends at total.
    emit_progress(events, ++done, total);
    // Past the entry bound the package is refused whole: a few KB of headers per bundle can
    // name a million files in all. What the earlier songs wrote goes too, and so do the
    // archives that failed installs kept.
    if (budget.refused_for_entries()) {
      std::error_code ignored;
      // Errors are ignored so that every recorded path still gets its removal.
      for (const auto& made : written) fs::remove_all(made, ignored);
      return fail(budget.text());
    }
    const core::Song* chosen = choose_song(installed, share.hash);
    if (chosen == nullptr) {
      ++missing;
      continue;
    }
    // Setlist ids stay unique in first-seen order, while kept still gets every occurrence.
    if (std::find(song_ids.begin(), song_ids.end(), chosen->id) == song_ids.end()) {
      song_ids.push_back(chosen->id);
    }
    if (!share.download_url.empty()) {
      // Only songs fetched from a link get a download record.
      records.push_back({"", chosen->path, share.download_url, share.source, share.file_name});
    }
    kept.push_back(*chosen);
  }
  if (auto added = core::add_installed_songs(state, kept, records); !added) {
    return fail(added.error());
  }

  ImportResult result;
  result.songs = core::last_of_each_song(kept, core::SongMatch::by_id);
  result.setlist.id = imported_setlist_id(manifest->name, std::chrono::system_clock::now());
  result.setlist.name = manifest->name;
  result.setlist.song_ids = std::move(song_ids);
  result.missing = missing;
  // The setlist is added in memory before the file is saved, so a failed save returns an error
  // with the setlist already in the list.
  state.saved_setlists.with(
      [&](std::vector<core::Setlist>& setlists) { setlists.push_back(result.setlist); });
  if (auto saved = core::save_setlists_file(state); !saved) return fail(saved.error());
  return result;
}

}  // namespace tarravel::sharing
