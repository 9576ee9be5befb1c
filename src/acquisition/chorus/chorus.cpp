/*
 * Talks to the Chorus Encore chart service through the HTTP client. Search requests are built as
 * compact JSON, and the answers are read strictly and written back in a fixed shape. A chart
 * download streams into a partial file, which must prove to be a whole .sng container before it
 * takes its final name, is scanned and is recorded in the library. Preview and source-icon lookups
 * never fetch a whole chart: they read ranged windows of the container, parse its header and
 * metadata, and fetch only the chosen audio entries. Each call creates its own client from the
 * service configuration.
 */
#include "acquisition/chorus/chorus.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>
#include <vector>

#include "acquisition/install.h"
#include "acquisition/names.h"
#include "acquisition/net/http.h"
#include "acquisition/net/percent_encode.h"
#include "acquisition/net/status_text.h"
#include "core/file_kind.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "library/scan.h"
#include "library/sng.h"

namespace tarravel::acquisition {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

// Length of the opening window a preview reads and parses. If no entries are found in it, the
// preview ends with no audio.
constexpr std::uint64_t kHeaderWindow = 262144;
// Opening window for the source icon lookup; metadata_within turns away a window that does not
// hold the whole metadata section.
constexpr std::uint64_t kSourceWindow = 65536;
// Most bytes fetched for any one audio entry; a longer entry is fetched only up to this length.
constexpr std::uint64_t kEntryCap = 8388608;

// Builds "<chorus_files>/<md5><suffix>.sng"; callers pass an empty suffix or "_novideo".
std::string chart_address(const core::ServiceConfig& services, std::string_view md5,
                          std::string_view suffix) {
  std::string url = services.chorus_files;
  url += '/';
  // Real MD5s are hex and pass unchanged; anything else cannot climb or leave the file host's
  // chart folder.
  url += percent_encode(md5, UrlKeep::Unreserved);
  url += suffix;
  url += ".sng";
  return url;
}

// The body of a ranged GET when the status is 2xx; never more than the requested length, so a
// host that ignores Range cannot make us hold a whole chart.
std::optional<std::string> fetch_sng_range(HttpClient& client, const std::string& url,
                                           std::uint64_t first, std::uint64_t last) {
  HttpRequest request;
  request.url = url;
  request.browser_user_agent = false;
  request.range = std::make_pair(first, last);
  request.small_answer = true;
  auto response = client.send(request);
  if (!response || !response->is_success()) return std::nullopt;
  // The range is inclusive: first 0 and last 65535 want 65536 bytes.
  const std::uint64_t wanted = last - first + 1;
  std::string body;
  auto status = response->read_body([&](std::string_view chunk) -> Status {
    std::uint64_t room = wanted - body.size();
    body.append(
        chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size()))));
    // Returning a failure once the body is full stops the read early; the check below treats that
    // case as success.
    if (body.size() >= wanted) return fail("enough");
    return {};
  });
  // A read that failed short of the wanted length is dropped. One that ended cleanly with fewer
  // bytes is still returned, so callers can get a short body.
  if (!status && body.size() < wanted) return std::nullopt;
  return body;
}

using Value = rapidjson::Value;

// How each chart key is read and written back. Md5, Id and VideoFlag are the kinds that never pass
// null through and get a non-null default when missing.
enum class Kind { Md5, Id, Text, Length, VideoFlag, Flag, Difficulty };

struct Field {
  std::string_view key;
  Kind kind;
};

// The 25 keys every written chart carries, in this order; keys in the answer that are not listed
// here are dropped.
constexpr Field kChartFields[] = {
    {"md5", Kind::Md5},
    {"chartId", Kind::Id},
    {"name", Kind::Text},
    {"artist", Kind::Text},
    {"album", Kind::Text},
    {"genre", Kind::Text},
    {"year", Kind::Text},
    {"charter", Kind::Text},
    {"song_length", Kind::Length},
    {"albumArtMd5", Kind::Text},
    {"hasVideoBackground", Kind::VideoFlag},
    {"pro_drums", Kind::Flag},
    {"five_lane_drums", Kind::Flag},
    {"diff_guitar", Kind::Difficulty},
    {"diff_guitar_coop", Kind::Difficulty},
    {"diff_rhythm", Kind::Difficulty},
    {"diff_bass", Kind::Difficulty},
    {"diff_drums", Kind::Difficulty},
    {"diff_drums_real", Kind::Difficulty},
    {"diff_keys", Kind::Difficulty},
    {"diff_guitarghl", Kind::Difficulty},
    {"diff_guitar_coop_ghl", Kind::Difficulty},
    {"diff_rhythm_ghl", Kind::Difficulty},
    {"diff_bassghl", Kind::Difficulty},
    {"diff_vocals", Kind::Difficulty},
};

