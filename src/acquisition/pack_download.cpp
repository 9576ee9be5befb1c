/*
 * Downloads a setlist pack from a shared link and installs its songs into a folder.
 * download_setlist_pack picks a route from the lowercased link. Mega and unrecognised links are
 * handed back to be opened in a browser, while Google Drive files and folders, MediaFire and
 * direct archive links are fetched through one cookie-keeping HttpClient. Each body is held whole
 * in memory by download_pack_body under the size limit, which reports catalog-progress events as
 * it goes. install_pack_files writes and unpacks archives or passes other files to
 * install_downloaded_file, and the songs found then replace library entries with the same id
 * before the library file is saved.
 */
#include "acquisition/pack_download.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "acquisition/archive.h"
#include "acquisition/install.h"
#include "acquisition/link_resolver.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "library/scan.h"

namespace tarravel::acquisition {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMegaPatterns[] = {"mega.nz", "mega.co.nz"};
constexpr std::string_view kDrivePatterns[] = {"drive.google", "docs.google"};
constexpr std::string_view kMediafirePattern = "mediafire.com";
// Caps the id-like runs tried from one Drive folder page; each candidate costs a request, and runs
// past this count are dropped unseen.
constexpr std::size_t kMaxFolderCandidates = 120;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string optional_json(const std::optional<std::string>& text) {
  return text ? core::json::quote(*text) : std::string("null");
}

// A songs_added of 0 with the address set tells the caller to open the link itself, with an
// optional note.
PackDownloadResult open_in_browser(std::string_view url, std::optional<std::string> note = {}) {
  return PackDownloadResult{0, std::string(url), std::move(note)};
}

struct PackFile {
  std::string name;
  std::string bytes;
};

// Replaces a file of the archive's name; anything else there (a named pipe would hold the
// download for ever) is refused.
Status write_whole_file(const fs::path& file, std::string_view bytes) {
  auto opened = core::open_regular_for_writing(file);
  if (!opened) return fail(core::errno_text(opened.error()));
  std::FILE* out = opened->release();
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // errno is taken right after fwrite because fclose may overwrite it; a close failure is reported
  // only when the write itself went through.
  int error = errno;
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) return fail(core::errno_text(error));
  return {};
}

struct Installed {
  std::vector<core::Song> songs;
  std::optional<std::string> note;
};

Result<Installed> install_pack_files(const std::vector<PackFile>& files, std::string_view key,
                                     const fs::path& dest, std::string_view dest_text,
                                     core::EventSink& events) {
  // A single extracting event for the whole pack is sent before anything is written, when at least
  // one file is a zip or a known archive kind.
  bool any_archive = false;
  for (const auto& f : files) {
    if (has_zip_signature(f.bytes) || archive_kind(f.bytes)) any_archive = true;
  }
  if (any_archive) emit_catalog_progress(events, {std::string(key), 1, 1, true, true});

  Installed out;
  for (const auto& f : files) {
    // Empty and HTML bodies are skipped without a note.
    if (f.bytes.empty() || looks_like_html(f.bytes)) continue;
    std::optional<std::string> note;
    const auto kind = archive_kind(f.bytes);
    if (kind) {
      const std::string kind_text(*kind);
      const std::string stem = pack_archive_stem(f.name);
      const fs::path archive = dest / core::path_from_utf8(stem + "." + kind_text);
      if (auto written = write_whole_file(archive, f.bytes); !written) return fail(written.error());
      fs::path folder = dest / core::path_from_utf8(stem);
      std::error_code ec;
      // Any existing entry, a dangling symlink included since symlink_status is used, moves the
      // folder on to "stem (2)", "stem (3)" and so on.
      for (int n = 2; fs::exists(fs::symlink_status(folder, ec)); ++n) {
        folder = dest / core::path_from_utf8(stem + " (" + std::to_string(n) + ")");
      }
      if (auto unpacked = unpack_archive(archive, folder, kind_text); unpacked) {
        // The archive is deleted only after a successful unpack; on failure it stays in the folder
        // and the note names the error.
        fs::remove(archive, ec);
        auto songs = library::scan_folder(core::path_to_utf8(folder));
        if (songs.empty()) note = "Unpacked the " + kind_text + " pack but found no songs in it.";
        for (auto& s : songs) out.songs.push_back(std::move(s));
      } else {
        note = "Saved " + kind_text + " archive (could not extract it: " + unpacked.error() + ").";
      }
    } else {
      auto songs = install_downloaded_file(f.bytes, f.name, dest, dest_text);
      if (!songs) return fail(songs.error());
      for (auto& s : *songs) out.songs.push_back(std::move(s));
    }
    // Only the first note is kept, and an archive that fails to unpack does not stop the files
    // after it.
    if (note && !out.note) out.note = std::move(note);
  }
  return out;
}

