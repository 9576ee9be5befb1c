/*
 * Searches RhythmVerse and turns its JSON answer into RvSong values, then writes them back as the
 * app's JSON. search_rhythmverse builds the form, POSTs it to the live search path when there is
 * query text and to the list path otherwise, then reads data.records for the total and data.songs
 * for the entries. Each entry takes most fields from its "data" object first and its "file" object
 * second, with numbers or strings both accepted. rv_song_json and rv_search_result_json write
 * camel-case field names.
 */
#include "acquisition/rhythmverse/rv_search.h"

#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "acquisition/net/http.h"
#include "acquisition/net/percent_encode.h"
#include "acquisition/net/status_text.h"
#include "acquisition/rhythmverse/rhythmverse.h"
#include "core/json.h"
#include "core/text.h"

namespace tarravel::acquisition {
namespace {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Looks up key without copying it; a null holder or a non-object gives nullptr, so lookups chain
// safely through missing parents.
const rapidjson::Value* member(const rapidjson::Value* holder, std::string_view key) {
  if (holder == nullptr || !holder->IsObject()) return nullptr;
  auto it = holder->FindMember(rapidjson::Value(
      rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size()))));
  return it == holder->MemberEnd() ? nullptr : &it->value;
}

// The first holder wins only with a non-empty value; e.g. an empty "title" in data falls back to
// "file_title" in file.
std::optional<std::string> first_text(const rapidjson::Value* a, const rapidjson::Value* b,
                                      std::string_view key_a, std::string_view key_b) {
  if (auto text = json_field_string(a, key_a)) return text;
  return json_field_string(b, key_b);
}

// Zero or negative seconds give 0; a count above max / 1000 saturates at the largest uint64
// instead of wrapping.
std::uint64_t seconds_to_ms(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  auto value = static_cast<std::uint64_t>(seconds);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax / 1000 ? kMax : value * 1000;
}

struct DifficultyKey {
  std::string_view service;
  std::string_view key;
};

// Pairs each service difficulty field with the key written under "difficulties" in the output.
constexpr std::array<DifficultyKey, 13> kDifficultyKeys{{
    {"diff_drums", "drums"},
    {"diff_guitar", "guitar"},
    {"diff_bass", "bass"},
    {"diff_vocals", "vocals"},
    {"diff_keys", "keys"},
    {"diff_prokeys", "real_keys"},
    {"diff_proguitar", "real_guitar"},
    {"diff_probass", "real_bass"},
    {"diff_rhythm", "rhythm"},
    {"diff_guitar_coop", "guitar_coop"},
    {"diff_vocals_harm", "vocals_harm"},
    {"diff_guitarghl", "guitarghl"},
    {"diff_bassghl", "bassghl"},
}};

}  // namespace

// Numbers become decimal text, so an id sent as 42 or "42" gives the same "42"; empty strings,
// booleans, null, objects and arrays give nullopt.
std::optional<std::string> json_field_string(const rapidjson::Value* holder, std::string_view key) {
  const rapidjson::Value* value = member(holder, key);
  if (value == nullptr) return std::nullopt;
  if (value->IsString()) {
    if (value->GetStringLength() == 0) return std::nullopt;
    return std::string(value->GetString(), value->GetStringLength());
  }
  if (value->IsInt64()) return std::to_string(value->GetInt64());
  if (value->IsUint64()) return std::to_string(value->GetUint64());
  if (value->IsDouble()) return core::json::double_text(value->GetDouble());
  return std::nullopt;
}

// A JSON integer within int64 is taken as is; a double such as 3.5 gives nullopt.
std::optional<std::int64_t> json_field_i64(const rapidjson::Value* holder, std::string_view key) {
  const rapidjson::Value* value = member(holder, key);
  if (value == nullptr) return std::nullopt;
  if (value->IsInt64()) return value->GetInt64();
  if (!value->IsString()) return std::nullopt;
  std::string_view text(value->GetString(), value->GetStringLength());
  // One optional sign, then digits only; from_chars reads the '-' itself but not a '+'.
  std::string_view digits = text;
  // E.g. "+12" passes the digit check and parses as 12, "-7" as -7; "1e3", " 5" and a lone "+"
  // give nullopt.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t result = 0;
  // from_chars reports overflow, so "99999999999999999999" gives nullopt rather than a clipped
  // value.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return result;
}

