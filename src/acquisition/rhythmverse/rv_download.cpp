/*
 * Downloads one RhythmVerse file into a library folder and records its songs, or builds an audio
 * preview from one. download_rhythmverse makes the folder, streams the body to a ".part" file with
 * "rv-progress" events, rejects HTML pages, installs the file and adds the songs and their
 * download records to the state. preview_rhythmverse reads the body into memory up to
 * kRhythmVersePreviewLimit, then runs build_rhythmverse_preview on the runtime's blocking pool and
 * waits for it.
 */
#include "acquisition/rhythmverse/rv_download.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include "acquisition/hosts/link_resolver.h"
#include "acquisition/install.h"
#include "acquisition/names.h"
#include "acquisition/net/body_file.h"
#include "acquisition/net/http.h"
#include "acquisition/net/status_text.h"
#include "core/file_kind.h"
#include "core/json.h"
#include "core/leftovers.h"
#include "core/text.h"
#include "core/unpack_temps.h"
#include "platform/platform.h"

namespace tarravel::acquisition {
namespace {

namespace fs = std::filesystem;

// Shared by all calls, so concurrent previews get distinct folder prefixes.
std::atomic<std::uint64_t> preview_counter{0};

// Only decides whether the extracting event is sent: a zip or any kind archive_kind accepts
// counts.
bool is_archive(std::string_view body) {
  const auto kind = core::file_kind(body);
  return kind == core::FileKind::Zip || archive_kind(kind).has_value();
}

}  // namespace

std::string rv_progress_json(const TransferProgress& progress) {
  return transfer_progress_json("fileId", progress);
}

void emit_rv_progress(core::EventSink& events, const TransferProgress& progress) {
  core::emit_event(events, "rv-progress", rv_progress_json(progress));
}

Result<std::vector<core::Song>> download_rhythmverse(core::AppState& state, core::EventSink& events,
                                                     const core::ServiceConfig& services,
                                                     const RvDownloadRequest& request) {
  auto folder = create_download_folder(state.app_settings.copy(), request.dest_dir,
                                       FolderWording::LibraryFolder);
  if (!folder) return fail(folder.error());
  const fs::path dest = *folder;

  auto client = HttpClient::create(services, true);
  if (!client) return fail(client.error());
  auto response = fetch_download_link(*client, request.download_url);
  if (!response) return fail(response.error());
  if (!response->is_success()) {
    return fail("Download failed (HTTP " + status_text(response->status()) + ")");
  }

  // The total is the Content-Length, or 0 when the server sends none.
  TransferProgress progress{request.file_id, 0, response->content_length().value_or(0), false,
                            false};
  // The body goes to a partial file beside its final place as it arrives.
  const fs::path partial = dest / core::path_from_utf8(sanitize_name(request.file_name) + ".part");
  BodyFileOptions options;
  options.name_for = [&](std::string_view, unsigned long long n) {
    return n == 1 ? partial : numbered_sibling(partial, n);
  };
  // Captures progress by reference, so each event carries the file id and total set above.
  options.progress = [&](std::uint64_t received) {
    progress.received = received;
    emit_rv_progress(events, progress);
  };
  auto body = stream_body_to_file(*response, options);
  if (!body) return fail(body.error());
  // Whatever does not become a song below leaves nothing in the library folder.
  auto drop_partial = [&] {
    if (!body->path.empty()) ::unlink(body->path.c_str());
  };
  // The final event reports the bytes actually written as both received and total, so it ends with
  // received equal to total even when Content-Length was missing.
  progress.received = body->size;
  progress.total = body->size;
  progress.done = true;
  emit_rv_progress(events, progress);

  // A page can arrive with a success status in place of the file; its partial file is removed
  // before failing.
  if (looks_like_html(body->head)) {
    drop_partial();
    return fail(
        "Could not download this file directly (it may need sign-in or be a folder). Open it in "
        "your browser instead.");
  }
  if (is_archive(body->head)) {
    progress.extracting = true;
    emit_rv_progress(events, progress);
  }

  // An empty body made no file and can be no song.
  Result<InstalledDownload> installed =
      body->path.empty() ? Result<InstalledDownload>(InstalledDownload{})
                         : install_downloaded_path({body->path, request.file_name, std::nullopt},
                                                   dest, request.dest_dir);
  if (!installed) return fail(installed.error());
  // When nothing installs as a song, the leftover single file is removed and the empty list is a
  // success, not an error.
  if (installed->songs.empty()) {
    if (!installed->single_file.empty()) ::unlink(installed->single_file.c_str());
    return std::vector<core::Song>{};
  }
  auto songs = std::move(installed->songs);

  std::vector<core::DownloadRecord> records;
  records.reserve(songs.size());
  for (const auto& song : songs) {
    // One record per song, all sharing the download URL, the file name and the source
    // "rhythmverse".
    records.push_back({"", song.path, request.download_url, "rhythmverse", request.file_name});
  }
  if (auto added = core::add_installed_songs(state, songs, records); !added) {
    return fail(added.error());
  }
  return songs;
}

std::optional<library::PreviewResult> build_rhythmverse_preview(std::string_view bytes) {
  // fetch_add gives each call its own number, even across threads.
  const std::uint64_t n = preview_counter.fetch_add(1);
  // On a shared temporary folder anyone can plant a link or a folder at a name they can guess:
  // the folder is made fresh under a random name, and a kill leaves its note to the next start.
  auto scratch = core::ScratchFolder::create(
      platform::temp_dir(), core::preview_folder_prefix(platform::process_id(), n));
  if (!scratch) return std::nullopt;
  const fs::path& folder = scratch->path();

  std::optional<library::PreviewResult> result;
  try {
    // Installs under the name "preview"; an exception from installing or building audio also gives
    // nullopt.
    auto songs = install_downloaded_file(bytes, "preview", folder, core::path_to_utf8(folder));
    if (songs && !songs->empty()) {
      const auto& first = songs->front();
      result =
          library::build_preview_audio(core::path_from_utf8(first.path), first.preview_start_ms);
    }
  } catch (const std::exception&) {
    result.reset();
  }
  return result;
}

library::PreviewResult preview_rhythmverse(const core::ServiceConfig& services,
                                           core::Runtime& runtime, std::string_view download_url) {
  auto client = HttpClient::create(services, true);
  if (!client) return {};
  auto response = fetch_download_link(*client, download_url);
  // Any failure here, a non-success status included, answers the empty preview.
  if (!response || !response->is_success()) return {};

  std::string body;
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk) return {};
    if (chunk->empty()) break;
    // Comparing against the remaining room keeps the sum from wrapping; a body one byte over the
    // limit gives the empty preview.
    if (chunk->size() > kRhythmVersePreviewLimit - body.size()) return {};
    body += *chunk;
  }
  if (looks_like_html(body)) return {};

  // The body and promise are owned jointly with the blocking task, which only captures the shared
  // pointers.
  auto shared = std::make_shared<std::string>(std::move(body));
  auto done = std::make_shared<std::promise<std::optional<library::PreviewResult>>>();
  auto answer = done->get_future();
  runtime.spawn_blocking([shared, done] {
    try {
      done->set_value(build_rhythmverse_preview(*shared));
    } catch (...) {
      // Passing the exception to the promise makes answer.get() rethrow it on this thread.
      done->set_exception(std::current_exception());
    }
  });
  try {
    // Blocks the calling thread until the task finishes; nullopt becomes the empty preview.
    auto result = answer.get();
    return result.value_or(library::PreviewResult{});
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tarravel::acquisition
