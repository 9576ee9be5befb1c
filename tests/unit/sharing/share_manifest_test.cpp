#include "sharing/share_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace tarravel::sharing {
namespace {

TEST(ShareSetlistJson, WritesFixedKeyOrderPretty) {
  ShareSetlist manifest;
  manifest.name = "Mine";
  EXPECT_EQ(write_share_setlist(manifest),
            "{\n  \"version\": 1,\n  \"name\": \"Mine\",\n  \"songs\": []\n}");
  manifest.songs.push_back({"N", "A", "B", "C", "h", "u", "s", "f", "b"});
  EXPECT_EQ(write_share_setlist(manifest),
            "{\n  \"version\": 1,\n  \"name\": \"Mine\",\n  \"songs\": [\n    {\n"
            "      \"name\": \"N\",\n      \"artist\": \"A\",\n      \"album\": \"B\",\n"
            "      \"charter\": \"C\",\n      \"hash\": \"h\",\n      \"downloadUrl\": \"u\",\n"
            "      \"source\": \"s\",\n      \"fileName\": \"f\",\n      \"bundle\": \"b\"\n"
            "    }\n  ]\n}");
  auto back = read_share_setlist(write_share_setlist(manifest));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, manifest);
  // Control characters escaped (short forms where JSON has them), the rest as UTF-8.
  ShareSetlist odd{1, "a\x1F\"\n\xC3\xA9", {}};
  EXPECT_EQ(write_share_setlist(odd),
            "{\n  \"version\": 1,\n  \"name\": \"a\\u001f\\\"\\n\xC3\xA9\",\n  \"songs\": []\n}");
}

TEST(ShareSetlistJson, ReadingRulesForObjectAndArrayForms) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;  // a piece of the error text when not ok
  };
  const Case cases[] = {
      {R"({"version":7,"name":"x","songs":[]})", true, ""},
      {R"([1,"x",[["n","a","b","c"]]])", true, ""},
      {R"({"version":1,"name":"x","songs":[["n","a","b","c","h","u","s","f","b"]],"extra":5})",
       true, ""},
      {R"({"version":1,"name":"x","songs":[{"name":"n","artist":"a","album":"b","charter":"c"}]})",
       true, ""},
      {R"({"version":1,"name":"x","songs":[{"name":"n","artist":"a","album":"b"}]})", false,
       "charter"},
      {R"({"version":1,"name":"x","name":"y","songs":[]})", false, "duplicate"},
      {R"({"version":1,"name":null,"songs":[]})", false, "invalid type"},
      {R"({"version":-1,"name":"x","songs":[]})", false, "u32"},
      {R"({"version":4294967296,"name":"x","songs":[]})", false, "u32"},
      {R"({"version":1.5,"name":"x","songs":[]})", false, "u32"},
      {R"({"name":"x","songs":[]})", false, "version"},
      {R"([1,"x"])", false, "length"},
      {R"({"version":1,"name":"x","songs":[["n","a","b"]]})", false, "length"},
      {R"({"version":1,"name":"x","songs":[["n","a","b","c","h","u","s","f","b","z"]]})", false,
       "length"},
      {R"({"version":1,"name":"x","songs":[{"name":"n","artist":"a","album":"b","charter":"c","hash":1}]})",
       false, "invalid type"},
      {R"({"version":1,"name":"x","songs":[]} x)", false, ""},
      {"\"x\"", false, "invalid type"},
  };
  for (const auto& c : cases) {
    auto read = read_share_setlist(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.text;
    if (!read) {
      EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
    }
  }
  auto tuple = read_share_setlist(R"([1,"x",[["n","a","b","c","h"]]])");
  ASSERT_TRUE(tuple);
  EXPECT_EQ(tuple->songs.at(0).hash, "h");
  EXPECT_EQ(tuple->songs.at(0).bundle, "");
}

