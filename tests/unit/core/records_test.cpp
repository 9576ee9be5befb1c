/*
 * Tests how song, setlist, download and settings records are written to JSON and read back from
 * it. Each test builds records or JSON text, runs it through the serialize, pretty or parse
 * functions, and compares the result with a golden text or with the exact error message the reader
 * gives. The helpers song_from and setlist_from read in two steps: json::parse first, then the
 * record deserializer on the parsed document. One test checks that the quicker song-list document
 * reader gives the same songs or the same error as that two-step path. Others pin down key order,
 * defaults, array forms, nesting limits and the size of the output buffer.
 */
#include "core/records.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json.h"

namespace tarravel::core {
namespace {

// Every field gets a value other than its default, so a round trip that drops or swaps a field
// shows up. The name and artist hold a quote, a backslash and a non-ASCII letter to exercise
// escaping, and song_length_ms is the largest u64 value.
Song full_song() {
  Song s;
  s.id = "/lib/pack.con|song1";
  s.path = "/lib/pack.con";
  s.hash = "900150983cd24fb0d6963f7d28e17f72";
  s.hash_sha1 = "";
  s.name = "Tïtle \"quoted\"";
  s.artist = "Artist\\";
  s.album = "Album";
  s.genre = "Rock";
  s.year = "1999";
  s.charter = "Me";
  s.song_length_ms = 18446744073709551615ull;
  s.preview_start_ms = 1500;
  s.difficulties = {{"guitar", 3}, {"bass", -1}};
  s.format = SongFormat::Con;
  s.packed = true;
  s.has_album_art = true;
  s.art_path = "album.png";
  s.stems = {"song", "guitar"};
  s.size_bytes = 1234;
  s.modified = 1700000000;
  s.source = "/lib";
  s.icon = "rb";
  return s;
}

// A parse error is passed on as it is; otherwise the parsed document goes to deserialize_song, and
// any failure there comes back as the Result's error text.
Result<Song> song_from(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  return deserialize_song(*doc);
}

// Same two steps as song_from, ending in deserialize_setlist.
Result<Setlist> setlist_from(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  return deserialize_setlist(*doc);
}

TEST(Records, SongWritesAllKeysInDeclaredOrderAndReadsBack) {
  Song s = full_song();
  const std::string golden =
      R"({"id":"/lib/pack.con|song1","path":"/lib/pack.con",)"
      R"("hash":"900150983cd24fb0d6963f7d28e17f72","hashSha1":"","name":"Tïtle \"quoted\"",)"
      R"("artist":"Artist\\","album":"Album","genre":"Rock","year":"1999","charter":"Me",)"
      R"("songLengthMs":18446744073709551615,"previewStartMs":1500,)"
      R"("difficulties":{"bass":-1,"guitar":3},"format":"Con","packed":true,"hasAlbumArt":true,)"
      R"("artPath":"album.png","stems":["song","guitar"],"sizeBytes":1234,"modified":1700000000,)"
      R"("source":"/lib","icon":"rb"})";
  EXPECT_EQ(serialize_song(s), golden);
  // Reading the golden text back must give an equal Song, so the writer and the reader agree on
  // every key's name and form.
  auto back = song_from(golden);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // The store form carries the same bytes re-indented.
  EXPECT_EQ(pretty_song_list({s}), json::pretty("[" + golden + "]"));
  // The compact list is the records joined by commas inside brackets, with no whitespace added.
  EXPECT_EQ(serialize_song_list({s, s}), "[" + golden + "," + golden + "]");
}

TEST(Records, SongWithOnlyAnIdTakesDefaults) {
  // The unknown key, with its nested value, is skipped without error, and every key not given
  // takes its default.
  auto s = song_from(R"({"id":"x","unknown":{"deep":[1,2]}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->id, "x");
  EXPECT_EQ(s->format, SongFormat::None);
  EXPECT_FALSE(s->art_path);
  // The default record still writes every key: artPath as null when it holds nothing, and format
  // as "None".
  EXPECT_EQ(serialize_song(*s),
            R"({"id":"x","path":"","hash":"","hashSha1":"","name":"","artist":"","album":"",)"
            R"("genre":"","year":"","charter":"","songLengthMs":0,"previewStartMs":0,)"
            R"("difficulties":{},"format":"None","packed":false,"hasAlbumArt":false,)"
            R"("artPath":null,"stems":[],"sizeBytes":0,"modified":0,"source":"","icon":""})");
}

TEST(Records, SongReadingRulesAndTheirErrorTexts) {
  // Error texts are compared in full, so any change in their wording fails here.
  struct Case {
    const char* json;
    const char* error;  // nullptr = reads
  } cases[] = {
      {R"({"format":{"Midi":null}})", nullptr},
      {R"({"artPath":null,"difficulties":{"a":2147483647,"b":-2147483648}})", nullptr},
      {R"(["id","path"])", nullptr},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"format":"chart"})",
       "unknown variant `chart`, expected one of `Chart`, `Midi`, `Sng`, `Con`, `None`"},
      {R"({"format":{"Midi":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"format":{"Midi":null,"Sng":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"format":4})", "invalid type: integer `4`, expected string or map"},
      {R"({"Id":"case differs","id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"year":1999})", "invalid type: integer `1999`, expected a string"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"sizeBytes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"sizeBytes":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"modified":100.0})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"difficulties":{"g":2147483648}})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"difficulties":[]})", "invalid type: sequence, expected a map"},
      {R"({"stems":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"stems":null})", "invalid type: null, expected a sequence"},
      {R"({"packed":0})", "invalid type: integer `0`, expected a boolean"},
      {R"("song")", "invalid type: string \"song\", expected struct Song"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
  };
  // The cases show these rules. format takes a bare variant name or a one-key map whose value is
  // null. A song may also be an array, read in field order. Duplicate keys fail. Keys are
  // case-sensitive, so "Id" is skipped as unknown while "id":5 fails. Floats, even 100.0, are
  // refused for integer fields, as are integers outside the i32 or u64 range. null is refused
  // where a string or a sequence is expected.
  for (const auto& c : cases) {
    auto s = song_from(c.json);
    if (c.error) {
      // Each message streams the case's JSON so that a failure names its case.
      ASSERT_FALSE(s) << c.json;
      EXPECT_EQ(s.error(), c.error) << c.json;
    } else {
      EXPECT_TRUE(s) << c.json << ": " << s.error();
    }
  }
  // In the map form, the single key names the variant.
  EXPECT_EQ(song_from(R"({"format":{"Midi":null}})")->format, SongFormat::Midi);
  std::string too_long = "[\"\"";
  // The one element before the loop plus 22 from it make 23, one more than the 22 keys a Song
  // writes, so the array form refuses it by its length.
  for (int i = 1; i < 23; ++i) too_long += ",\"\"";
  too_long += "]";
  EXPECT_EQ(song_from(too_long).error(), "invalid length 23, expected fewer elements in array");
}