// Copies one value through the strict reader of its kind.
Status emit_chart_value(json::Emitter& em, const Value& v, Kind kind) {
  // For Md5, Id and VideoFlag a null is not copied; it goes to the strict reader like any other
  // value.
  const bool nullable = kind != Kind::Md5 && kind != Kind::Id && kind != Kind::VideoFlag;
  if (nullable && v.IsNull()) {
    em.null();
    return {};
  }
  switch (kind) {
    case Kind::Md5:
    case Kind::Text: {
      std::string text;
      if (auto s = json::read_string(v, text); !s) return s;
      em.str(text);
      return {};
    }
    case Kind::Id:
    case Kind::Length: {
      std::uint64_t n = 0;
      if (auto s = json::read_u64(v, n); !s) return s;
      em.u64(n);
      return {};
    }
    case Kind::VideoFlag:
    case Kind::Flag: {
      bool flag = false;
      if (auto s = json::read_bool(v, flag); !s) return s;
      em.boolean(flag);
      return {};
    }
    case Kind::Difficulty: {
      std::int32_t level = 0;
      if (auto s = json::read_i32(v, level); !s) return s;
      em.i32(level);
      return {};
    }
  }
  return {};
}

Status emit_chart(json::Emitter& em, const Value& chart) {
  if (!chart.IsObject()) return fail(json::invalid_type(chart, "struct ChorusChart"));
  // A non-object chart or a repeated key fails the whole answer, not just this chart.
  if (auto unique = json::check_unique_keys(chart); !unique) return unique;
  em.begin_object();
  for (const auto& field : kChartFields) {
    em.field(field.key);
    auto it = chart.FindMember(Value(rapidjson::StringRef(field.key.data(), field.key.size())));
    if (it != chart.MemberEnd()) {
      if (auto s = emit_chart_value(em, it->value, field.kind); !s) return s;
    } else if (field.kind == Kind::Md5) {
      em.str("");
    } else if (field.kind == Kind::Id) {
      em.u64(0);
    } else if (field.kind == Kind::VideoFlag) {
      em.boolean(false);
    } else {
      em.null();
    }
  }
  em.end_object();
  return {};
}

}  // namespace

std::string chorus_search_body(std::string_view query, std::uint32_t page,
                               const std::optional<std::string>& instrument) {
  std::string search(core::trim_white_space(query));
  // A blank or whitespace-only query searches for everything.
  if (search.empty()) search = "*";
  std::string body;
  json::Emitter em(body);
  em.begin_object();
  em.field("difficulty");
  em.null();
  em.field("drumType");
  em.null();
  em.field("drumsReviewed");
  em.boolean(true);
  em.field("instrument");
  // An empty instrument string is sent as null, the same as none.
  if (instrument && !instrument->empty()) {
    em.str(*instrument);
  } else {
    em.null();
  }
  em.field("page");
  // Page 0 is sent as page 1; the page size is fixed at 25.
  em.integer(page == 0 ? 1 : page);
  em.field("per_page");
  em.integer(25);
  em.field("search");
  em.str(search);
  em.field("sort");
  em.null();
  em.field("source");
  em.str("bridge");
  em.end_object();
  return body;
}

