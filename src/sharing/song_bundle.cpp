/*
 * Turns a song into the bytes of one bundle. bundle_extension names a single file by the kind its
 * first bytes show. zip_song_folder packs a folder into a zip inside a libzip memory source, then
 * copies the finished archive out into a string.
 */
#include "sharing/song_bundle.h"

#include <zip.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "acquisition/archive/zip_error.h"
#include "core/file_kind.h"
#include "sharing/bundle_files.h"
#include "sharing/zip_writer.h"

namespace tarravel::sharing {

namespace fs = std::filesystem;

std::string_view bundle_extension(std::string_view head) {
  // Any kind other than the three listed maps to "bin".
  switch (core::file_kind(head)) {
    case core::FileKind::Sng:
      return "sng";
    case core::FileKind::Zip:
      return "zip";
    case core::FileKind::Con:
      return "con";
    default:
      return "bin";
  }
}

Result<std::string> zip_song_folder(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> files;
  walk_folder(folder, "", files);
  for (auto& entry : files) {
    // Backslashes become "/", so entry names use the zip separator on every platform.
    for (auto& c : entry.first) {
      if (c == '\\') c = '/';
    }
  }
  // An empty folder gives the fixed kEmptyArchive bytes without touching libzip.
  if (files.empty()) {
    return std::string(kEmptyArchive);
  }

  archive::ZipError ze;
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, ze.get());
  if (buffer == nullptr) return fail(ze.text());
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, ze.get());
  // Here the archive never took the buffer, so the buffer is freed by hand.
  if (archive == nullptr) {
    std::string why = ze.text();
    zip_source_free(buffer);
    return fail(why);
  }
  // The extra reference keeps the buffer alive after the archive lets go of it, so its bytes can
  // still be read below; `hold` drops that reference on every return.
  zip_source_keep(buffer);
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> hold(buffer, &zip_source_free);

  std::vector<PlannedEntry> entries;
  std::set<std::string> names;
  for (auto& [name, path] : files) {
    // Two disk names can map to one entry name ("a\b" beside "a/b"); the first one wins.
    if (!names.insert(name).second) continue;
    entries.push_back({name, [p = path] { return read_whole_file(p); }});
  }
  PackageEntryFailure failure;
  if (auto written = write_entries(archive, entries, failure); !written) {
    return fail(written.error());
  }

  zip_stat_t st;
  // The buffer's size is the finished archive's length. Opening, reading and closing the source
  // copies it out whole.
  if (zip_source_stat(buffer, &st) < 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
      zip_source_open(buffer) < 0) {
    return fail(zip_error_strerror(zip_source_error(buffer)));
  }
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t got = zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  // A failed or short read fails rather than returning a cut-off archive.
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
    return fail(zip_error_strerror(zip_source_error(buffer)));
  }
  return bytes;
}

}  // namespace tarravel::sharing