TEST(Records, SetlistRulesAreCanonicalAndOmittedWhenAbsent) {
  auto s = setlist_from(
      R"({"id":"u","name":"N","rules":{"genres":["b","a"],"decades":[1990],"yearMin":null,)"
      R"("limit":50,"diffMin":{"z":1,"a":2},"charters":[]}})");
  ASSERT_TRUE(s) << s.error();
  // rules is kept as canonical text. Its object keys come out sorted at every level (charters,
  // decades, diffMin, genres, limit, yearMin, and a before z inside diffMin), while array order
  // ("b","a") and a null value are kept. The missing songIds is written as [].
  EXPECT_EQ(serialize_setlist(*s),
            R"({"id":"u","name":"N","songIds":[],"rules":{"charters":[],"decades":[1990],)"
            R"("diffMin":{"a":2,"z":1},"genres":["b","a"],"limit":50,"yearMin":null}})");
  // The pretty form indents two spaces per level and puts a space after each colon, and the rules
  // text is re-indented along with the rest.
  EXPECT_EQ(pretty_setlist_list({*s}),
            "[\n  {\n    \"id\": \"u\",\n    \"name\": \"N\",\n    \"songIds\": [],\n"
            "    \"rules\": {\n      \"charters\": [],\n      \"decades\": [\n        1990\n"
            "      ],\n      \"diffMin\": {\n        \"a\": 2,\n        \"z\": 1\n      },\n"
            "      \"genres\": [\n        \"b\",\n        \"a\"\n      ],\n"
            "      \"limit\": 50,\n      \"yearMin\": null\n    }\n  }\n]");
  // A rules value of null counts as absent, so the written setlist has no rules key at all.
  // Duplicate song ids are kept as given.
  auto null_rules = setlist_from(R"({"id":"u","name":"N","songIds":["a","a"],"rules":null})");
  ASSERT_TRUE(null_rules);
  EXPECT_EQ(serialize_setlist(*null_rules), R"({"id":"u","name":"N","songIds":["a","a"]})");
}

