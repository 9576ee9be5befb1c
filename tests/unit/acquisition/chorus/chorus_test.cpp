/*
 * Tests the Chorus Encore commands end to end against fake HTTP hosts: search request building and
 * answer rewriting, chart downloads to disk, previews, chart source lookup and the files base.
 * Most tests build a Harness, whose Dispatcher runs the registered commands against a FakeChorus
 * and records progress events in a RecordingSink. Commands answer a pair of success flag and JSON
 * text, and failures carry a quoted message. Some tests call download_chart, search_chorus or
 * preview_chorus_chart directly, passing a changed ServiceConfig to point them at closed ports or
 * custom hosts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "acquisition/chorus/chorus.h"
#include "acquisition/chorus/chorus_commands.h"
#include "core/dispatcher.h"
#include "core/json.h"
#include "fakes/fake_chorus.h"
#include "fakes/raw_server.h"
#include "library/media/preview.h"
#include "library/sng.h"
#include "support/builders.h"
#include "support/dispatch_call.h"
#include "support/recording_sink.h"

namespace tarravel::acquisition {
namespace {

namespace fs = std::filesystem;
using fakes::Delivery;
using fakes::FakeChorus;
using tarravel::testing::build_sng;
using tarravel::testing::SngSpec;

using tarravel::testing::RecordingSink;

// Bundles everything a command call needs. Members are declared in the order they must be built,
// because the dispatcher takes runtime, sink and the fake's service config in its initializer.
struct Harness {
  tarravel::testing::TempDir dir;
  FakeChorus chorus;
  core::Runtime runtime;
  RecordingSink sink;
  core::Dispatcher dispatcher{runtime, sink, chorus.services()};
  // Non-owning view of the AppState that the dispatcher owns after construction; it stays valid as
  // long as the Harness does.
  core::AppState* state = nullptr;

  // Gives the state a fresh data folder inside the temporary directory, hands ownership to the
  // dispatcher, and only then registers the Chorus commands.
  Harness() {
    auto owned = std::make_unique<core::AppState>();
    owned->data_dir = dir / "data";
    fs::create_directories(owned->data_dir);
    state = owned.get();
    dispatcher.set_state(std::move(owned));
    register_chorus_commands(dispatcher);
  }

  // Runs one named command with JSON arguments and blocks until it answers; the pair is the
  // success flag and the JSON answer or quoted error.
  std::pair<bool, std::string> call(std::string name, std::string args) {
    return tarravel::testing::dispatch_and_wait(dispatcher, std::move(name), std::move(args));
  }

  // The library folder as a string for destDir arguments; nothing creates it here, so tests rely
  // on the download to create it.
  std::string lib() const { return (dir / "lib").string(); }
};

// Builds a minimal chart container; by default its metadata is name=Tune and it holds one empty
// notes.chart, so a scan can succeed.
std::string chart_sng(
    std::vector<std::pair<std::string, std::string>> metadata = {{"name", "Tune"}},
    std::vector<tarravel::testing::SngFile> files = {{"notes.chart", "[Song]\n{\n}\n"}}) {
  SngSpec spec;
  spec.metadata = std::move(metadata);
  spec.files = std::move(files);
  return build_sng(spec);
}

// Each case pairs command arguments with the exact JSON body that must reach /api/search.
TEST(SearchChorus, RequestBodyIsBuiltFromTheArguments) {
  struct Case {
    std::string args;
    std::string body;
  };
  // Every body shares this prefix and suffix, so only instrument, page and search differ from case
  // to case.
  const std::string tail = R"(,"sort":null,"source":"bridge"})";
  const std::string head =
      R"({"difficulty":null,"drumType":null,"drumsReviewed":true,"instrument":)";
  // Traced rules: a blank query becomes "*" and page 0 becomes 1; ASCII and Unicode spaces around
  // the query are trimmed; a null or empty instrument is sent as null, but a whitespace-only one
  // is sent unchanged.
  const Case cases[] = {
      {R"({"query":"   ","page":0})", head + R"(null,"page":1,"per_page":25,"search":"*")" + tail},
      {R"({"query":" muse \t","page":1,"instrument":null})",
       head + R"(null,"page":1,"per_page":25,"search":"muse")" + tail},
      {R"({"query":"a b","page":2,"instrument":""})",
       head + R"(null,"page":2,"per_page":25,"search":"a b")" + tail},
      {R"({"query":"\u00a0x\u3000","page":3,"instrument":"  "})",
       head + R"("  ","page":3,"per_page":25,"search":"x")" + tail},
      {R"({"query":"q","page":1,"instrument":"drums"})",
       head + R"("drums","page":1,"per_page":25,"search":"q")" + tail},
  };
  Harness h;
  for (const auto& c : cases) {
    // Requests are cleared each round so that exactly one request per call can be checked.
    h.chorus.server().clear_requests();
    auto [ok, json] = h.call("search_chorus", c.args);
    EXPECT_TRUE(ok) << c.args << " " << json;
    // The fake answers an empty result by default, so every case must come back in the rewritten
    // form with found 0.
    EXPECT_EQ(json, R"({"found":0,"data":[]})");
    auto requests = h.chorus.server().requests();
    ASSERT_EQ(requests.size(), 1u) << c.args;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/search");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].has_header("User-Agent"));
    EXPECT_EQ(requests[0].body, c.body) << c.args;
  }
}

// Feeds raw service answers to the rewriter. A success must give a fixed key order with every
// chart field present, and a refusal must give the exact error text.
TEST(SearchChorus, AnswerIsRewrittenInFixedFormOrRefused) {
  // The chart fields that come out null or false when the service leaves them out.
  const std::string empty_rest =
      R"("name":null,"artist":null,"album":null,"genre":null,"year":null,"charter":null,)"
      R"("song_length":null,"albumArtMd5":null,"hasVideoBackground":false,"pro_drums":null,)"
      R"("five_lane_drums":null,"diff_guitar":null,"diff_guitar_coop":null,"diff_rhythm":null,)"
      R"("diff_bass":null,"diff_drums":null,"diff_drums_real":null,"diff_keys":null,)"
      R"("diff_guitarghl":null,"diff_guitar_coop_ghl":null,"diff_rhythm_ghl":null,)"
      R"("diff_bassghl":null,"diff_vocals":null)";
  struct Case {
    std::string input;
    // Case order matters only through output: an empty output means the input must be refused.
    std::string output;  // empty: refused with `error`
    std::string error = {};
  };
  // Successes show missing found becoming 0, missing md5 becoming "", chartId 0, unknown keys
  // dropped, error null accepted, and the largest u64 kept. Control characters stay escaped while
  // non-ASCII text is written raw. Refusals cover wrong types, negatives for unsigned fields, i32
  // overflow, duplicate keys even when unknown, a non-object root, truncated JSON and fractions.
  const Case cases[] = {
      {R"({"data":[{"md5":"abc"}],"found":7})",
       R"({"found":7,"data":[{"md5":"abc","chartId":0,)" + empty_rest + "}]}"},
      {R"({"data":[]})", R"({"found":0,"data":[]})"},
      {R"({"found":3,"extra":{"x":1}})", R"({"found":3,"data":[]})"},
      {R"({"found":2,"data":[],"error":null})", R"({"found":2,"data":[]})"},
      {R"({"data":[{"diff_vocals":-1,"year":"1999","song_length":1234,"pro_drums":true,"unknown":5,"chartId":9}]})",
       R"({"found":0,"data":[{"md5":"","chartId":9,"name":null,"artist":null,"album":null,"genre":null,"year":"1999",)"
       R"("charter":null,"song_length":1234,"albumArtMd5":null,"hasVideoBackground":false,"pro_drums":true,)"
       R"("five_lane_drums":null,"diff_guitar":null,"diff_guitar_coop":null,"diff_rhythm":null,"diff_bass":null,)"
       R"("diff_drums":null,"diff_drums_real":null,"diff_keys":null,"diff_guitarghl":null,"diff_guitar_coop_ghl":null,)"
       R"("diff_rhythm_ghl":null,"diff_bassghl":null,"diff_vocals":-1}]})"},
      {R"({"found":18446744073709551615,"data":[{"md5":"q\"\u0001\u00e9","name":"","five_lane_drums":false,"hasVideoBackground":true,"diff_keys":-2147483648,"diff_vocals":null}]})",
       R"({"found":18446744073709551615,"data":[{"md5":"q\"\u0001é","chartId":0,"name":"","artist":null,"album":null,)"
       R"("genre":null,"year":null,"charter":null,"song_length":null,"albumArtMd5":null,"hasVideoBackground":true,)"
       R"("pro_drums":null,"five_lane_drums":false,"diff_guitar":null,"diff_guitar_coop":null,"diff_rhythm":null,)"
       R"("diff_bass":null,"diff_drums":null,"diff_drums_real":null,"diff_keys":-2147483648,"diff_guitarghl":null,)"
       R"("diff_guitar_coop_ghl":null,"diff_rhythm_ghl":null,"diff_bassghl":null,"diff_vocals":null}]})"},
      {R"({"data":[{"year":1999}]})", "", "invalid type: integer `1999`, expected a string"},
      {R"({"data":[{"chartId":-1}]})", "", "invalid value: integer `-1`, expected u64"},
      {R"({"data":[{"md5":null}]})", "", "invalid type: null, expected a string"},
      {R"({"data":[{"hasVideoBackground":null}]})", "", "invalid type: null, expected a boolean"},
      {R"({"found":null})", "", "invalid type: null, expected u64"},
      {R"({"data":[{"md5":"a","md5":"b"}]})", "", "duplicate field `md5`"},
      {R"({"data":[{"diff_bass":3000000000}]})", "",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"data":{}})", "", "invalid type: map, expected a sequence"},
      {R"([1])", "", "invalid type: sequence, expected struct ChorusSearchResponse"},
      {R"({"found":1)", "", "Missing a comma or '}' after an object member. at offset 10"},
      {R"({"data":[{"pro_drums":1}]})", "", "invalid type: integer `1`, expected a boolean"},
      {R"({"data":[{"song_length":-5}]})", "", "invalid value: integer `-5`, expected u64"},
      {R"({"data":[{"md5":"a","x":1,"x":2}]})", "", "duplicate field `x`"},
      {R"({"found":1,"found":2})", "", "duplicate field `found`"},
      {R"({"data":[7]})", "", "invalid type: integer `7`, expected struct ChorusChart"},
      {R"({"found":1.5})", "", "invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) {
    auto out = rewrite_chorus_search_response(c.input);
    if (c.output.empty()) {
      // The streamed value is only read when the assertion fails, and that only happens when a
      // value is present.
      ASSERT_FALSE(out.has_value()) << c.input << " gave " << *out;
      EXPECT_EQ(out.error(), c.error) << c.input;
    } else {
      ASSERT_TRUE(out.has_value()) << c.input << " " << out.error();
      EXPECT_EQ(*out, c.output) << c.input;
    }
  }
}

// Failure messages carry the HTTP status text or the rewriter's reason behind a fixed prefix.
TEST(SearchChorus, FailuresCarryThePageMessages) {
  Harness h;
  h.chorus.answer_search(404, "nope");
  EXPECT_EQ(
      h.call("search_chorus", R"({"query":"x","page":1})"),
      std::make_pair(false, core::json::quote("Chorus Encore search failed (HTTP 404 Not Found)")));

  // A 200 answer that fails rewriting must put the rewriter's error after the prefix; only the
  // start is compared.
  h.chorus.answer_search(200, R"({"found":1,"data":[{"year":2001}]})");
  auto [ok, json] = h.call("search_chorus", R"({"query":"x","page":1})");
  EXPECT_FALSE(ok);
  EXPECT_EQ(json.rfind("\"Unexpected response from Chorus Encore: invalid type: integer `2001`", 0),
            0u)
      << json;

  // Answers that carry no results are the service's faults, not an empty search.
  const std::pair<std::string, std::string> faults[] = {
      {R"({})", "no results"},
      {R"({"extra":1})", "no results"},
      {R"({"error":"Too many requests"})", "Too many requests"},
      {R"({"found":3,"data":[],"error":"Search index offline"})", "Search index offline"},
      {R"({"error":""})", "no results"},
      {R"({"error":{"code":5}})", "no results"},
  };
  for (const auto& [body, why] : faults) {
    h.chorus.answer_search(200, body);
    EXPECT_EQ(
        h.call("search_chorus", R"({"query":"x","page":1})"),
        std::make_pair(false, core::json::quote("Unexpected response from Chorus Encore: " + why)))
        << body;
  }

  // Port 9 on loopback is used as a closed port, so the connection fails before any HTTP exchange.
  auto closed = h.chorus.services();
  closed.chorus_api = "http://127.0.0.1:9";
  auto unreachable = search_chorus(closed, "x", 1, std::nullopt);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().rfind("Could not reach Chorus Encore: ", 0), 0u)
      << unreachable.error();
}

// 16u << 20 is 16777216 bytes, so the first answer is exactly 16 MiB and must pass, while the
// second is one byte over and must be refused.
TEST(SearchChorus, AnswersBeyondTheTextBoundAreRefused) {
  // A valid answer, padded past 16 MiB: it is not read whole.
  Harness h;
  const std::string answer = R"({"found":0,"data":[]})";
  h.chorus.answer_search(200, answer + std::string((16u << 20) - answer.size(), ' '));
  EXPECT_EQ(h.call("search_chorus", R"({"query":"x","page":1})").first, true);
  h.chorus.answer_search(200, answer + std::string((16u << 20) - answer.size() + 1, ' '));
  EXPECT_EQ(
      h.call("search_chorus", R"({"query":"x","page":1})"),
      std::make_pair(
          false, core::json::quote(
                     "Unexpected response from Chorus Encore: the answer is larger than 16 MiB")));
}

// One decoded chorus-progress event.
struct Progress {
  std::uint64_t received;
  std::uint64_t total;
  bool done;
};

// Decodes every recorded event, expecting each to be a progress event for md5. It also checks the
// payload byte for byte against compact JSON with keys md5, received, total and done in that
// order.
std::vector<Progress> progress_of(const RecordingSink& sink, std::string_view md5) {
  std::vector<Progress> out;
  for (const auto& [name, payload] : sink.events) {
    EXPECT_EQ(name, "chorus-progress");
    auto doc = core::json::parse(payload);
    EXPECT_TRUE(doc.has_value());
    EXPECT_EQ(std::string((*doc)["md5"].GetString()), md5);
    out.push_back(
        {(*doc)["received"].GetUint64(), (*doc)["total"].GetUint64(), (*doc)["done"].GetBool()});
    const Progress& p = out.back();
    EXPECT_EQ(payload, "{\"md5\":" + core::json::quote(md5) + ",\"received\":" +
                           std::to_string(p.received) + ",\"total\":" + std::to_string(p.total) +
                           ",\"done\":" + (p.done ? "true" : "false") + "}");
  }
  return out;
}

// Runs the same download once with a Content-Length and once without, which changes only the
// reported total.
TEST(DownloadChart, StreamsRenamesAndRecordsBothStoresForLengthAndNoLength) {
  const auto bytes =
      chart_sng({{"name", "Tune"}, {"artist", "Band"}},
                {{"notes.chart", "[Song]\n{\n}\n"}, {"song.ogg", std::string(300000, 'a')}});
  for (auto delivery : {Delivery::WithLength, Delivery::NoLength}) {
    Harness h;
    h.chorus.serve("abc.sng", {bytes, delivery});
    auto [ok, json] =
        h.call("download_chart", R"({"md5":"abc","filename":"AC/DC: Live?","destDir":")" + h.lib() +
                                     R"(","noVideo":false})");
    ASSERT_TRUE(ok) << json;
    const fs::path target = h.dir / "lib" / "AC_DC_ Live_.sng";
    EXPECT_EQ(tarravel::testing::read_file(target), bytes);
    // The partial file is renamed into place, so no .part file may remain.
    EXPECT_FALSE(fs::exists(h.dir / "lib" / "AC_DC_ Live_.sng.part"));

    auto progress = progress_of(h.sink, "abc");
    ASSERT_GE(progress.size(), 2u);
    // Without a Content-Length, every event reports total 0.
    const std::uint64_t total = delivery == Delivery::WithLength ? bytes.size() : 0;
    // All events but the last are not done and must show strictly growing byte counts.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
      EXPECT_FALSE(progress[i].done);
      EXPECT_EQ(progress[i].total, total);
      if (i > 0) {
        EXPECT_GT(progress[i].received, progress[i - 1].received);
      }
    }
    EXPECT_TRUE(progress.back().done);
    // The final event is done and reports the whole body.
    EXPECT_EQ(progress.back().received, bytes.size());
    EXPECT_EQ(progress.back().total, total);

    auto songs = h.state->library_songs.copy();
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_EQ(songs[0].name, "Tune");
    EXPECT_EQ(songs[0].path, target.string());
    // The song's source is the destination folder as passed in, and the command answers the
    // serialized song.
    EXPECT_EQ(songs[0].source, h.lib());
    EXPECT_EQ(json, core::serialize_song(songs[0]));
    auto history = h.state->download_history.copy();
    ASSERT_EQ(history.size(), 1u);
    // A history record holds the md5, saved path, file URL, source "chorus" and the file name that
    // was used.
    EXPECT_EQ(history[0], (core::DownloadRecord{"abc", target.string(),
                                                h.chorus.services().chorus_files + "/abc.sng",
                                                "chorus", "AC_DC_ Live_.sng"}));
    // Both stores are written to the data folder after a success.
    EXPECT_TRUE(fs::exists(h.dir / "data" / "library.json"));
    EXPECT_TRUE(fs::exists(h.dir / "data" / "downloads.json"));
  }
}

// A blank filename falls back to "chart", and noVideo true asks for the md5 with a _novideo
// suffix.
TEST(DownloadChart, SecondDownloadGetsNumberedNameAndReplacesTheHistoryRecord) {
  Harness h;
  const auto bytes = chart_sng();
  h.chorus.serve("m5_novideo.sng", {bytes, Delivery::WithLength});
  // A record for another md5 must survive the repeat downloads untouched.
  core::DownloadRecord unrelated{"other", "/elsewhere.sng", "u", "chorus", "elsewhere.sng"};
  h.state->download_history.replace({unrelated});
  const std::string args =
      R"({"md5":"m5","filename":"  ","destDir":")" + h.lib() + R"(","noVideo":true})";
  ASSERT_TRUE(h.call("download_chart", args).first);
  ASSERT_TRUE(h.call("download_chart", args).first);

  const fs::path first = h.dir / "lib" / "chart.sng";
  // The second download finds chart.sng taken and numbers its name, starting at 2.
  const fs::path second = h.dir / "lib" / "chart (2).sng";
  auto songs = h.state->library_songs.copy();
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0].path, first.string());
  EXPECT_EQ(songs[1].path, second.string());
  auto history = h.state->download_history.copy();
  // The library keeps both songs, but the history keeps one record per md5, so the second download
  // replaces the first record.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0], unrelated);
  EXPECT_EQ(history[1], (core::DownloadRecord{"m5", second.string(),
                                              h.chorus.services().chorus_files + "/m5_novideo.sng",
                                              "chorus", "chart.sng"}));
  for (const auto& request : h.chorus.server().requests()) {
    EXPECT_EQ(request.path, "/files/m5_novideo.sng");
    EXPECT_FALSE(request.has_header("User-Agent"));
  }
}

// Walks failure paths in order on one Harness; files from earlier steps shape the names later
// steps pick.
TEST(DownloadChart, FailuresLeaveFilesAsDocumentedAndRecordNothing) {
  Harness h;
  const auto bytes = chart_sng();
  h.chorus.serve("cut.sng", {bytes, Delivery::BreakOff});
  h.chorus.serve("junk.sng", {"this is not a container", Delivery::WithLength});
  auto args = [&](std::string md5, std::string dest) {
    return R"({"md5":")" + md5 + R"(","filename":"X","destDir":")" + dest + R"(","noVideo":false})";
  };

  // BreakOff ends the body early, so the download fails, the partial file stays and the final name
  // is never created.
  auto [ok, json] = h.call("download_chart", args("cut", h.lib()));
  EXPECT_FALSE(ok);
  EXPECT_EQ(json.rfind("\"Download interrupted: ", 0), 0u) << json;
  EXPECT_TRUE(fs::exists(h.dir / "lib" / "X.sng.part"));
  EXPECT_FALSE(fs::exists(h.dir / "lib" / "X.sng"));
  // No event from the broken download may report done.
  for (const auto& [name, payload] : h.sink.events)
    EXPECT_EQ(payload.find("\"done\":true"), std::string::npos);

  // A later attempt picks X.sng again and its partial file replaces the old one.
  h.chorus.serve("cut.sng", {bytes, Delivery::WithLength});
  ASSERT_TRUE(h.call("download_chart", args("cut", h.lib())).first);
  EXPECT_EQ(tarravel::testing::read_file(h.dir / "lib" / "X.sng"), bytes);
  EXPECT_FALSE(fs::exists(h.dir / "lib" / "X.sng.part"));
  // Stores are emptied so that the final check sees only what later steps recorded.
  h.state->library_songs.replace({});
  h.state->download_history.replace({});

  // A body that is no container fails the scan, and the numbered file it would have used must not
  // be left behind.
  EXPECT_EQ(h.call("download_chart", args("junk", h.lib())),
            std::make_pair(false, core::json::quote("Downloaded file could not be scanned")));
  EXPECT_FALSE(fs::exists(h.dir / "lib" / "X (2).sng"));

  // An md5 the fake does not serve gives a 404 with its status text.
  EXPECT_EQ(h.call("download_chart", args("missing", h.lib())),
            std::make_pair(false, core::json::quote("Download failed (HTTP 404 Not Found)")));

  // Anything but a stale partial file at a partial name counts as taken: passed over, untouched.
  fs::create_directories(h.dir / "lib" / "X.sng.part");
  auto [part_ok, part_json] = h.call("download_chart", args("cut", h.lib()));
  EXPECT_TRUE(part_ok) << part_json;
  EXPECT_TRUE(fs::is_directory(h.dir / "lib" / "X.sng.part"));
  EXPECT_EQ(tarravel::testing::read_file(h.dir / "lib" / "X (2).sng"), bytes);
  EXPECT_FALSE(fs::exists(h.dir / "lib" / "X (2).sng.part"));
  h.state->library_songs.replace({});
  h.state->download_history.replace({});

  auto closed = h.chorus.services();
  closed.chorus_files = "http://127.0.0.1:9";
  // A download against a closed file host fails with the "Download failed: " prefix rather than
  // "interrupted".
  auto unreachable = download_chart(*h.state, h.sink, closed, {"cut", "X", h.lib(), false});
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().rfind("Download failed: ", 0), 0u) << unreachable.error();

  // A relative destination is refused before anything is written, so no "lib" folder appears in
  // the working directory.
  EXPECT_EQ(
      h.call("download_chart", args("cut", "lib")),
      std::make_pair(false, core::json::quote("The destination folder must be an absolute path")));
  EXPECT_FALSE(fs::exists("lib"));

  // A plain file in the path makes creating the destination folder fail.
  tarravel::testing::write_file(h.dir / "plain", "file");
  auto [dir_ok, dir_json] =
      h.call("download_chart", args("cut", (h.dir / "plain" / "sub").string()));
  EXPECT_FALSE(dir_ok);
  EXPECT_EQ(dir_json.rfind("\"Cannot write to library folder: ", 0), 0u) << dir_json;

  // None of the failures above recorded anything.
  EXPECT_TRUE(h.state->library_songs.copy().empty());
  EXPECT_TRUE(h.state->download_history.copy().empty());
}

// Sorted file names in a folder; directory_iterator throws if the folder is missing, so callers
// also assert that it exists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DownloadChart, BodiesThatAreNoWholeChartLeaveNothingAndRecordNothing) {
  // The whole container that the truncated cases below are cut from.
  const auto whole = chart_sng({{"name", "Tune"}}, {{"notes.chart", "[Song]\n{\n}\n"},
                                                    {"song.ogg", std::string(5000, 'o')}});
  // The offset just past the "song.ogg" name, which ends the body inside the entry index.
  const std::size_t index_end = whole.find("song.ogg") + 8;
  struct Case {
    std::string label;
    std::string body;
  };
  // Each body fails the scan for a different reason: not a container, nothing at all, repeated
  // filler, missing entry data, a cut index, or only the start of the header.
  const Case cases[] = {
      {"html page", "<!DOCTYPE html><html><body>Not found</body></html>"},
      {"empty", ""},
      {"garbage", std::string(3000, '\x5A')},
      {"entry data cut short", whole.substr(0, whole.size() - 100)},
      {"index cut short", whole.substr(0, index_end)},
      {"header only", whole.substr(0, 30)},
  };
  for (const auto& c : cases) {
    Harness h;
    h.chorus.serve("bad.sng", {c.body, Delivery::WithLength});
    auto [ok, json] = h.call("download_chart", R"({"md5":"bad","filename":"X","destDir":")" +
                                                   h.lib() + R"(","noVideo":false})");
    EXPECT_FALSE(ok) << c.label;
    EXPECT_EQ(json, core::json::quote("Downloaded file could not be scanned")) << c.label;
    // The library folder exists but holds nothing, not even a partial file.
    EXPECT_TRUE(names_in(h.dir / "lib").empty())
        << c.label << ": " << ::testing::PrintToString(names_in(h.dir / "lib"));
    EXPECT_TRUE(h.state->library_songs.copy().empty()) << c.label;
    EXPECT_TRUE(h.state->download_history.copy().empty()) << c.label;
  }
}

// Six threads download different bodies under the same filename at once, and each must end up with
// its own file and its own content.
TEST(DownloadChart, ConcurrentDownloadsOfOneNameEachGetTheirOwnFile) {
  Harness h;
  std::vector<std::string> bodies;
  for (int i = 0; i < 6; ++i) {
    bodies.push_back(chart_sng({{"name", "Take " + std::to_string(i)}},
                               {{"notes.chart", "[Song]\n{\n}\n"},
                                {"song.ogg", std::string(400000, static_cast<char>('a' + i))}}));
    h.chorus.serve("c" + std::to_string(i) + ".sng", {bodies.back(), Delivery::NoLength});
  }
  // Each result starts as a failure so that a thread that never wrote its slot fails the check.
  std::vector<Result<core::Song>> results(6, fail(std::string("not run")));
  std::vector<std::thread> downloads;
  for (int i = 0; i < 6; ++i) {
    // Each thread writes only its own slot in results, so the vector is shared without a lock.
    downloads.emplace_back([&, i] {
      results[i] = download_chart(*h.state, h.sink, h.chorus.services(),
                                  {"c" + std::to_string(i), "Same", h.lib(), false});
    });
  }
  for (auto& d : downloads) d.join();
  std::set<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(results[i]) << i << ": " << results[i].error();
    EXPECT_EQ(tarravel::testing::read_file(results[i]->path), bodies[i]) << i;
    paths.insert(results[i]->path);
  }
  EXPECT_EQ(paths.size(), 6u);
  // Exactly six files remain, the plain name and numbers 2 to 6, with no partial files left.
  EXPECT_EQ(names_in(h.dir / "lib"),
            (std::vector<std::string>{"Same (2).sng", "Same (3).sng", "Same (4).sng",
                                      "Same (5).sng", "Same (6).sng", "Same.sng"}));
}

// Symbolic links at both the final and the partial name count as taken, so neither is followed or
// replaced.
TEST(DownloadChart, LinksAtTheNamesAreNeverWrittenThrough) {
  Harness h;
  const auto bytes = chart_sng();
  h.chorus.serve("l.sng", {bytes, Delivery::WithLength});
  fs::create_directories(h.dir / "lib");
  tarravel::testing::write_file(h.dir / "outside", "keep me");
  fs::create_symlink(h.dir / "outside", h.dir / "lib" / "Linked.sng.part");
  fs::create_symlink(h.dir / "outside", h.dir / "lib" / "Linked.sng");
  auto got = download_chart(*h.state, h.sink, h.chorus.services(), {"l", "Linked", h.lib(), false});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->path, (h.dir / "lib" / "Linked (2).sng").string());
  EXPECT_EQ(tarravel::testing::read_file(h.dir / "lib" / "Linked (2).sng"), bytes);
  // The link target keeps its content, which shows nothing was written through either link.
  EXPECT_EQ(tarravel::testing::read_file(h.dir / "outside"), "keep me");
  EXPECT_TRUE(fs::is_symlink(h.dir / "lib" / "Linked.sng"));
  EXPECT_TRUE(fs::is_symlink(h.dir / "lib" / "Linked.sng.part"));
  EXPECT_FALSE(fs::exists(h.dir / "lib" / "Linked (2).sng.part"));
}

// 124 two-byte sequences make a 248-byte name; with ".sng" that is 252 bytes, and adding ".part"
// would pass 255.
TEST(DownloadChart, LongNamesInWideCharactersFitTheFileSystem) {
  Harness h;
  h.chorus.serve("w.sng", {chart_sng(), Delivery::WithLength});
  std::string wide;
  for (int i = 0; i < 124; ++i) wide += "\xC3\xA9";
  // The second round also needs a numbered name, which must fit as well.
  for (int round = 0; round < 2; ++round) {
    auto got = download_chart(*h.state, h.sink, h.chorus.services(), {"w", wide, h.lib(), false});
    ASSERT_TRUE(got) << got.error();
    // The chosen name plus the 5 bytes of ".part" must fit in 255 bytes.
    EXPECT_LE(fs::path(got->path).filename().string().size() + 5, 255u);
  }
}

// A plain file stands where the data folder would be created, so saving the stores fails after the
// scan.
TEST(DownloadChart, LibraryWriteFailureKeepsTheSongInMemoryAndLeavesHistoryAlone) {
  Harness h;
  h.chorus.serve("w.sng", {chart_sng(), Delivery::WithLength});
  tarravel::testing::write_file(h.dir / "blocker", "file");
  h.state->data_dir = h.dir / "blocker" / "data";
  auto [ok, json] = h.call("download_chart", R"({"md5":"w","filename":"W","destDir":")" + h.lib() +
                                                 R"(","noVideo":false})");
  EXPECT_FALSE(ok);
  // The error must come from saving, not from scanning.
  EXPECT_NE(json, core::json::quote("Downloaded file could not be scanned"));
  // The song is added in memory before saving, but history is left empty, and the downloaded file
  // stays on disk.
  ASSERT_EQ(h.state->library_songs.copy().size(), 1u);
  EXPECT_TRUE(h.state->download_history.copy().empty());
  EXPECT_TRUE(fs::exists(h.dir / "lib" / "W.sng"));
}

// Expected preview URL for an entry's bytes and extension, built by the same library helper the
// command uses.
std::string entry_url(const std::string& plain, std::string_view extension) {
  return library::audio_data_url(plain, extension);
}

// Each case lists the container's entries and the entries, in order, that must be previewed.
TEST(PreviewChorusChart, ChoosesEntriesAsForLibrarySongs) {
  struct Case {
    std::vector<tarravel::testing::SngFile> files;
    std::vector<std::pair<std::string, std::string>> expected;  // plain bytes, extension
  };
  // song wins over preview, preview.opus wins over intro, intro is used when alone, named stems
  // are matched without regard to case while empty entries are skipped, and charts without audio
  // give no URLs.
  const Case cases[] = {
      {{{"song.ogg", "S"}, {"preview.ogg", "P"}}, {{"S", "ogg"}}},
      {{{"preview.opus", "P"}, {"intro.mp3", "I"}}, {{"P", "opus"}}},
      {{{"intro.mp3", "I"}, {"notes.mid", "M"}}, {{"I", "mp3"}}},
      {{{"Guitar.OGG", "G"}, {"drums_2.flac", "D"}, {"empty.ogg", ""}, {"vocals.wav", ""}},
       {{"G", "ogg"}, {"D", "flac"}}},
      {{{"notes.chart", "C"}, {"album.png", "A"}}, {}},
  };
  Harness h;
  for (const auto& c : cases) {
    h.chorus.serve(
        "p.sng", {chart_sng({{"preview_start_time", " 12500.9 "}}, c.files), Delivery::WithLength});
    auto result = preview_chorus_chart(h.chorus.services(), "p");
    std::vector<std::string> expected;
    for (const auto& [plain, ext] : c.expected) expected.push_back(entry_url(plain, ext));
    EXPECT_EQ(result.urls, expected) << c.files.front().name;
    EXPECT_EQ(result.offset_ms, 12500u);
  }
}

// Only plain digits with an optional trailing fraction are read. Spaces are trimmed, the fraction
// is dropped, overflow saturates at UINT64_MAX, and signs, a leading dot, exponents, words or
// empty text give 0.
TEST(PreviewChorusChart, OffsetReadsDecimalTexts) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"12500.9", 12500},
      {" 7 ", 7},
      {"-40", 0},
      {"soon", 0},
      {"", 0},
      {".5", 0},
      {"3.", 3},
      {"99999999999999999999999", UINT64_MAX},
      {"1e3", 0},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(preview_offset_ms(text), ms) << text;
}

TEST(PreviewChorusChart, ReadsOnlyTheWindowAndCappedRanges) {
  Harness h;
  // A 20 MiB entry is read from its first 8 MiB only.
  std::string big(20 * 1024 * 1024, '\0');
  // A byte pattern that changes along the entry, so a slice taken from the wrong place would not
  // match.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const auto big_sng = chart_sng({}, {{"song.ogg", big}});
  // The entry's data offset, read by the local parser, predicts the second Range request.
  const auto big_offset = library::sng_parse(big_sng).entries.at(0).offset;
  h.chorus.serve("big.sng", {big_sng, Delivery::WithLength});
  auto result = preview_chorus_chart(h.chorus.services(), "big");
  ASSERT_EQ(result.urls.size(), 1u);
  EXPECT_EQ(result.urls[0], entry_url(big.substr(0, 8388608), "ogg"));
  auto requests = h.chorus.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request reads the header window, bytes 0 to 262143, which is 256 KiB.
  EXPECT_EQ(requests[0].header("Range"), "bytes=0-262143");
  EXPECT_FALSE(requests[0].has_header("User-Agent"));
  // The second request covers 8388608 bytes from the entry's offset, which is the per-entry cap.
  EXPECT_EQ(requests[1].header("Range"),
            "bytes=" + std::to_string(big_offset) + "-" + std::to_string(big_offset + 8388608 - 1));

  // Metadata longer than the window: nothing to preview.
  h.chorus.serve("long.sng", {chart_sng({{"k", std::string(300000, 'v')}}, {{"song.ogg", "S"}}),
                              Delivery::WithLength});
  // When the metadata alone does not fit in the window, the result is empty.
  EXPECT_EQ(preview_chorus_chart(h.chorus.services(), "long"), library::PreviewResult{});

  // The window ends inside the second index entry: the first is still previewed.
  h.chorus.serve("cut.sng", {chart_sng({{"k", std::string(262044, 'v')}},
                                       {{"song.ogg", "S"}, {"guitar.ogg", "G"}}),
                             Delivery::WithLength});
  EXPECT_EQ(preview_chorus_chart(h.chorus.services(), "cut").urls,
            std::vector<std::string>{entry_url("S", "ogg")});

  // A file host that ignores Range still gives the capped bytes.
  h.chorus.serve("whole.sng", {chart_sng({}, {{"bass.ogg", "B"}}), Delivery::NoLength});
  EXPECT_EQ(preview_chorus_chart(h.chorus.services(), "whole").urls,
            std::vector<std::string>{entry_url("B", "ogg")});
}

// A container header that lists entries (name, size) whose data lies after the header.
std::string sng_header_listing(const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  // Appends value as a little-endian integer of the given byte width.
  auto le = [](std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::string out = "SNGPKG";
  le(out, 1, 4);
  out.append(16, '\0');  // mask
  le(out, 8, 8);         // metadata: only its count
  le(out, 0, 8);
  // The index size counts its 8-byte count and, for each entry, a name-length byte, the name, and
  // two 8-byte fields.
  std::uint64_t index_size = 8;
  for (const auto& [name, size] : entries) index_size += 1 + name.size() + 16;
  le(out, index_size, 8);
  le(out, entries.size(), 8);
  // Entry offsets start past the header and grow by each entry's size, so entries lie back to
  // back.
  std::uint64_t offset = out.size() + index_size + 8;
  std::uint64_t data_size = 0;
  for (const auto& [name, size] : entries) {
    out += static_cast<char>(name.size());
    out += name;
    le(out, size, 8);
    le(out, offset, 8);
    offset += size;
    data_size += size;
  }
  le(out, data_size, 8);
  return out;
}

// A file host for one chart of `total` bytes, the header first and zeros after it; it answers
// every Range and counts the body bytes it sent.
struct CountingChartHost {
  fakes::FakeServer server;
  // Both counters are atomic because handlers run on the server's threads while the test reads
  // them.
  std::atomic<std::uint64_t> served{0};
  std::atomic<int> ranges{0};

  CountingChartHost(std::string header, std::uint64_t total) {
    auto head = std::make_shared<std::string>(std::move(header));
    server.server().Get("/files/many.sng", [this, head, total](const httplib::Request& req,
                                                               httplib::Response& res) {
      std::uint64_t first = 0;
      std::uint64_t last = 0;
      // Only a two-number Range starting inside the file is served; anything else gets 416.
      if (std::sscanf(req.get_header_value("Range").c_str(), "bytes=%lu-%lu", &first, &last) != 2 ||
          first >= total) {
        res.status = 416;
        return;
      }
      // A range running past the end is clamped, so a window larger than the file serves only the
      // file.
      last = std::min(last, total - 1);
      ++ranges;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(last) + "/" + std::to_string(total));
      res.set_content_provider(
          last - first + 1, "application/octet-stream",
          [this, head, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Chunks are at most 1 MiB; bytes past the header are left as zeros.
            std::string chunk(std::min<std::size_t>(length, 1 << 20), '\0');
            for (std::size_t i = 0; i < chunk.size(); ++i) {
              std::uint64_t at = first + offset + i;
              if (at < head->size()) chunk[i] = (*head)[at];
            }
            served += chunk.size();
            return sink.write(chunk.data(), chunk.size());
          });
    });
    server.start();
  }

  // A loopback service config whose file base is this host's /files path.
  core::ServiceConfig services() const {
    auto config = *core::loopback_service_config("{}");
    config.chorus_files = server.base_url() + "/files";
    return config;
  }
};

// Checks that preview fetches only what it keeps: one header window plus one range for each URL it
// returns, staying within the preview budget.
TEST(PreviewChorusChart, FetchesNoMoreThanTheBudgetAndEachNameOnce) {
  constexpr std::uint64_t kEntry = 8388608;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    std::size_t urls;
  };
  // 400 entries with one name, plus a case-changed spelling at index 3, must still give a single
  // URL.
  std::vector<std::pair<std::string, std::uint64_t>> one_name_many_times(400, {"song.ogg", kEntry});
  one_name_many_times.insert(one_name_many_times.begin() + 3, {"Song.OGG", kEntry});
  std::vector<std::pair<std::string, std::uint64_t>> every_stem;
  // One 8 MiB entry for each stem name the library knows; only 8 fit the budget.
  for (auto stem : library::preview_stem_names)
    every_stem.emplace_back(std::string(stem) + ".ogg", kEntry);
  const Case cases[] = {
      {"a name listed 401 times", one_name_many_times, 1},
      {"fourteen stems of 8 MiB", every_stem, 8},
  };
  for (const auto& c : cases) {
    const std::string header = sng_header_listing(c.entries);
    std::uint64_t total = header.size();
    for (const auto& entry : c.entries) total += entry.second;
    CountingChartHost host(header, total);
    auto result = preview_chorus_chart(host.services(), "many");
    EXPECT_EQ(result.urls.size(), c.urls) << c.name;
    // The header window and the entries that fit; nothing fetched only to be dropped.
    EXPECT_EQ(host.ranges.load(), 1 + static_cast<int>(c.urls)) << c.name;
    EXPECT_LE(host.served.load(), 262144 + library::kPreviewBudget) << c.name;
    // For example, with 401 entries the header is far below 262144 bytes, but the file is larger,
    // so the window serves 262144 bytes plus one 8388608-byte entry.
    EXPECT_EQ(host.served.load(), std::min<std::uint64_t>(total, 262144) + c.urls * kEntry)
        << c.name;
  }
}

// Chorus Encore that stops talking: the search gets nothing back, and a chart file sends its
// headers and a few bytes and then nothing.
TEST(ChorusCommands, StalledServersEndWithTheUsualAnswers) {
  // The raw server reads each request head and then holds the connection. A file GET without Range
  // gets headers promising 1000 bytes and only 6 bytes of body.
  fakes::RawServer silent([](int fd, fakes::RawServer& raw) {
    auto head = raw.read_request_head(fd);
    if (head.starts_with("GET /files/") && head.find("Range:") == std::string::npos) {
      raw.send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nSNGPKG");
    }
    raw.wait_for_close(fd);
  });
  // stallSeconds of 1 makes each silent connection give up after one second.
  auto services = *core::loopback_service_config(R"({"stallSeconds":1})");
  services.chorus_api = silent.base_url() + "/api";
  services.chorus_files = silent.base_url() + "/files";
  tarravel::testing::TempDir dir;
  core::Runtime runtime;
  RecordingSink sink;
  core::Dispatcher dispatcher{runtime, sink, services};
  auto owned = std::make_unique<core::AppState>();
  owned->data_dir = dir / "data";
  fs::create_directories(owned->data_dir);
  core::AppState* state = owned.get();
  dispatcher.set_state(std::move(owned));
  register_chorus_commands(dispatcher);
  auto call = [&](std::string name, std::string args) {
    return tarravel::testing::dispatch_and_wait(dispatcher, std::move(name), std::move(args));
  };
  const std::string stalled = "no data received for 1 second";
  struct Case {
    std::string command;
    std::string args;
    std::pair<bool, std::string> answer;
  };
  // Search and download report the stall in their usual messages, while preview and chart source
  // answer empty successes.
  const Case cases[] = {
      {"search_chorus",
       R"({"query":"x","page":1})",
       {false, core::json::quote("Could not reach Chorus Encore: " + stalled)}},
      {"download_chart",
       R"({"md5":"m","filename":"M","destDir":")" + (dir / "lib").string() +
           R"(","noVideo":false})",
       {false, core::json::quote("Download interrupted: " + stalled)}},
      {"preview_chorus_chart", R"({"md5":"m"})", {true, R"({"urls":[],"offsetMs":0})"}},
      {"chorus_chart_source", R"({"md5":"m"})", {true, "null"}},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call(c.command, c.args), c.answer) << c.command;
    // Every command must finish well within 5 seconds despite the silent server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.command;
  }
  // The interrupted download records nothing.
  EXPECT_TRUE(state->download_history.copy().empty());
}

TEST(ChorusChartSourceAndPreview, CommandsAnswerEmptyInsteadOfFailing) {
  struct Case {
    std::string file;
    std::string answer;
  };
  Harness h;
  // The metadata key is matched without regard to case, and the value is trimmed of spaces and
  // tabs.
  h.chorus.serve("icon.sng", {chart_sng({{"Icon", "  customs \t"}}), Delivery::WithLength});
  h.chorus.serve("blank.sng", {chart_sng({{"icon", "   "}}), Delivery::WithLength});
  h.chorus.serve("none.sng", {chart_sng({{"name", "x"}}), Delivery::WithLength});
  // 70000 bytes of padding make this metadata too long to read, so its icon is not found.
  h.chorus.serve("long.sng", {chart_sng({{"icon", "far"}, {"pad", std::string(70000, 'p')}}),
                              Delivery::WithLength});
  h.chorus.serve("junk.sng", {"SNGPKG garbage", Delivery::WithLength});
  // Only a non-blank icon gives a string; blank, absent, unreadable, junk or missing files all
  // answer null with success.
  const Case cases[] = {
      {"icon", "\"customs\""}, {"blank", "null"}, {"none", "null"},
      {"long", "null"},        {"junk", "null"},  {"gone", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.call("chorus_chart_source", R"({"md5":")" + c.file + R"("})"),
              std::make_pair(true, c.answer))
        << c.file;
  }
  // A key that is no MD5 stays one name inside the chart folder.
  h.chorus.server().clear_requests();
  // The key is percent-encoded as a single path segment, so "/" and "?" cannot leave the files
  // folder.
  EXPECT_EQ(h.call("chorus_chart_source", R"({"md5":"../x?y z"})"),
            std::make_pair(true, std::string("null")));
  auto requests = h.chorus.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/files/..%2Fx%3Fy%20z.sng");
  // Preview of a missing or junk chart also succeeds with the empty result.
  EXPECT_EQ(h.call("preview_chorus_chart", R"({"md5":"gone"})"),
            std::make_pair(true, std::string(R"({"urls":[],"offsetMs":0})")));
  EXPECT_EQ(h.call("preview_chorus_chart", R"({"md5":"junk"})"),
            std::make_pair(true, std::string(R"({"urls":[],"offsetMs":0})")));
}

// The command answers the configured file base URL as a JSON string.
TEST(ChorusFilesBase, AnswersTheConfiguredFileHost) {
  Harness h;
  EXPECT_EQ(h.call("chorus_files_base", "{}"),
            std::make_pair(true, core::json::quote(h.chorus.services().chorus_files)));
}

}  // namespace
}  // namespace tarravel::acquisition
