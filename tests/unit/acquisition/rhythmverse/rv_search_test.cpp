/*
 * Tests the RhythmVerse search client against an in-process fake HTTP server, covering the form
 * body and endpoint built from a query, how statuses and JSON bodies map to results or error
 * texts, the lenient JSON field readers, per-entry field fallbacks, the dispatcher command, and
 * the exact JSON written for songs, results and progress. FakeSearchApi keeps a status and body
 * that its handlers read at request time, so one running server can give different answers between
 * calls. Each test is table driven and loops over its cases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "acquisition/rhythmverse/rv_download.h"
#include "acquisition/rhythmverse/rv_search.h"
#include "acquisition/rhythmverse/rv_service_commands.h"
#include "core/dispatcher.h"
#include "core/json.h"
#include "fakes/fake_server.h"
#include "support/dispatch_call.h"

namespace tarravel::acquisition {
namespace {

// A stand-in for the search API: answers every POST with the configured status and body.
struct FakeSearchApi {
  // Records every request it receives, so the tests can check the path, body and headers the
  // client sent.
  fakes::FakeServer server;
  // Read by the handler on each request, so assigning it after construction changes the next
  // answer.
  int status = 200;
  // A valid empty answer, so tests that only inspect the request still get a successful search.
  std::string body = R"({"data":{"records":{"total_filtered":0},"songs":[]}})";

  FakeSearchApi() {
    // Captures this rather than copying status and body, which is what lets later assignments
    // reach the running server.
    auto answer = [this](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/json");
    };
    // Both endpoints give the same answer, so which route was chosen shows only in the recorded
    // request path.
    server.server().Post("/api/yarg/songfiles/search/live", answer);
    server.server().Post("/api/yarg/songfiles/list", answer);
    // Routes are registered before start so no request can arrive at an unrouted path.
    server.start();
  }
  core::ServiceConfig services() const {
    core::ServiceConfig config;
    config.rhythmverse = server.base_url();
    config.connect_to = {"::127.0.0.1:9"};
    return config;
  }
};

// Blank or whitespace-only text selects the list endpoint and drops text; otherwise search/live is
// used. Every body starts with the fixed sort pairs, then page and records=25, and then only the
// non-blank trimmed filters.
TEST(RhythmVerseSearch, FormPairsAndEndpoint) {
  FakeSearchApi api;
  // The bracketed sort keys are percent-encoded, as a form body requires.
  const std::string fixed =
      "sort%5B0%5D%5Bsort_by%5D=update_date&sort%5B0%5D%5Bsort_order%5D=DESC&data_type=full";
  struct Case {
    RvSearchQuery query;
    std::string path;
    std::string body;
  };
  // Page 0 is sent as page=1, an empty instrument and a blank year are dropped, inner spaces
  // become '+', and '&' and '=' are escaped so they cannot split the form into extra pairs.
  const Case cases[] = {
      {{"", 0, std::nullopt, std::nullopt, std::nullopt},
       "/api/yarg/songfiles/list",
       fixed + "&page=1&records=25"},
      {{"  \t ", 3, std::string(""), std::string("   "), std::nullopt},
       "/api/yarg/songfiles/list",
       fixed + "&page=3&records=25"},
      {{" foo fighters ", 2, std::string(" drums "), std::string(" 2019 "), std::string("Rock")},
       "/api/yarg/songfiles/search/live",
       fixed + "&page=2&records=25&text=foo+fighters&instrument=drums&year=2019&genre=Rock"},
      // No-break and ideographic spaces are white space as well.
      {{"\u00a0\u3000", 1, std::string("\u2003"), std::string("\u00a0 2019\u3000"),
        std::string("\u3000Rock\u00a0")},
       "/api/yarg/songfiles/list",
       fixed + "&page=1&records=25&year=2019&genre=Rock"},
      {{"a&b=c", 1, std::nullopt, std::nullopt, std::string(" ")},
       "/api/yarg/songfiles/search/live",
       fixed + "&page=1&records=25&text=a%26b%3Dc"},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that exactly one request belongs to it.
    api.server.clear_requests();
    auto result = search_rhythmverse(api.services(), c.query);
    ASSERT_TRUE(result) << result.error();
    auto requests = api.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, c.path) << c.query.query;
    EXPECT_EQ(request.body, c.body) << c.query.query;
    EXPECT_EQ(request.header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    // The client adds no User-Agent or Cookie header of its own.
    EXPECT_FALSE(request.has_header("User-Agent"));
    EXPECT_FALSE(request.has_header("Cookie"));
  }
}

// A non-2xx status fails with its reason phrase whatever the body holds. Text that is not JSON
// fails as Unexpected, and a top-level value with no data object fails as Malformed. Null data is
// an empty success.
TEST(RhythmVerseSearch, AnswersAndFailuresWithTheirPageTexts) {
  FakeSearchApi api;
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success with `total` and `count` songs
    std::int64_t total = 0;
    std::size_t count = 0;
  };
  // total_filtered is used when it is a whole number, otherwise total_available, otherwise 0; "41"
  // as text counts. Songs need a non-empty file_id, which may be a number: of the five entries,
  // "a" and 5 qualify, so the count is 2. Songs given as an object yield none.
  const Case cases[] = {
      {404, "{}", "RhythmVerse search failed (HTTP 404 Not Found)"},
      {500, "oops", "RhythmVerse search failed (HTTP 500 Internal Server Error)"},
      {200, "not json", "Unexpected RhythmVerse response: "},
      {200, "{}", "Malformed RhythmVerse response"},
      {200, "[1]", "Malformed RhythmVerse response"},
      {200, R"({"data":null})", "", 0, 0},
      {200, R"({"data":{"records":{"total_available":"41"}}})", "", 41, 0},
      {200,
       R"({"data":{"records":{"total_filtered":7,"total_available":40},"songs":[
            {"file":{"file_id":"a"}},{"file":{"file_id":""}},{"data":{"title":"x"}},
            {"file":{"file_id":5}}, 3]}})",
       "", 7, 2},
      {200, R"({"data":{"records":{"total_filtered":1.5},"songs":{"x":1}}})", "", 0, 0},
      {200, R"({"data":{"records":{"total_filtered":"+-7","total_available":40}}})", "", 40, 0},
  };
  for (const auto& c : cases) {
    api.status = c.status;
    api.body = c.body;
    // A non-blank query, so every case goes to the search endpoint.
    auto result = search_rhythmverse(api.services(), {"q", 1, {}, {}, {}});
    if (!c.error.empty()) {
      ASSERT_FALSE(result) << c.body;
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
      continue;
    }
    ASSERT_TRUE(result) << c.body << ": " << result.error();
    EXPECT_EQ(result->total, c.total) << c.body;
    EXPECT_EQ(result->songs.size(), c.count) << c.body;
  }

  // Nothing is expected to answer at this address, so the transport failure path is taken instead
  // of an HTTP status.
  core::ServiceConfig closed;
  closed.rhythmverse = "http://127.0.0.1:9";
  auto unreachable = search_rhythmverse(closed, {"q", 1, {}, {}, {}});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Could not reach RhythmVerse: "))
      << unreachable.error();
}

// 16u << 20 spaces is exactly 16 MiB, and with the JSON in front the answer passes the bound by
// those few bytes.
TEST(RhythmVerseSearch, AnswersBeyondTheTextBoundAreRefused) {
  // A valid answer, padded past 16 MiB: it is not read whole.
  FakeSearchApi api;
  api.status = 200;
  api.body = R"({"data":null})" + std::string(16u << 20, ' ');
  auto result = search_rhythmverse(api.services(), {"q", 1, {}, {}, {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Unexpected RhythmVerse response: the answer is larger than 16 MiB");
}

// json_field_string gives non-empty strings and the literal text of any number, and nullopt for
// null, bool, array, object, empty text or a missing key.
TEST(RhythmVerseSearch, FieldReadersTakeTextsAndWholeNumbers) {
  // json_field_i64 takes integral JSON numbers that fit int64 and digit strings with at most one
  // leading sign. It refuses fractions, values above INT64_MAX, spaces, bare or trailing signs and
  // doubled signs, but accepts INT64_MIN exactly.
  auto doc = core::json::parse(R"({"s":"abc","e":"","i":-12,"u":18446744073709551615,
      "f":2019.0,"g":245.5,"n":null,"b":true,"a":[1],"o":{},
      "p":"+42","m":"-7","d":"245","sign":"-","blank":" 1","over":"9223372036854775808",
      "pm":"+-5","mp":"-+5","mm":"--5","pp":"++5","inner":"5-","plus":"+",
      "min":"-9223372036854775808"})");
  ASSERT_TRUE(doc);
  // The readers take a pointer to the holding object, so the parsed root is passed by address.
  const rapidjson::Value* holder = &*doc;
  struct Case {
    std::string key;
    std::optional<std::string> text;
    std::optional<std::int64_t> integer;
  };
  const Case cases[] = {
      {"s", "abc", std::nullopt},
      {"e", std::nullopt, std::nullopt},
      {"i", "-12", -12},
      {"u", "18446744073709551615", std::nullopt},
      {"f", "2019.0", std::nullopt},
      {"g", "245.5", std::nullopt},
      {"n", std::nullopt, std::nullopt},
      {"b", std::nullopt, std::nullopt},
      {"a", std::nullopt, std::nullopt},
      {"o", std::nullopt, std::nullopt},
      {"p", "+42", 42},
      {"m", "-7", -7},
      {"d", "245", 245},
      {"sign", "-", std::nullopt},
      {"pm", "+-5", std::nullopt},  // one sign at most
      {"mp", "-+5", std::nullopt},
      {"mm", "--5", std::nullopt},
      {"pp", "++5", std::nullopt},
      {"inner", "5-", std::nullopt},
      {"plus", "+", std::nullopt},
      {"blank", " 1", std::nullopt},
      {"over", "9223372036854775808", std::nullopt},
      {"min", "-9223372036854775808", INT64_MIN},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_field_string(holder, c.key), c.text) << c.key;
    EXPECT_EQ(json_field_i64(holder, c.key), c.integer) << c.key;
  }
  const rapidjson::Value& array = (*doc)["a"];
  // A holder that is not an object gives nothing, even for a key such as "0".
  EXPECT_EQ(json_field_string(&array, "0"), std::nullopt);
  // A null holder is accepted and simply gives nothing.
  EXPECT_EQ(json_field_i64(nullptr, "i"), std::nullopt);
}

// Entries have a data holder and a file holder, and each field has its own order of preference
// between them, as traced case by case below.
TEST(RhythmVerseSearch, EntryFieldsAndTheirDefaults) {
  core::ServiceConfig services;
  services.rhythmverse = "http://rv.test";
  using Check = std::function<void(const RvSong&)>;
  struct Case {
    std::string entry;
    Check check;
  };
  const Case cases[] = {
      {R"({"file":{"file_id":123}})",
       [](const RvSong& s) {
         // A numeric file_id becomes its text; every other field keeps its empty default.
         EXPECT_EQ(s.file_id, "123");
         EXPECT_EQ(s.title, "");
         EXPECT_EQ(s.album_art_url, std::nullopt);
         EXPECT_EQ(s.download_url, "");
         EXPECT_FALSE(s.external);
         EXPECT_EQ(s.open_url, "");
         EXPECT_TRUE(s.difficulties.empty());
       }},
      {R"({"data":{"title":"","artist":"A","year":2019.0,"album_art":"img/x.jpg"},
          "file":{"file_id":"f","file_title":"FT","file_artist":"FA","file_year":"1999",
                  "file_album":"FB","file_genre":"FG","album_art":"http://cdn/y.png"}})",
       [](const RvSong& s) {
         // data's empty title falls back to file_title, while data's artist and year win over the
         // file's. year keeps the number's literal text "2019.0".
         EXPECT_EQ(s.title, "FT");
         EXPECT_EQ(s.artist, "A");
         EXPECT_EQ(s.year, "2019.0");
         EXPECT_EQ(s.album, "FB");
         EXPECT_EQ(s.genre, "FG");
         // data's relative album art is appended to the base URL with no separator added and wins
         // over the file's absolute one.
         EXPECT_EQ(s.album_art_url, "http://rv.testimg/x.jpg");
       }},
      {R"({"file":{"file_id":"f","album_art":"http://cdn/y.png"}})",
       [](const RvSong& s) { EXPECT_EQ(s.album_art_url, "http://cdn/y.png"); }},
      {R"({"data":{"song_length":"245"},"file":{"file_id":"f","song_length":10}})",
       [](const RvSong& s) { EXPECT_EQ(s.song_length_ms, 245000u); }},
      {R"({"data":{"song_length":-5},"file":{"file_id":"f","song_length":10}})",
       [](const RvSong& s) { EXPECT_EQ(s.song_length_ms, 0u); }},
      {R"({"data":{"song_length":245.5},"file":{"file_id":"f","song_length":10}})",
       [](const RvSong& s) { EXPECT_EQ(s.song_length_ms, 10000u); }},
      {R"({"data":{"song_length":9223372036854775807},"file":{"file_id":"f"}})",
       [](const RvSong& s) { EXPECT_EQ(s.song_length_ms, UINT64_MAX); }},
      {R"({"data":{"diff_guitar":5,"diff_bass":5,"diff_drums":2,"diff_bassghl":"4"},
          "file":{"file_id":"f","diff_guitar":3,"diff_bass":-1,"diff_drums":"x",
                  "diff_vocals_harm":0,"diff_keys":3000000000}})",
       [](const RvSong& s) {
         // The file's difficulty wins when it is a whole number. Its -1 removes bass altogether,
         // its "x" falls back to data's drums 2, text "4" counts, 0 is kept, and 3000000000 clamps
         // to INT32_MAX.
         const std::map<std::string, std::int32_t> expected{
             {"bassghl", 4}, {"drums", 2}, {"guitar", 3}, {"keys", INT32_MAX}, {"vocals_harm", 0}};
         EXPECT_EQ(s.difficulties, expected);
       }},
      // A doubled sign is no number: the other holder's value stands in.
      {R"({"data":{"diff_guitar":5,"song_length":"-+1"},
          "file":{"file_id":"f","diff_guitar":"+-3","song_length":"12","size":"+-2048"}})",
       [](const RvSong& s) {
         EXPECT_EQ(s.difficulties, (std::map<std::string, std::int32_t>{{"guitar", 5}}));
         EXPECT_EQ(s.song_length_ms, 12000u);
         EXPECT_EQ(s.size_bytes, 0u);
       }},
      {R"({"file":{"file_id":"f","author":{"name":"Auth"},"charter":"C","user":"U"}})",
       [](const RvSong& s) { EXPECT_EQ(s.charter, "Auth"); }},
      {R"({"file":{"file_id":"f","author":"Auth","charter":"","user":"U"}})",
       [](const RvSong& s) { EXPECT_EQ(s.charter, "U"); }},
      {R"({"file":{"file_id":"f","download_url":"/dl/x.zip","download_page_url_full":"http://p",
                   "file_name":"x.zip","size":"2048","gameformat":"yarg"}})",
       [](const RvSong& s) {
         // A relative download_url is not external, so open_url takes download_page_url_full and
         // size given as text is read as a number.
         EXPECT_EQ(s.download_url, "/dl/x.zip");
         EXPECT_FALSE(s.external);
         EXPECT_EQ(s.open_url, "http://p");
         EXPECT_EQ(s.file_name, "x.zip");
         EXPECT_EQ(s.size_bytes, 2048u);
         EXPECT_EQ(s.gameformat, "yarg");
       }},
      {R"({"file":{"file_id":"f","download_url":"https://mega.example/x",
                   "download_page_url_full":"http://p","size":-3}})",
       [](const RvSong& s) {
         // An absolute download_url counts as external and becomes open_url itself; a negative
         // size gives 0.
         EXPECT_TRUE(s.external);
         EXPECT_EQ(s.open_url, "https://mega.example/x");
         EXPECT_EQ(s.size_bytes, 0u);
       }},
  };
  for (const auto& c : cases) {
    auto doc = core::json::parse(c.entry);
    ASSERT_TRUE(doc) << c.entry;
    auto song = parse_rhythmverse_entry(*doc, services);
    ASSERT_TRUE(song) << c.entry;
    // Set after the asserts so that a failing check names the entry it came from.
    SCOPED_TRACE(c.entry);
    c.check(*song);
  }
}

// The registered command reads page, query and filters from its JSON arguments and answers with
// the camelCase result, the string total "3" becoming 3. A failure answers with the error as a
// JSON string.
TEST(RhythmVerseSearch, CommandAnswersTheResultInPageForm) {
  FakeSearchApi api;
  api.body = R"({"data":{"records":{"total_filtered":"3"},"songs":[{"data":{"title":"T",
      "diff_drums":1},"file":{"file_id":"9","download_url":"/d","file_name":"t.sng"}}]}})";
  core::Runtime runtime;
  core::NullEventSink sink;
  core::Dispatcher dispatcher(runtime, sink, api.services());
  register_rhythmverse_commands(dispatcher);

  // Dispatches and waits, giving back a success flag and the answer text.
  auto call = [&](std::string args) {
    return tarravel::testing::dispatch_and_wait(dispatcher, "search_rhythmverse", std::move(args));
  };
  auto [ok, json] = call(R"({"query":"t","page":0,"instrument":null,"year":null,"genre":null})");
  ASSERT_TRUE(ok) << json;
  EXPECT_EQ(json,
            "{\"total\":3,\"songs\":[{\"fileId\":\"9\",\"title\":\"T\",\"artist\":\"\","
            "\"album\":\"\",\"genre\":\"\",\"year\":\"\",\"charter\":\"\",\"songLengthMs\":0,"
            "\"gameformat\":\"\",\"difficulties\":{\"drums\":1},\"albumArtUrl\":null,"
            "\"downloadUrl\":\"/d\",\"openUrl\":\"\",\"external\":false,\"fileName\":\"t.sng\","
            "\"sizeBytes\":0}]}");

  // The same server now refuses, and the search failure comes back through the command as its
  // error.
  api.status = 503;
  auto [failed, message] = call(R"({"query":"t","page":1,"instrument":null,"year":null,
      "genre":null})");
  EXPECT_FALSE(failed);
  EXPECT_EQ(message, "\"RhythmVerse search failed (HTTP 503 Service Unavailable)\"");
}

// The serializers escape quotes, backslashes and newlines, keep non-ASCII as raw UTF-8, write
// difficulties in sorted key order, carry the full uint64 range, and write null for an absent
// album art URL. A negative total passes through unchanged, and songs are joined by commas in
// order.
TEST(RhythmVerseSearch, AnswerTextsKeepTheirExactBytes) {
  RvSong full;
  full.file_id = "f\"1";
  full.title = "T\\itle\n";
  full.artist = "Art\u00e9";
  full.album = "Al";
  full.genre = "G";
  full.year = "1999";
  full.charter = "C";
  full.song_length_ms = 18446744073709551615u;
  full.gameformat = "rb3con";
  full.difficulties = {{"drums", -1}, {"bass", 2147483647}, {"g\"x", 0}};
  full.album_art_url = "http://127.0.0.1/a.png";
  full.download_url = "/d";
  full.open_url = "/o";
  full.external = true;
  full.file_name = "x.zip";
  full.size_bytes = 42;
  RvSearchResult none;
  none.total = -3;
  RvSearchResult two;
  two.total = 2;
  two.songs = {RvSong{}, full};
  const std::string full_text =
      R"({"fileId":"f\"1","title":"T\\itle\n","artist":"Arté","album":"Al","genre":"G",)"
      R"("year":"1999","charter":"C","songLengthMs":18446744073709551615,"gameformat":"rb3con",)"
      R"("difficulties":{"bass":2147483647,"drums":-1,"g\"x":0},)"
      R"("albumArtUrl":"http://127.0.0.1/a.png","downloadUrl":"/d","openUrl":"/o",)"
      R"("external":true,"fileName":"x.zip","sizeBytes":42})";
  const std::string empty_text =
      R"({"fileId":"","title":"","artist":"","album":"","genre":"","year":"","charter":"",)"
      R"("songLengthMs":0,"gameformat":"","difficulties":{},"albumArtUrl":null,"downloadUrl":"",)"
      R"("openUrl":"","external":false,"fileName":"","sizeBytes":0})";
  const std::pair<std::string, std::string> cases[] = {
      {rv_song_json(full), full_text},
      {rv_search_result_json(none), R"({"total":-3,"songs":[]})"},
      {rv_search_result_json(two), R"({"total":2,"songs":[)" + empty_text + "," + full_text + "]}"},
      {rv_progress_json({"i\"d", 0, 18446744073709551615u, false, true}),
       R"({"fileId":"i\"d","received":0,"total":18446744073709551615,"done":false,"extracting":true})"},
      {rv_progress_json({"", 5, 7, true, false}),
       R"({"fileId":"","received":5,"total":7,"done":true,"extracting":false})"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace tarravel::acquisition