Result<std::string> rewrite_chorus_search_response(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return fail(doc.error());
  if (!doc->IsObject()) return fail(json::invalid_type(*doc, "struct ChorusSearchResponse"));
  if (auto unique = json::check_unique_keys(*doc); !unique) return fail(unique.error());
  auto found = doc->FindMember("found");
  auto data = doc->FindMember("data");
  // The service reports its own faults (and some outages) as an object without results; an
  // empty "no match" answer would hide them from the user.
  auto error = doc->FindMember("error");
  // Any non-null "error" fails the answer, even when results sit beside it. A non-empty string
  // becomes the message, and anything else becomes "no results".
  if (error != doc->MemberEnd() && !error->value.IsNull()) {
    if (error->value.IsString() && error->value.GetStringLength() > 0) {
      return fail(std::string(error->value.GetString(), error->value.GetStringLength()));
    }
    return fail("no results");
  }
  // An object with neither key is also a failure, not zero results.
  if (found == doc->MemberEnd() && data == doc->MemberEnd()) return fail("no results");
  std::uint64_t count = 0;
  // A missing "found" is written as 0, and a missing "data" as an empty array.
  if (found != doc->MemberEnd()) {
    if (auto s = json::read_u64(found->value, count); !s) return fail(s.error());
  }
  std::string out;
  json::Emitter em(out);
  em.begin_object();
  em.field("found");
  em.u64(count);
  em.field("data");
  em.begin_array();
  if (data != doc->MemberEnd()) {
    if (!data->value.IsArray()) return fail(json::invalid_type(data->value, "a sequence"));
    for (const auto& chart : data->value.GetArray()) {
      // The first bad chart abandons the whole output; the half-written text is dropped with it.
      if (auto s = emit_chart(em, chart); !s) return fail(s.error());
    }
  }
  em.end_array();
  em.end_object();
  return out;
}

Result<std::string> search_chorus(const core::ServiceConfig& services, std::string_view query,
                                  std::uint32_t page,
                                  const std::optional<std::string>& instrument) {
  auto client = HttpClient::create(services, false);
  if (!client) return fail("Could not reach Chorus Encore: " + client.error());
  HttpRequest request;
  request.method = "POST";
  request.url = services.chorus_api + "/search";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = chorus_search_body(query, page, instrument);
  request.browser_user_agent = false;
  request.small_answer = true;
  auto response = client->send(request);
  if (!response) return fail("Could not reach Chorus Encore: " + response.error());
  // A non-2xx status is reported with its status text, and the body is not read.
  if (!response->is_success()) {
    return fail("Chorus Encore search failed (HTTP " + status_text(response->status()) + ")");
  }
  auto body = response->read_all();
  if (!body) return fail("Unexpected response from Chorus Encore: " + body.error());
  auto rewritten = rewrite_chorus_search_response(*body);
  if (!rewritten) return fail("Unexpected response from Chorus Encore: " + rewritten.error());
  return rewritten;
}

