/*
 * Downloads a song pack from a link and installs its songs into the library. download_setlist_pack
 * sorts the link by host: MEGA and unknown pages are handed back to be opened in the browser,
 * while Google Drive files and folders, MediaFire pages and direct archive links are fetched with
 * one HTTP client. Each response is streamed by download_pack_body into a file in a newly created
 * destination folder, sending catalog-progress events as it goes. install_pack_files then unpacks
 * 7z and RAR archives into fresh sibling folders and hands every other file to
 * install_downloaded_path. The songs found are added to the app state and counted in a
 * PackDownloadResult, which pack_download_result_json serialises.
 */
#include "acquisition/packs/pack_download.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "acquisition/archive/archive.h"
#include "acquisition/hosts/link_resolver.h"
#include "acquisition/install.h"
#include "acquisition/names.h"
#include "acquisition/net/body_file.h"
#include "acquisition/net/status_text.h"
#include "core/file_kind.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "library/scan.h"

namespace tarravel::acquisition {

namespace fs = std::filesystem;

namespace {

// These are matched against the lower-cased URL, and a MEGA link never starts a download.
constexpr std::string_view kMegaPatterns[] = {"mega.nz", "mega.co.nz"};
constexpr std::string_view kDrivePatterns[] = {"drive.google", "docs.google"};
constexpr std::string_view kMediafirePattern = "mediafire.com";
// Each candidate costs one request, so a large folder page is cut to its first 120 ids in page
// order.
constexpr std::size_t kMaxFolderCandidates = 120;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A maximal run of these characters is one id candidate; any other byte ends the run.
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Zero songs, the link to open, and an optional note explaining why the link could not be
// downloaded.
PackDownloadResult open_in_browser(std::string_view url, std::optional<std::string> note = {}) {
  return PackDownloadResult{0, std::string(url), std::move(note)};
}

struct PackFile {
  std::string name;
  std::string stem;
  BodyFile body;  // on disk in the destination
};

// Deletes the bodies from index from onward, so downloads that were never processed do not stay
// behind after a failure.
void remove_files(const std::vector<PackFile>& files, std::size_t from) {
  for (std::size_t i = from; i < files.size(); ++i) {
    if (!files[i].body.path.empty()) ::unlink(files[i].body.path.c_str());
  }
}

// "stem", then "stem (2)", "stem (3)", ...: the pack's own numbering, after the whole name.
fs::path pack_sibling(const fs::path& dest, std::string_view stem, unsigned long long n,
                      std::string_view extension = {}) {
  // Example: stem "Pack", n 2 and extension "7z" give "Pack (2).7z", while n 1 gives "Pack.7z".
  std::string name(stem);
  if (n > 1) name += " (" + std::to_string(n) + ")";
  if (!extension.empty()) name += "." + std::string(extension);
  return dest / core::path_from_utf8(name);
}

struct Installed {
  std::vector<core::Song> songs;
  std::optional<std::string> note;
};

// Unpacks one downloaded 7z or RAR archive into a fresh folder; the outcome is a note, never a
// failure of the command.
std::optional<std::string> unpack_pack_archive(const PackFile& f, core::FileKind kind,
                                               const fs::path& dest, Installed& out) {
  // Dereferencing is valid because the only caller reaches this function after archive_kind
  // returned a value for this kind.
  const std::string kind_text(*archive_kind(kind));
  auto folder = core::reserve_unique_folder(
      [&](unsigned long long n) { return pack_sibling(dest, f.stem, n); });
  // A folder that could not be reserved becomes a failed Status, so it is reported through the
  // same note as a failed extraction.
  Status unpacked = folder ? archive::unpack_archive(f.body.path, *folder, kind)
                           : Status(fail(core::os_error_text(folder.error())));
  if (!unpacked) {
    // The archive went with its folder when that was deleted during the download.
    std::error_code ignored;
    if (!fs::is_regular_file(f.body.path, ignored)) {
      return "Nothing was saved: the folder was deleted during the download.";
    }
    return "Saved " + kind_text + " archive (could not extract it: " + unpacked.error() + ").";
  }
  ::unlink(f.body.path.c_str());
  auto songs = library::scan_folder(core::path_to_utf8(*folder));
  // The unpacked folder stays even when no songs are found in it.
  if (songs.empty()) return "Unpacked the " + kind_text + " pack but found no songs in it.";
  for (auto& s : songs) out.songs.push_back(std::move(s));
  return std::nullopt;
}

Result<Installed> install_pack_files(const std::vector<PackFile>& files, std::string_view key,
                                     const fs::path& dest, std::string_view dest_text,
                                     core::EventSink& events) {
  // Zip counts as an archive here only for this progress event; Zip files are installed by
  // install_downloaded_path below, not unpacked.
  bool any_archive = false;
  for (const auto& f : files) {
    const core::FileKind kind = core::file_kind(f.body.head);
    if (kind == core::FileKind::Zip || archive_kind(kind)) any_archive = true;
  }
  if (any_archive) emit_catalog_progress(events, {std::string(key), 1, 1, true, true});

  Installed out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (f.body.path.empty()) continue;
    // A body that turns out to be a web page instead of a file is deleted and skipped without a
    // note.
    if (looks_like_html(f.body.head)) {
      ::unlink(f.body.path.c_str());
      continue;
    }
    std::optional<std::string> note;
    if (const auto kind = core::file_kind(f.body.head); archive_kind(kind)) {
      note = unpack_pack_archive(f, kind, dest, out);
    } else {
      auto installed = install_downloaded_path({f.body.path, f.name, f.stem}, dest, dest_text);
      if (!installed) {
        // Files installed before this one stay; only the later, untouched downloads are deleted
        // before the error is returned.
        remove_files(files, i + 1);
        return fail(installed.error());
      }
      for (auto& s : installed->songs) out.songs.push_back(std::move(s));
    }
    // Only the first note is kept, so a later archive's problem does not replace an earlier one.
    if (note && !out.note) out.note = std::move(note);
  }
  return out;
}

// Walks a Drive folder page for file ids and keeps every candidate that yields a real file.
std::vector<PackFile> fetch_drive_folder(HttpClient& client, std::string_view name,
                                         std::string_view url, core::EventSink& events,
                                         const fs::path& dest, std::uint64_t limit) {
  std::string folder_id;
  if (auto p = url.find("/folders/"); p != std::string_view::npos) {
    // 9 is the length of "/folders/", so for ".../folders/abc?usp=x" the id is read from
    // "abc?usp=x" by take_drive_id_chars.
    folder_id = take_drive_id_chars(url.substr(p + 9));
  }
  std::string page;
  // If the page cannot be fetched, page stays empty, no candidates are found, and the caller falls
  // back to the browser.
  if (auto response = client.get_small(std::string(url))) {
    page = response->read_text().value_or(std::string());
  }
  auto candidates = drive_folder_candidates(page, folder_id);
  if (candidates.size() > kMaxFolderCandidates) candidates.resize(kMaxFolderCandidates);

  std::vector<PackFile> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto response = fetch_google_drive_file(client, candidates[i]);
    // Most candidates are only id-shaped strings from the page, so failed fetches are skipped
    // quietly.
    if (!response || !response->is_success()) continue;
    // Numbering follows the candidate's index, not the count of files kept, so with name "Pack"
    // the third candidate is "Pack 3" even if the first two failed.
    const std::string file_name = std::string(name) + " " + std::to_string(i + 1);
    const std::string stem = pack_archive_stem(file_name);
    auto body = download_pack_body(*response, name, events, dest, stem, limit);
    if (!body || body->path.empty()) continue;
    if (looks_like_html(body->head)) {
      ::unlink(body->path.c_str());
      continue;
    }
    kept.push_back({file_name, stem, std::move(*body)});
  }
  return kept;
}

}  // namespace