TEST(Records, SetlistAndDownloadRequiredKeysAndArrayLengths) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"id":"u"})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `id`"},
      {R"({"id":"u","name":null})", "invalid type: null, expected a string"},
      {R"(["u"])", "invalid length 1, expected struct Setlist with 4 elements"},
      {R"(["u","n"])", nullptr},
      {R"(["u","n",["s"],{"b":1,"a":2}])", nullptr},
      {R"(["u","n",[],null,1])", "invalid length 5, expected fewer elements in array"},
      {R"({"id":"u","name":"n","songIds":null})", "invalid type: null, expected a sequence"},
  };
  // A setlist needs id and name. In array form these two come first, songIds and rules may follow
  // as a third and fourth element, and a fifth element is refused. The error text still says 4
  // elements when too few are given.
  for (const auto& c : cases) {
    auto s = setlist_from(c.json);
    if (c.error) {
      ASSERT_FALSE(s) << c.json;
      EXPECT_EQ(s.error(), c.error) << c.json;
    } else {
      EXPECT_TRUE(s) << c.json << ": " << s.error();
    }
  }
  // In array form the fourth element is the rules, stored as canonical text with its keys sorted.
  EXPECT_EQ(*setlist_from(R"(["u","n",["s"],{"b":1,"a":2}])")->rules, R"({"a":2,"b":1})");

  auto downloads = [](std::string_view text) { return parse_download_list_document(text); };
  // Object and array forms may be mixed in one download document. All five fields are required in
  // either form: the array form needs all five, and the object form fails on a missing url.
  auto ok = downloads(R"([{"md5":"","path":"p","url":"u","source":"chorus","fileName":"f"},)"
                      R"(["m","p","u","s","f"]])");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].file_name, "f");
  EXPECT_EQ(downloads(R"([{"md5":"","path":"p","source":"chorus","fileName":"f"}])").error(),
            "missing field `url`");
  EXPECT_EQ(downloads(R"([["m","p","u","s"]])").error(),
            "invalid length 4, expected struct DownloadRecord with 5 elements");
  // The record is written as an object with its keys in the order md5, path, url, source,
  // fileName.
  EXPECT_EQ(serialize_download_record((*ok)[0]),
            R"({"md5":"","path":"p","url":"u","source":"chorus","fileName":"f"})");
}

TEST(Records, SettingsFormsAndVolume) {
  // Missing keys take their defaults, and an integer previewVolume is accepted for the f32 field.
  auto s = parse_settings_document(R"({"previewVolume":5})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->preview_volume, 5.0f);
  EXPECT_TRUE(s->library_paths.empty());
  EXPECT_FALSE(s->download_path);
  // A volume read as 5 is written as 5.0, with a decimal point.
  EXPECT_EQ(serialize_settings(*s),
            R"({"libraryPaths":[],"downloadPath":null,"previewVolume":5.0})");

  Settings d;
  // Duplicate library paths are kept as given, not merged.
  d.library_paths = {"/a", "/a"};
  d.download_path = "/dl";
  d.preview_volume = 0.25f;
  EXPECT_EQ(pretty_settings(d),
            "{\n  \"libraryPaths\": [\n    \"/a\",\n    \"/a\"\n  ],\n"
            "  \"downloadPath\": \"/dl\",\n  \"previewVolume\": 0.25\n}");
  // The pretty text reads back to an equal Settings.
  EXPECT_EQ(*parse_settings_document(pretty_settings(d)), d);
  EXPECT_EQ(pretty_settings(Settings{}),
            "{\n  \"libraryPaths\": [],\n  \"downloadPath\": null,\n  \"previewVolume\": 1.0\n}");
  // In array form the three fields come in order: libraryPaths, downloadPath, previewVolume.
  EXPECT_TRUE(parse_settings_document(R"([["/x"],null,0.5])"));
  EXPECT_EQ(parse_settings_document(R"({"previewVolume":null})").error(),
            "invalid type: null, expected f32");
  EXPECT_EQ(parse_settings_document(R"({"libraryPaths":[],"libraryPaths":[]})").error(),
            "duplicate field `libraryPaths`");
}

TEST(Records, StoreDocumentsFailWhole) {
  const char* bad_documents[] = {
      R"([{"id":"a"},{"id":"b","format":"Unknown"}])",
      R"([{"id":"a"}],)",
      R"([{"id":"a"},])",
      R"([{"id":"a"}] trailing)",
      R"({"id":"a"})",
      "",
  };
  // Each bad document fails as a whole: one bad song among good ones, a trailing comma inside or
  // after the array, text after the array, a single object in place of the array, and empty input.
  for (const char* text : bad_documents) {
    EXPECT_FALSE(parse_song_list_document(text)) << text;
  }
  // Whitespace around the tokens is allowed, and songs in object and array form may be mixed in
  // one list.
  auto ok = parse_song_list_document(R"( [ {"id":"a"}, ["b"] ] )");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)[1].id, "b");
  // An empty list is written as [] with no newline inside.
  EXPECT_EQ(pretty_song_list({}), "[]");
  EXPECT_EQ(pretty_download_list({}), "[]");
}