namespace {

// Not transfer_progress_json: a chart is one file, never unpacked, so its payload has no
// "extracting" field.
void emit_chorus_progress(core::EventSink& events, std::string_view md5, std::uint64_t received,
                          std::uint64_t total, bool done) {
  // total is 0 when the host sent no length; done is true only in the single event sent after the
  // move.
  std::string payload;
  json::Emitter em(payload);
  em.begin_object();
  em.field("md5");
  em.str(md5);
  em.field("received");
  em.u64(received);
  em.field("total");
  em.u64(total);
  em.field("done");
  em.boolean(done);
  em.end_object();
  core::emit_event(events, "chorus-progress", std::move(payload));
}

// "X.sng.part", "X (2).sng.part", ...: the partial file of the n-th name of "X.sng".
fs::path chart_partial(const fs::path& wanted, unsigned long long n) {
  // n counts from 1: the first try uses the chart's own name, and later tries use its numbered
  // sibling.
  fs::path partial = n == 1 ? wanted : numbered_sibling(wanted, n);
  partial += ".part";
  return partial;
}

bool folder_exists(const fs::path& path) {
  // Any error, such as a missing parent, reads as not a folder.
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

}  // namespace

Result<core::Song> download_chart(core::AppState& state, core::EventSink& events,
                                  const core::ServiceConfig& services,
                                  const ChartDownload& request) {
  // no_video picks the "_novideo" variant of the address; the same URL is stored in the download
  // history.
  const std::string url = chart_address(services, request.md5, request.no_video ? "_novideo" : "");
  // The folder is prepared from a copy of the settings before any request is made, so a bad folder
  // fails without network traffic.
  auto folder = create_download_folder(state.app_settings.copy(), request.dest_dir,
                                       FolderWording::LibraryFolder);
  if (!folder) return fail(folder.error());
  const fs::path dest = *folder;

  auto client = HttpClient::create(services, false);
  if (!client) return fail("Download failed: " + client.error());
  HttpRequest get;
  get.url = url;
  get.browser_user_agent = false;
  auto response = client->send(get);
  if (!response) return fail("Download failed: " + response.error());
  if (!response->is_success())
    return fail("Download failed (HTTP " + status_text(response->status()) + ")");
  // 0 when the response has no Content-Length; every progress event then carries a total of 0.
  const std::uint64_t total = response->content_length().value_or(0);

  // A sanitized name "Song" gives "Song.sng". The move below may still settle on a numbered
  // sibling, but the history keeps this name.
  const std::string file_name = sanitize_name(request.filename) + ".sng";
  const fs::path wanted = dest / core::path_from_utf8(file_name);
  // Only the partial file is claimed while the body streams: an empty file under the chart's
  // name would read as a song to a scan meanwhile, or for good after a kill.
  auto claimed =
      core::claim_partial_file([&](unsigned long long n) { return chart_partial(wanted, n); });
  if (!claimed) return fail("Cannot create file: " + core::os_error_text(claimed.error()));
  const fs::path partial = claimed->path;
  core::FileHandle& file = claimed->file;
  auto gone_text = [&] {
    return "The library folder was deleted during the download: " + request.dest_dir;
  };

  std::uint64_t received = 0;
  std::string head;  // the first bytes, to tell a container from an error page
  bool write_failed = false;
  auto streamed = response->read_body([&](std::string_view chunk) -> Status {
    if (auto wrote = core::write_all(file.get(), chunk); !wrote) {
      write_failed = true;
      return fail("Write error: " + core::os_error_text(wrote.error()));
    }
    // Only the first kFileKindHeadSize bytes are kept, for the container check after the stream
    // ends.
    if (head.size() < core::kFileKindHeadSize) {
      head.append(chunk.substr(0, core::kFileKindHeadSize - head.size()));
    }
    received += chunk.size();
    // One progress event per chunk, all with done false.
    emit_chorus_progress(events, request.md5, received, total, false);
    return {};
  });
  // A failure leaves the partial file: a later download of the name replaces it, and the next
  // start removes it.
  if (!streamed) {
    (void)file.close();
    claimed->note.keep_until_next_start();
    return fail(write_failed ? streamed.error() : "Download interrupted: " + streamed.error());
  }
  // A failed close can mean lost data, so it is handled like a write failure and the partial file
  // is kept.
  if (int error = file.close(); error != 0) {
    claimed->note.keep_until_next_start();
    return fail("Write error: " + core::os_error_text(error));
  }
  // Checked after the close, so a folder deleted during the download is reported as such rather
  // than as a scan failure.
  if (!folder_exists(dest)) return fail(gone_text());
  // The reader makes a default record of any .sng file; a body that is no container (a host's
  // error page sent with 200) or one cut short must not enter the library under a chart's name.
  if (core::file_kind(head) != core::FileKind::Sng || !library::sng_file_is_whole(partial)) {
    ::unlink(partial.c_str());
    // Checked again after the unlink, so a vanished folder still gets its own message.
    if (!folder_exists(dest)) return fail(gone_text());
    return fail("Downloaded file could not be scanned");
  }
  // The final name is claimed by the move itself, which never replaces a file.
  auto moved = move_into_claimed_name(partial, wanted);
  if (!moved) {
    claimed->note.keep_until_next_start();
    if (!folder_exists(dest)) return fail(gone_text());
    return fail("Could not finalize download: " + moved.error());
  }
  const fs::path target = *moved;
  emit_chorus_progress(events, request.md5, received, total, true);

  // Scanned under its final name. A file the scanner rejects is removed, so it does not stay as an
  // unrecorded song.
  auto song = library::scan_candidate(target, request.dest_dir);
  if (!song) {
    ::unlink(target.c_str());
    return fail("Downloaded file could not be scanned");
  }

  // The song is matched by path and recorded together with its history entry: md5, path, URL, the
  // source "chorus" and the requested file name.
  if (auto added = core::add_installed_songs(state, {*song},
                                             {{request.md5, song->path, url, "chorus", file_name}},
                                             {core::SongMatch::by_path, true});
      !added) {
    return fail(added.error());
  }
  return *song;
}

std::uint64_t preview_offset_ms(std::string_view value) {
  std::string text(core::trim_white_space(value));
  // Plain decimal only: digits with an optional sign and fraction.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t int_begin = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  std::size_t int_end = i;
  std::size_t frac_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++frac_digits;
  }
  // Trailing text or a bare sign or dot gives 0: "1e3", "" and "." all give 0, while ".5" passes
  // the check and also gives 0.
  if (i != text.size() || (int_end == int_begin && frac_digits == 0)) return 0;
  // A negative value gives 0, even "-0".
  if (negative) return 0;
  // Only the integer digits count, so "12.9" gives 12.
  std::uint64_t result = 0;
  for (std::size_t k = int_begin; k < int_end; ++k) {
    auto digit = static_cast<std::uint64_t>(text[k] - '0');
    // Checked before multiplying, so that result * 10 + digit stays within range; a 21-digit value
    // gives the largest 64-bit value.
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    result = result * 10 + digit;
  }
  return result;
}

