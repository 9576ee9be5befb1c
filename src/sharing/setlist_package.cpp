/*
 * Builds a share package from a setlist. Each song id is looked up in the library. A song with a
 * download record that has a URL is listed as a link; any other song becomes a planned bundle
 * entry, read only when the package is written. The planned entries, with the manifest added last,
 * go through write_package_file into a FileReplacement's temporary file, and only commit puts that
 * file at `dest`. Ids with no library song are skipped. Bundle numbers follow setlist positions,
 * so they can have gaps.
 */
#include "sharing/setlist_package.h"

#include <optional>
#include <string>
#include <system_error>

#include "core/file_kind.h"
#include "core/files.h"
#include "core/text.h"
#include "sharing/bundle_files.h"
#include "sharing/zip_writer.h"

namespace tarravel::sharing {

namespace fs = std::filesystem;

namespace {

// Walks up while the path ends in a separator, so "songs/Foo/" gives "Foo". A last part that is
// empty, "." or "..", as for "/", falls back to "song".
std::string file_name_of(const fs::path& path) {
  fs::path p = path;
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  auto last = p.filename();
  if (last.empty() || last == "." || last == "..") return "song";
  return core::path_to_utf8(last);
}

}  // namespace

Status export_setlist_package(const core::Setlist& setlist, const std::vector<core::Song>& songs,
                              const std::vector<core::DownloadRecord>& downloads,
                              const fs::path& dest) {
  // Written beside `dest` and renamed over it once whole, so a failure leaves the player's
  // earlier file as it was. Only a regular file is replaced: a named pipe there would hold the
  // export for ever.
  core::FileReplacement out;
  if (int error = out.open(dest); error != 0) {
    return fail("Cannot create file: " + core::os_error_text(error));
  }

  ShareSetlist manifest;
  manifest.name = setlist.name;
  std::vector<PlannedEntry> entries;

  // `n` is the position in the setlist, not among packaged songs. A setlist whose second id is
  // linked has no "songs/1.*" entry.
  for (std::size_t n = 0; n < setlist.song_ids.size(); ++n) {
    const std::string& id = setlist.song_ids[n];
    const core::Song* song = nullptr;
    // A plain linear search; the first library song with the id is used.
    for (const auto& candidate : songs) {
      if (candidate.id == id) {
        song = &candidate;
        break;
      }
    }
    // An id with no library song leaves no trace in the manifest.
    if (song == nullptr) continue;

    // Only the descriptive fields and the hash are set here. Download URL, source, file name and
    // bundle start empty and are filled below by one of the two branches.
    ShareSong share{song->name, song->artist, song->album, song->charter, song->hash, {},
                    {},         {},           {}};
    const core::DownloadRecord* record = nullptr;
    // A record counts only when its path is the song's path and its URL is not empty. The song is
    // then linked and carries no bundle.
    for (const auto& candidate : downloads) {
      if (candidate.path == song->path && !candidate.url.empty()) {
        record = &candidate;
        break;
      }
    }
    if (record != nullptr) {
      share.download_url = record->url;
      share.source = record->source;
      share.file_name = record->file_name;
      manifest.songs.push_back(std::move(share));
      continue;
    }

    fs::path path = core::path_from_utf8(song->path);
    share.file_name = file_name_of(path);
    std::error_code ec;
    // The error code is dropped: a path that cannot be stat'ed is neither a directory nor a
    // regular file, so it ends in "Song file not found".
    auto status = fs::status(path, ec);
    std::optional<std::string> stop;
    if (fs::is_directory(status)) {
      share.bundle = "songs/" + std::to_string(n) + ".zip";
      // The lambdas capture the path by value and run only when write_package_file reaches the
      // entry, so the folder is zipped at write time, not here.
      entries.push_back({share.bundle, [path] { return zip_song_folder(path); },
                         [path] { return folder_bytes(path); }});
    } else if (fs::is_regular_file(status)) {
      // The first bytes choose the extension through bundle_extension. A failed read stops the
      // export with its error.
      auto head = read_file_head(path, core::kFileKindHeadSize);
      if (head) {
        share.bundle = "songs/" + std::to_string(n) + "." + std::string(bundle_extension(*head));
        entries.push_back({share.bundle, [path] { return read_whole_file(path); },
                           [path] { return file_bytes(path); }});
      } else {
        stop = head.error();
      }
    } else {
      stop = "Song file not found: " + song->path;
    }
    if (stop) {
      // The bundles before this song are written first, so an earlier bundle that cannot be
      // read is the failure reported, as if each song were bundled in turn.
      if (entries.empty()) return fail(*stop);
      PackageEntryFailure failure;
      auto written = write_package_file(out.temporary(), entries, failure);
      // Even when the earlier bundles are written, the song's own failure is returned. commit is
      // never reached, so `dest` is not replaced.
      return written ? fail(*stop) : written;
    }
    manifest.songs.push_back(std::move(share));
  }

  std::string manifest_text = write_share_setlist(manifest);
  // The manifest is appended after every bundle, keeping it the last entry; the lambda holds its
  // own copy of the text.
  entries.push_back(
      {std::string(kManifestName), [manifest_text] { return Result<std::string>(manifest_text); }});
  PackageEntryFailure failure;
  if (auto written = write_package_file(out.temporary(), entries, failure); !written) {
    return written;
  }
  // Only here does the finished package take `dest`'s place.
  if (int error = out.commit(); error != 0) {
    return fail("Cannot write file: " + core::os_error_text(error));
  }
  return {};
}

}  // namespace tarravel::sharing