// The whole texts and which fault wins when there are several: they reach the page as
// "Bad setlist.json: {text}".
TEST(ShareSetlistJson, ErrorTextsExactlyAndWhichFaultComesFirst) {
  const std::string song9 = R"("n","a","b","c","h","u","s","f","b")";
  std::string too_many = "[1";  // one more song than allowed, none of them a song
  for (std::size_t i = 0; i < kMaxShareSongs; ++i) too_many += ",1";
  too_many += ']';
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      // Wrong array lengths, too long and too short, of a song and of the whole setlist.
      {R"({"version":1,"name":"x","songs":[[)" + song9 + R"(,"z"]]})",
       "invalid length 10, expected struct ShareSong with 4 to 9 elements"},
      {R"({"version":1,"name":"x","songs":[["n","a","b"]]})",
       "invalid length 3, expected struct ShareSong with 4 to 9 elements"},
      {R"({"version":1,"name":"x","songs":[[]]})",
       "invalid length 0, expected struct ShareSong with 4 to 9 elements"},
      {R"([1,"x",[],"z"])", "invalid length 4, expected struct ShareSetlist with 3 elements"},
      {R"([1,"x"])", "invalid length 2, expected struct ShareSetlist with 3 elements"},
      {R"([])", "invalid length 0, expected struct ShareSetlist with 3 elements"},
      // In the setlist a missing key is reported before a wrong type elsewhere; in a song the
      // first key in key order that is missing or of the wrong type.
      {R"({"version":"1","songs":[]})", "missing field `name`"},
      {R"({"songs":5,"name":1})", "missing field `version`"},
      {R"({"version":1,"name":"x","songs":[{"name":1,"artist":"a","album":"b"}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"version":1,"name":"x","songs":[{"hash":2,"name":"n","artist":"a"}]})",
       "missing field `album`"},
      // Types are checked in key order, whatever the order of the members.
      {R"({"name":1,"version":"x","songs":[]})", "invalid type: string \"x\", expected u32"},
      {R"({"songs":5,"name":1,"version":1})", "invalid type: integer `1`, expected a string"},
      {R"({"version":1,"name":"x","songs":[{"artist":1,"name":true,"album":"b","charter":"c"}]})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"version":1,"name":"x","songs":[{"bundle":1,"hash":null,"name":"n","artist":"a","album":"b","charter":"c"}]})",
       "invalid type: null, expected a string"},
      {R"(["1",2,5])", "invalid type: string \"1\", expected u32"},
      {R"({"version":1,"name":"x","songs":[["n","a",3,4]]})",
       "invalid type: integer `3`, expected a string"},
      // A key twice, listed or not, comes before any other fault of its object.
      {R"({"version":1,"name":"x","name":"y","songs":[]})", "duplicate field `name`"},
      {R"({"version":1,"name":"x","songs":[],"extra":1,"extra":2})", "duplicate field `extra`"},
      {R"({"version":"1","songs":5,"songs":[]})", "duplicate field `songs`"},
      {R"({"version":1,"name":"x","songs":[{"name":1,"x":1,"x":2}]})", "duplicate field `x`"},
      // Wrong types of a whole value.
      {R"({"version":1,"name":null,"songs":[]})", "invalid type: null, expected a string"},
      {R"({"version":-1,"name":"x","songs":[]})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":1.5,"name":"x","songs":[]})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"version":1,"name":"x","songs":{}})", "invalid type: map, expected a sequence"},
      {R"({"version":1,"name":"x","songs":[5]})",
       "invalid type: integer `5`, expected struct ShareSong"},
      {"\"x\"", "invalid type: string \"x\", expected struct ShareSetlist"},
      // The bounds come after the name's type and before the songs are read.
      {R"({"version":1,"name":")" + std::string(kMaxSetlistNameChars + 1, 'x') + R"(","songs":5})",
       "the setlist name is longer than 1000 characters"},
      {R"({"version":1,"name":"x","songs":)" + too_many + "}", "it lists more than 10000 songs"},
  };
  for (const auto& c : cases) {
    auto read = read_share_setlist(c.text);
    ASSERT_FALSE(read) << c.text.substr(0, 120);
    EXPECT_EQ(read.error(), c.error) << c.text.substr(0, 120);
  }
}

}  // namespace
}  // namespace tarravel::sharing