TEST(Records, SongListDocumentsReadAsTheRecordRulesSay) {
  // The store's own shape is read by a quicker path; every document must still come out as
  // the record reader makes it of the parsed value: the same songs, or a failure.
  const std::string song = serialize_song(full_song());
  const std::string documents[] = {
      pretty_song_list({full_song(), Song{}, full_song()}),
      serialize_song_list({full_song(), Song{}}),
      "[]",
      " [ ] ",
      R"([{"id":"a"},{}])",
      R"([{"artPath":null,"artPath":"x"}])",
      R"([{"difficulties":{"guitar":3,"bass":-1,"guitar":-2147483648}}])",
      R"([{"difficulties":{"keys":2147483647}},{"difficulties":{"keys":2147483648}}])",
      R"([{"difficulties":{"keys":1.0}}])",
      R"([{"sizeBytes":18446744073709551615,"modified":4294967296}])",
      R"([{"sizeBytes":18446744073709551616}])",
      R"([{"songLengthMs":-0}])",
      R"([{"songLengthMs":-1}])",
      R"([{"songLengthMs":1.0}])",
      R"([{"packed":1}])",
      R"([{"format":"Con"},{"format":{"Midi":null}}])",
      R"([{"format":"con"}])",
      R"([{"stems":["a","b"],"stems":[]}])",
      R"([{"stems":[1]}])",
      R"([{"name":"\u0000\ud83d\ude00\t","future":{"x":[1,{"y":null}]}}])",
      R"([["b","p"],{"id":"a"}])",
      R"([{"id":"a"}] [])",
      R"({"id":"a"})",
      "[" + song + "," + song + "]",
      "[" + song + ",]",
      "[\"\xff\"]",
  };
  for (const auto& text : documents) {
    SCOPED_TRACE(text);
    auto fast = parse_song_list_document(text);
    auto dom = json::parse(text);
    // The general path parses the document and then runs deserialize_song_list on it; a parse
    // error stands as its failure.
    Result<std::vector<Song>> general = dom ? deserialize_song_list(*dom) : fail(dom.error());
    // When the two sides disagree, the message shows the error of whichever side failed.
    ASSERT_EQ(fast.has_value(), general.has_value()) << (fast ? general.error() : fast.error());
    if (fast) {
      EXPECT_EQ(*fast, *general);
    } else {
      EXPECT_EQ(fast.error(), general.error());
    }
  }
}