std::optional<RvSong> parse_rhythmverse_entry(const rapidjson::Value& entry,
                                              const core::ServiceConfig& services) {
  const rapidjson::Value* d = member(&entry, "data");
  const rapidjson::Value* f = member(&entry, "file");
  auto file_id = json_field_string(f, "file_id");
  // An entry without a usable file_id is dropped from the results.
  if (!file_id) return std::nullopt;

  RvSong song;
  song.file_id = std::move(*file_id);
  song.title = first_text(d, f, "title", "file_title").value_or("");
  song.artist = first_text(d, f, "artist", "file_artist").value_or("");
  song.album = first_text(d, f, "album", "file_album").value_or("");
  song.genre = first_text(d, f, "genre", "file_genre").value_or("");
  song.year = first_text(d, f, "year", "file_year").value_or("");

  // The charter comes from the first non-empty of the three sources, so an author object with an
  // empty name still falls through.
  const rapidjson::Value* author = member(f, "author");
  if (auto name = json_field_string(author, "name")) {
    song.charter = std::move(*name);
  } else if (auto charter = json_field_string(f, "charter")) {
    song.charter = std::move(*charter);
  } else {
    song.charter = json_field_string(f, "user").value_or("");
  }

  // Seconds from data, else from file, turned into milliseconds; e.g. 245 gives 245000.
  auto length = json_field_i64(d, "song_length");
  if (!length) length = json_field_i64(f, "song_length");
  song.song_length_ms = length ? seconds_to_ms(*length) : 0;

  song.gameformat = json_field_string(f, "gameformat").value_or("");

  for (const auto& pair : kDifficultyKeys) {
    auto value = json_field_i64(f, pair.service);
    if (!value) value = json_field_i64(d, pair.service);
    // Negative values are treated as absent; values above int32 max are clamped, e.g. 3000000000
    // gives 2147483647.
    if (!value || *value < 0) continue;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    song.difficulties[std::string(pair.key)] = static_cast<std::int32_t>(std::min(*value, kMax));
  }

  // The same key is tried in both holders; a relative path is joined onto the site base.
  if (auto art = first_text(d, f, "album_art", "album_art")) {
    song.album_art_url = rhythmverse_album_art_url(services, *art);
  }

  song.download_url = json_field_string(f, "download_url").value_or("");
  // A link not starting with '/' is hosted elsewhere and is opened as is; a site link or an empty
  // one opens the download page instead.
  song.external = !song.download_url.empty() && song.download_url.front() != '/';
  song.open_url = song.external ? song.download_url
                                : json_field_string(f, "download_page_url_full").value_or("");
  song.file_name = json_field_string(f, "file_name").value_or("");
  auto size = json_field_i64(f, "size");
  // A missing, zero or negative size gives 0.
  song.size_bytes = size && *size > 0 ? static_cast<std::uint64_t>(*size) : 0;
  return song;
}