std::string pack_download_result_json(const PackDownloadResult& result) {
  std::string out;
  core::json::Emitter em(out);
  em.begin_object();
  em.field("songsAdded");
  em.u64(result.songs_added);
  em.field("openInBrowser");
  em.opt_str(result.open_in_browser);
  em.field("note");
  em.opt_str(result.note);
  em.end_object();
  return out;
}

std::string catalog_progress_json(const TransferProgress& progress) {
  return transfer_progress_json("key", progress);
}

void emit_catalog_progress(core::EventSink& events, const TransferProgress& progress) {
  core::emit_event(events, "catalog-progress", catalog_progress_json(progress));
}

Result<BodyFile> download_pack_body(HttpResponse& response, std::string_view key,
                                    core::EventSink& events, const fs::path& dest,
                                    std::string_view stem, std::uint64_t limit) {
  // A response without a content length reports a total of 0 during the download.
  const std::uint64_t total = response.content_length().value_or(0);
  BodyFileOptions options;
  options.limit = limit;
  options.too_large = "This pack is too large to download.";
  // A 7z or RAR archive is written under its own name at once (it is unpacked from there);
  // anything else waits as a partial file for the install routine.
  options.name_for = [&](std::string_view head, unsigned long long n) {
    const auto kind = archive_kind(core::file_kind(head));
    // Example: stem "Pack" with a 7z head and n 1 gives "Pack.7z", while a Zip head gives
    // "Pack.part".
    return pack_sibling(dest, stem, n, kind ? *kind : std::string_view("part"));
  };
  options.progress = [&](std::uint64_t received) {
    emit_catalog_progress(events, {std::string(key), received, total, false, false});
  };
  auto body = stream_body_to_file(response, options);
  if (!body) return body;
  // The final event reports the received size as both values, so it is complete even when the
  // total was unknown.
  emit_catalog_progress(events, {std::string(key), body->size, body->size, true, false});
  return body;
}

