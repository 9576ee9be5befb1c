#include "core/text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace tarravel::core {
namespace {

TEST(Text, DigestsAndBase64MatchKnownValues) {
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
  EXPECT_EQ(data_url("image/png", "foo"), "data:image/png;base64,Zm9v");
}

TEST(Text, LowerCaseRules) {
  EXPECT_EQ(ascii_lower("NOTES.Chart ÄÖ"), "notes.chart ÄÖ");
  EXPECT_EQ(path_to_utf8(path_from_utf8("Ünïcode/ß")), "Ünïcode/ß");
}

TEST(Text, UnicodeLowerIgnoresTheProcessLocaleAndKeepsInvalidBytes) {
  std::setlocale(LC_ALL, "C");
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"NOTES.CHART", "notes.chart"},
      {"ÄÖÜ École", "äöü école"},
      {"ΑΒΓ ДОМ", "αβγ дом"},
      {"SONG.INI\xff\xfeÄ", "song.ini\xff\xfeä"},
      {std::string("A\0Ä", 4), std::string("a\0ä", 4)},
      {"Ä\xc3", "ä\xc3"},
      {"", ""},
      {"İNDIE Ä", "i\xcc\x87ndie ä"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
  // Desktop start-up adopts the user's locale; a Turkish one must not turn I into dotless i.
  if (std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr) {
    EXPECT_EQ(unicode_lower("INDIE Ä"), "indie ä");
    std::setlocale(LC_ALL, "C");
  }
}

}  // namespace
}  // namespace tarravel::core