// Walks a Drive folder page for file ids and keeps every candidate that yields a real file.
std::vector<PackFile> fetch_drive_folder(HttpClient& client, std::string_view name,
                                         std::string_view url, core::EventSink& events,
                                         std::uint64_t limit) {
  std::string folder_id;
  if (auto p = url.find("/folders/"); p != std::string_view::npos) {
    // 9 is the length of "/folders/"; the folder's own id is excluded from the candidates later.
    folder_id = take_drive_id_chars(url.substr(p + 9));
  }
  std::string page;
  if (auto response = client.get(std::string(url))) {
    // A failed request or read leaves the page empty, which yields no candidates and so an empty
    // result.
    page = response->read_text().value_or(std::string());
  }
  auto candidates = drive_folder_candidates(page, folder_id);
  if (candidates.size() > kMaxFolderCandidates) candidates.resize(kMaxFolderCandidates);

  std::vector<PackFile> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto response = fetch_google_drive_file(client, candidates[i]);
    if (!response || !response->is_success()) continue;
    auto body = download_pack_body(*response, name, events, limit);
    // Candidates that fail, answer outside 2xx, or come back empty or as HTML are dropped, and so
    // is one whose download errs or passes the size limit.
    if (!body || body->empty() || looks_like_html(*body)) continue;
    // Files are named after the pack and the candidate's 1-based position, so a third candidate
    // gives "<name> 3" and kept names can skip numbers.
    kept.push_back({std::string(name) + " " + std::to_string(i + 1), std::move(*body)});
  }
  return kept;
}

}  // namespace

// An absent optional becomes JSON null, so a browser result without a note ends in "note":null.
std::string pack_download_result_json(const PackDownloadResult& result) {
  return "{\"songsAdded\":" + std::to_string(result.songs_added) +
         ",\"openInBrowser\":" + optional_json(result.open_in_browser) +
         ",\"note\":" + optional_json(result.note) + "}";
}

std::string catalog_progress_json(const CatalogProgress& p) {
  return "{\"key\":" + core::json::quote(p.key) + ",\"received\":" + std::to_string(p.received) +
         ",\"total\":" + std::to_string(p.total) + ",\"done\":" + (p.done ? "true" : "false") +
         ",\"extracting\":" + (p.extracting ? "true" : "false") + "}";
}

void emit_catalog_progress(core::EventSink& events, const CatalogProgress& progress) {
  events.emit("catalog-progress", catalog_progress_json(progress));
}

Result<std::string> download_pack_body(HttpResponse& response, std::string_view key,
                                       core::EventSink& events, std::uint64_t limit) {
  // Without a Content-Length, each progress event reports a total of 0.
  const std::uint64_t total = response.content_length().value_or(0);
  std::string body;
  std::uint64_t received = 0;
  while (true) {
    auto chunk = response.next_chunk();
    if (!chunk) return fail("Download interrupted: " + chunk.error());
    if (chunk->empty()) break;
    received += chunk->size();
    // Checked before appending, so an oversized body never grows past the limit in memory.
    if (received > limit) return fail("This pack is too large to download.");
    body += *chunk;
    emit_catalog_progress(events, {std::string(key), received, total, false, false});
  }
  // The closing event reports received and total both equal to the body size, with done set.
  emit_catalog_progress(events, {std::string(key), body.size(), body.size(), true, false});
  return body;
}

std::string pack_archive_stem(std::string_view name) { return safe_name(name, "pack", 120); }