std::string pack_archive_stem(std::string_view name) {
  // The pack's name is a title ("A-Z Pack Vol. 1"), not a file name: only a real archive
  // suffix comes off, never whatever follows its last dot.
  const std::string_view trimmed = core::trim_white_space(name);
  // The cut is measured from the start of name, so leading white space stays while trailing white
  // space and the suffix go. For "My Pack.ZIP " the title is "My Pack".
  std::string_view title = name;
  for (std::string_view suffix : {".zip", ".7z", ".rar"}) {
    // The strict greater-than keeps a name that is only ".zip" unchanged.
    if (trimmed.size() > suffix.size() &&
        core::ascii_lower(trimmed.substr(trimmed.size() - suffix.size())) == suffix) {
      title = name.substr(0, static_cast<std::size_t>(trimmed.data() - name.data()) +
                                 trimmed.size() - suffix.size());
      break;
    }
  }
  return safe_name(title, "pack", 120);
}

// Example: a run of 33 id characters becomes a candidate. Runs shorter than 25 or longer than 50,
// the folder's own id and repeats are skipped, and the first-seen order is kept.
std::vector<std::string> drive_folder_candidates(std::string_view page,
                                                 std::string_view folder_id) {
  std::vector<std::string> out;
  // The views point into page, which stays alive for the whole call.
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
  // The lower-cased copy is used only for host matching; requests and browser results use the
  // original url.
  const std::string lower = core::unicode_lower(url);
  for (auto pattern : kMegaPatterns) {
    if (contains(lower, pattern)) return open_in_browser(url);
  }

  // The folder exists before any request, so a later browser fallback for a Drive folder leaves it
  // behind empty.
  auto folder = create_download_folder(state.app_settings.copy(), dest_dir, FolderWording::Folder);
  if (!folder) return fail(folder.error());
  const fs::path dest = *folder;

  auto client = HttpClient::create(services, true);
  if (!client) return fail(client.error());

  const std::string stem = pack_archive_stem(name);
  std::vector<PackFile> files;
  // Turns one response into one PackFile named after the pack, so each single-file route shares
  // the same error handling.
  auto single = [&](Result<HttpResponse> response) -> Status {
    if (!response) return fail(response.error());
    auto body = download_pack_body(*response, name, events, dest, stem, options.size_limit);
    if (!body) return fail(body.error());
    files.push_back({std::string(name), stem, std::move(*body)});
    return {};
  };

  if (contains(lower, kDrivePatterns[0]) || contains(lower, kDrivePatterns[1])) {
    if (contains(lower, "/folders/")) {
      files = fetch_drive_folder(*client, name, url, events, dest, options.size_limit);
      if (files.empty()) {
        return open_in_browser(url, "Could not read this Google Drive folder automatically.");
      }
    } else {
      const auto id = drive_file_id(url);
      // A Drive link with no file id that can be read is passed to the browser instead of failing.
      if (!id) return open_in_browser(url);
      if (auto got = single(fetch_google_drive_file(*client, *id)); !got) return fail(got.error());
    }
  } else if (contains(lower, kMediafirePattern)) {
    if (auto got = single(resolve_mediafire_link(*client, url)); !got) return fail(got.error());
  } else if (is_direct_archive_link(lower)) {
    auto response = client->get(std::string(url));
    // Only this direct route checks the HTTP status here before the body is streamed.
    if (!response) return fail("Download failed: " + response.error());
    if (!response->is_success()) {
      return fail("Download failed (HTTP " + status_text(response->status()) + ")");
    }
    if (auto got = single(std::move(response)); !got) return fail(got.error());
  } else {
    return open_in_browser(url);
  }

  auto installed = install_pack_files(files, name, dest, dest_dir, events);
  if (!installed) return fail(installed.error());

  // The state is changed only when the install found at least one song.
  if (!installed->songs.empty()) {
    if (auto added = core::add_installed_songs(state, installed->songs, {}); !added) {
      return fail(added.error());
    }
  }
  return PackDownloadResult{installed->songs.size(), std::nullopt, std::move(installed->note)};
}

}  // namespace tarravel::acquisition