std::vector<RvSong> parse_rhythmverse_results(const rapidjson::Value& songs,
                                              const core::ServiceConfig& services) {
  std::vector<RvSong> out;
  // A non-array songs value gives an empty list rather than an error; entries that fail to parse
  // are skipped.
  if (!songs.IsArray()) return out;
  out.reserve(songs.Size());
  for (const auto& entry : songs.GetArray()) {
    if (auto song = parse_rhythmverse_entry(entry, services)) out.push_back(std::move(*song));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> rhythmverse_search_form(const RvSearchQuery& q) {
  // Newest update first, 25 records per page; page 0 is sent as page 1.
  FormPairs pairs{
      {"sort[0][sort_by]", "update_date"},
      {"sort[0][sort_order]", "DESC"},
      {"data_type", "full"},
      {"page", std::to_string(q.page == 0 ? 1u : q.page)},
      {"records", "25"},
  };
  // Blank or whitespace-only values add no pair, so an unset filter sends no field at all.
  auto add = [&](std::string_view key, std::string_view value) {
    auto trimmed = core::trim_white_space(value);
    if (!trimmed.empty()) pairs.emplace_back(std::string(key), std::string(trimmed));
  };
  add("text", q.query);
  if (q.instrument) add("instrument", *q.instrument);
  if (q.year) add("year", *q.year);
  if (q.genre) add("genre", *q.genre);
  return pairs;
}

Result<RvSearchResult> search_rhythmverse(const core::ServiceConfig& services,
                                          const RvSearchQuery& query) {
  auto pairs = rhythmverse_search_form(query);
  // The same trim decides the path and whether "text" is sent, so the list path never gets a text
  // field.
  const bool has_text = !core::trim_white_space(query.query).empty();
  auto client = HttpClient::create(services, false);
  if (!client) return fail("Could not reach RhythmVerse: " + client.error());

  HttpRequest request;
  request.method = "POST";
  request.url = rhythmverse_url(services, has_text ? kRhythmVerseSearchPath : kRhythmVerseListPath);
  request.headers = {{"X-Requested-With", "XMLHttpRequest"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_urlencode(pairs);
  request.browser_user_agent = false;
  request.small_answer = true;

  auto response = client->send(request);
  if (!response) return fail("Could not reach RhythmVerse: " + response.error());
  if (!response->is_success()) {
    return fail("RhythmVerse search failed (HTTP " + status_text(response->status()) + ")");
  }
  auto body = response->read_all();
  if (!body) return fail("Unexpected RhythmVerse response: " + body.error());
  auto document = core::json::parse(*body);
  if (!document) return fail("Unexpected RhythmVerse response: " + document.error());

  const rapidjson::Value* data = member(&*document, "data");
  // A missing or non-object "data" is an error, but missing "records" or "songs" just leaves a
  // total of 0 or no songs.
  if (data == nullptr) return fail("Malformed RhythmVerse response");

  RvSearchResult result;
  const rapidjson::Value* records = member(data, "records");
  // total_filtered is preferred; total_available is used when it is absent or not an integer.
  auto total = json_field_i64(records, "total_filtered");
  if (!total) total = json_field_i64(records, "total_available");
  result.total = total.value_or(0);
  if (const rapidjson::Value* songs = member(data, "songs")) {
    result.songs = parse_rhythmverse_results(*songs, services);
  }
  return result;
}

namespace {

void emit_rv_song(core::json::Emitter& em, const RvSong& song) {
  em.begin_object();
  em.field("fileId");
  em.str(song.file_id);
  em.field("title");
  em.str(song.title);
  em.field("artist");
  em.str(song.artist);
  em.field("album");
  em.str(song.album);
  em.field("genre");
  em.str(song.genre);
  em.field("year");
  em.str(song.year);
  em.field("charter");
  em.str(song.charter);
  em.field("songLengthMs");
  em.u64(song.song_length_ms);
  em.field("gameformat");
  em.str(song.gameformat);
  em.field("difficulties");
  em.begin_object();
  for (const auto& [key, value] : song.difficulties) {
    em.key(key);
    em.i32(value);
  }
  em.end_object();
  em.field("albumArtUrl");
  em.opt_str(song.album_art_url);
  em.field("downloadUrl");
  em.str(song.download_url);
  em.field("openUrl");
  em.str(song.open_url);
  em.field("external");
  em.boolean(song.external);
  em.field("fileName");
  em.str(song.file_name);
  em.field("sizeBytes");
  em.u64(song.size_bytes);
  em.end_object();
}

}  // namespace

// One song alone, with the same fields it has inside a search result.
std::string rv_song_json(const RvSong& song) {
  std::string out;
  core::json::Emitter em(out);
  emit_rv_song(em, song);
  return out;
}

// Songs are written in the order they were parsed from the answer.
std::string rv_search_result_json(const RvSearchResult& result) {
  std::string out;
  core::json::Emitter em(out);
  em.begin_object();
  em.field("total");
  em.integer(result.total);
  em.field("songs");
  em.begin_array();
  for (const auto& song : result.songs) emit_rv_song(em, song);
  em.end_array();
  em.end_object();
  return out;
}

}  // namespace tarravel::acquisition