namespace {

// Whether the metadata section (its length is stored at byte 26) lies within the window.
bool metadata_within(std::string_view bytes) {
  const auto length = library::sng_metadata_length(bytes);
  return length && *length <= bytes.size() - 34;
}

}  // namespace

library::PreviewResult preview_chorus_chart(const core::ServiceConfig& services,
                                            std::string_view md5) {
  library::PreviewResult result;
  auto client = HttpClient::create(services, false);
  // Every early return gives the empty result: no URLs and offset 0.
  if (!client) return result;
  const std::string url = chart_address(services, md5, "");
  auto window = fetch_sng_range(*client, url, 0, kHeaderWindow - 1);
  if (!window) return result;
  auto package = library::sng_parse(*window);
  // No entries in the window means there is nothing to preview.
  if (package.entries.empty()) return result;
  std::uint64_t offset_ms = 0;
  if (auto it = package.metadata.find("preview_start_time"); it != package.metadata.end()) {
    offset_ms = preview_offset_ms(it->second);
  }

  std::vector<library::PreviewCandidate> candidates;
  std::vector<std::pair<std::string, const library::SngEntry*>> audio;
  for (const auto& entry : package.entries) {
    auto split = library::split_audio_name(entry.name);
    if (!split) continue;
    // Each audio entry is named to choose_preview_stems by its index in `audio`, written as a
    // string and read back with stoul below. The two vectors stay in step because they grow
    // together.
    candidates.push_back({split->first, std::to_string(audio.size())});
    audio.emplace_back(library::audio_extension(entry.name), &entry);
  }
  std::vector<library::PreviewItem> items;
  std::set<std::string> seen;  // lower-case names: the reader takes the first entry of a name
  std::uint64_t taken = 0;
  for (const auto& reference : library::choose_preview_stems(candidates)) {
    const auto& [extension, entry] = audio[std::stoul(reference)];
    // "Guitar.ogg" after "guitar.ogg" is skipped.
    if (!seen.insert(core::ascii_lower(entry->name)).second) continue;
    // A zero-length entry would give a last byte before its first, so it is skipped.
    if (entry->size == 0) continue;
    // A 20000000-byte entry is fetched as its first 8388608 bytes.
    std::uint64_t length = std::min(entry->size, kEntryCap);
    // Skips an entry whose range end would wrap past 64 bits.
    if (entry->offset > std::numeric_limits<std::uint64_t>::max() - length) continue;
    // The budget is taken before the fetch: a header may list far more audio than it allows.
    if (length > library::kPreviewBudget - taken) continue;
    // An over-budget stem or a failed fetch skips only that entry, so a smaller stem later on can
    // still be fetched.
    auto bytes = fetch_sng_range(*client, url, entry->offset, entry->offset + length - 1);
    if (!bytes) continue;
    // taken counts the bytes actually received, which can be fewer than requested.
    taken += bytes->size();
    // The bytes are unmasked with the container's mask before they become a data URL with the
    // entry's audio extension.
    items.push_back({bytes->size(), library::audio_data_url(
                                        library::sng_unmask(*bytes, package.mask), extension)});
  }
  result.urls = library::limit_preview_total(std::move(items));
  result.offset_ms = offset_ms;
  return result;
}

std::optional<std::string> chorus_chart_source(const core::ServiceConfig& services,
                                               std::string_view md5) {
  auto client = HttpClient::create(services, false);
  if (!client) return std::nullopt;
  auto window = fetch_sng_range(*client, chart_address(services, md5, ""), 0, kSourceWindow - 1);
  // If the metadata section does not lie wholly inside the window, no icon is read from it.
  if (!window || !metadata_within(*window)) return std::nullopt;
  auto package = library::sng_parse(*window);
  auto it = package.metadata.find("icon");
  if (it == package.metadata.end()) return std::nullopt;
  // A whitespace-only icon value counts as none.
  auto icon = core::trim_white_space(it->second);
  if (icon.empty()) return std::nullopt;
  return std::string(icon);
}

}  // namespace tarravel::acquisition