TEST(Records, SongListAnswerIsBuiltInABufferOfItsOwnSize) {
  // One allocation of about the answer's size: a reallocation would copy tens of megabytes, and
  // a buffer much larger than needed costs fresh pages on every answer.
  std::vector<Song> songs(200, full_song());
  // Each song is varied so the texts differ in length. Ids grow with i, size_bytes steps by 7919,
  // modified switches between 0 and the largest u64, and the optional and container fields go
  // empty on different periods.
  for (std::size_t i = 0; i < songs.size(); ++i) {
    Song& s = songs[i];
    s.id += std::to_string(i);
    s.size_bytes = i * 7919u;
    s.modified = i % 3 == 0 ? 18446744073709551615u : 0;
    s.packed = i % 2 == 0;
    s.has_album_art = i % 5 == 0;
    if (i % 4 == 0) s.art_path.reset();
    if (i % 6 == 0) s.stems.clear();
    if (i % 7 == 0) s.difficulties.clear();
    if (i % 8 == 0) s.difficulties["drums"] = std::numeric_limits<std::int32_t>::min();
    // i % 5 cycles through the five format values.
    s.format = static_cast<SongFormat>(i % 5);
  }
  for (const auto& list : {std::vector<Song>{}, std::vector<Song>{Song{}}, songs}) {
    auto text = serialize_song_list(list);
    EXPECT_GE(text.capacity(), text.size());
    // Capacity may exceed size by at most 2 percent plus 64 bytes. For a 1,000,000-byte answer
    // that allows at most 1,020,064.
    EXPECT_LE(text.capacity(), text.size() + text.size() / 50 + 64) << list.size();
  }
}

TEST(Records, ListElementsJoinIntoTheWholeListTexts) {
  // odd has a quote, a backslash and a newline in its name, and no difficulties or stems, so it
  // covers escaping and empty containers.
  Song odd = full_song();
  odd.name = "quote \" and \\ and \n";
  odd.difficulties.clear();
  odd.stems.clear();
  // Songs in groups as a scan's items give them; empty groups are items without songs.
  const std::vector<std::vector<Song>> cases[] = {
      {},
      {{}},
      {{}, {}, {}},
      {{Song{}}},
      {{}, {full_song()}, {}},
      {{full_song(), odd}, {}, {Song{}}, {odd, odd, full_song()}},
  };
  for (const auto& groups : cases) {
    std::vector<Song> all;
    std::string store = "[", answer = "[";
    for (const auto& group : groups) {
      std::string store_part, answer_part;
      // Each group's elements are appended to a piece for the store text and a piece for the
      // answer text, and the pieces are joined after an opening bracket.
      append_song_list_elements(group, store_part, answer_part);
      store += store_part;
      answer += answer_part;
      all.insert(all.end(), group.begin(), group.end());
    }
    SCOPED_TRACE(all.size());
    // Every appended element begins with a comma, so the one right after [ is dropped. The store
    // text then gets a newline before ], since the pretty list ends that way.
    if (!all.empty()) {
      ASSERT_EQ(store[1], ',');
      ASSERT_EQ(answer[1], ',');
      store.erase(1, 1);
      answer.erase(1, 1);
      store += '\n';
    }
    // The joined pieces must equal the whole-list writers' output, including when some or all
    // groups are empty.
    EXPECT_EQ(store + "]", pretty_song_list(all));
    EXPECT_EQ(answer + "]", serialize_song_list(all));
  }
}

TEST(Records, DeeplyNestedInputFailsInsteadOfCrashing) {
  auto nest = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Deep enough to overflow any thread's stack if a reader recursed once per level.
  const std::string huge = nest(1'000'000);
  // At this depth the settings reader must fail rather than crash.
  EXPECT_FALSE(parse_settings_document(huge));
  std::string library = "[{\"id\":\"a\",\"future\":" + huge + "}]";
  auto songs = parse_song_list_document(library);  // unknown keys are skipped, however deep
  ASSERT_TRUE(songs) << songs.error();
  EXPECT_EQ((*songs)[0].id, "a");

  struct Case {
    std::size_t depth;
    bool ok;
  } cases[] = {{1, true}, {128, true}, {129, false}, {1'000'000, false}};
  for (const auto& c : cases) {
    auto setlist = setlist_from(R"({"id":"u","name":"n","rules":)" + nest(c.depth) + "}");
    if (c.ok) {
      ASSERT_TRUE(setlist) << c.depth << ": " << setlist.error();
      // Nested rules that read are kept as the same bracket text.
      EXPECT_EQ(*setlist->rules, nest(c.depth));
    } else {
      ASSERT_FALSE(setlist) << c.depth;
      EXPECT_EQ(setlist.error(), "recursion limit exceeded") << c.depth;
    }
  }
}

}  // namespace
}  // namespace tarravel::core