// Splits the page into maximal runs of letters, digits, '_' and '-' and keeps runs of 25 to 50
// characters in first-seen order, skipping the folder id and repeats. A 30-character run seen
// twice is listed once, while a 24-character run is never listed. The views in seen point into
// page, which outlives the loop.
std::vector<std::string> drive_folder_candidates(std::string_view page, std::string_view folder_id) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  std::size_t i = 0;
  while (i < page.size()) {
    if (!is_id_char(page[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < page.size() && is_id_char(page[end])) ++end;
    const auto run = page.substr(i, end - i);
    if (run.size() >= 25 && run.size() <= 50 && run != folder_id && seen.insert(run).second) {
      out.emplace_back(run);
    }
    i = end;
  }
  return out;
}

Result<PackDownloadResult> download_setlist_pack(core::AppState& state, core::EventSink& events,
                                                 const core::ServiceConfig& services,
                                                 std::string_view name, std::string_view url,
                                                 std::string_view dest_dir,
                                                 const PackDownloadOptions& options) {
  // The lowercased copy is used only for matching; the link as given is what gets fetched.
  const std::string lower = core::unicode_lower(url);
  for (auto pattern : kMegaPatterns) {
    if (contains(lower, pattern)) return open_in_browser(url);
  }

  const fs::path dest = core::path_from_utf8(dest_dir);
  std::error_code ec;
  // An existing folder is no error; ec is set only when creation fails.
  fs::create_directories(dest, ec);
  if (ec) return fail("Cannot write to folder: " + core::os_error_text(ec));

  // Cookies are on so that a host's page and the file it leads to share one session.
  auto client = HttpClient::create(services, true);
  if (!client) return fail(client.error());

  std::vector<PackFile> files;
  // Reads one response body under the size limit and records it under the pack name; it does not
  // look at the status.
  auto single = [&](Result<HttpResponse> response) -> Status {
    if (!response) return fail(response.error());
    auto body = download_pack_body(*response, name, events, options.size_limit);
    if (!body) return fail(body.error());
    files.push_back({std::string(name), std::move(*body)});
    return {};
  };

  if (contains(lower, kDrivePatterns[0]) || contains(lower, kDrivePatterns[1])) {
    if (contains(lower, "/folders/")) {
      files = fetch_drive_folder(*client, name, url, events, options.size_limit);
      // No usable file in the folder falls back to the browser, with a note saying why.
      if (files.empty()) {
        return open_in_browser(url, "Could not read this Google Drive folder automatically.");
      }
    } else {
      const auto id = drive_file_id(url);
      // A Drive link with no file id found goes to the browser without a note.
      if (!id) return open_in_browser(url);
      if (auto got = single(fetch_google_drive_file(*client, *id)); !got) return fail(got.error());
    }
  } else if (contains(lower, kMediafirePattern)) {
    if (auto got = single(resolve_mediafire_link(*client, url)); !got) return fail(got.error());
  } else if (is_direct_archive_link(lower)) {
    auto response = client->get(std::string(url));
    if (!response) return fail("Download failed: " + response.error());
    // For a direct link the status is checked here, before any of the body is read.
    if (!response->is_success()) {
      return fail("Download failed (HTTP " + status_text(response->status()) + ")");
    }
    if (auto got = single(std::move(response)); !got) return fail(got.error());
  } else {
    return open_in_browser(url);
  }

  // Every route that reaches this point has fetched at least one file into files.
  auto installed = install_pack_files(files, name, dest, dest_dir, events);
  if (!installed) return fail(installed.error());

  if (!installed->songs.empty()) {
    // Same outcome as replacing song by song, without a pass over the library per pack song:
    // drop every listed id once, then append each pack song unless a later one shares its id.
    const auto& songs = installed->songs;
    // last maps each id to the index of its final occurrence: ids A, B, A give A to 2 and B to 1,
    // so the library receives B and then the second A.
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < songs.size(); ++i) last[songs[i].id] = i;
    state.library_songs.with([&](std::vector<core::Song>& list) {
      std::erase_if(list, [&](const core::Song& s) { return last.count(s.id) > 0; });
      for (std::size_t i = 0; i < songs.size(); ++i) {
        if (last[songs[i].id] == i) list.push_back(songs[i]);
      }
    });
    // The library file is saved only when the pack added songs; a save failure fails the whole
    // download after the files are already installed.
    if (auto saved = core::save_library_file(state); !saved) return fail(saved.error());
  }
  // songs_added counts every installed song, including those that share an id and were not added
  // to the library.
  return PackDownloadResult{installed->songs.size(), std::nullopt, std::move(installed->note)};
}

}  // namespace tarravel::acquisition
