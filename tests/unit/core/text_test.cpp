#include "core/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>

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

TEST(Text, DigestsInPiecesEqualTheWholeDigests) {
  Md5Sha1Stream abc;
  for (auto piece : {"a", "", "bc"}) abc.update(piece);
  EXPECT_EQ(abc.finish(), std::make_pair(md5_hex("abc"), sha1_hex("abc")));
  Md5Sha1Stream none;
  EXPECT_EQ(none.finish(), std::make_pair(md5_hex(""), sha1_hex("")));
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

TEST(Text, Utf8ChecksFindTheFirstBadSequence) {
  // Offsets around the eight-byte ASCII steps, and each kind of fault.
  struct Case {
    std::string bytes;
    std::size_t bad;  // npos: well-formed
  } cases[] = {
      {"", std::string::npos},
      {"plain ascii text, longer than eight", std::string::npos},
      {"12345678\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::string::npos},
      {"1234567\xff", 7},
      {"12345678\xff", 8},
      {"123456789abcdef\x80", 15},
      {"ab\xc0\x80", 2},          // overlong
      {"ab\xed\xa0\x80", 2},      // surrogate
      {"ab\xf4\x90\x80\x80", 2},  // past U+10FFFF
      {"ab\xe2\x82", 2},          // cut at the end
      {"\xc3\xa9\xc3", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.bad) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bad == std::string::npos);
  }
  std::string encoded;
  for (std::uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) append_utf8(encoded, cp);
  EXPECT_EQ(encoded, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(Text, HexIsTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex_lower(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(hex_lower(std::string_view()), "");
}

TEST(Text, DecodingACharacterTakesOnlyWellFormedSequences) {
  struct Case {
    std::string_view text;
    char32_t code;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x80\x83", 0x2003, 3},       // em space
      {"\xF0\x9F\x8E\xB8", 0x1F3B8, 4},  // guitar
      {"\xC0\xA0", 0xFFFD, 1},           // an overlong space is no space
      {"\xE0\x80\xA0", 0xFFFD, 1},
      {"\xED\xA0\x80", 0xFFFD, 1},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // past U+10FFFF
      {"\xE2\x80", 0xFFFD, 1},          // cut short
      {"\x80", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    auto got = decode_utf8_at(c.text, 0);
    EXPECT_EQ(got.code, c.code) << c.text;
    EXPECT_EQ(got.length, c.length) << c.text;
  }
}

TEST(Text, PathTextReadsBackToTheSameBytesAndNeverToAnotherName) {
  // Bytes that are not UTF-8, and characters in the range that stands for them, each become
  // U+F0000 + byte; every other name keeps its text.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"/lib/Song", "/lib/Song"},
      {"/lib/Caf\xc3\xa9", "/lib/Caf\xc3\xa9"},
      {"/lib/Caf\xe9", "/lib/Caf\xf3\xb0\x83\xa9"},
      {"Song\xff", "Song\xf3\xb0\x83\xbf"},
      {"Song\xfe", "Song\xf3\xb0\x83\xbe"},
      {"Song\xef\xbf\xbd", "Song\xef\xbf\xbd"},              // a real U+FFFD
      {"\xe2\x82/x", "\xf3\xb0\x83\xa2\xf3\xb0\x82\x82/x"},  // a cut sequence
      {"\xc0\x80", "\xf3\xb0\x83\x80\xf3\xb0\x82\x80"},      // overlong
      // A literal U+F0080 is escaped byte by byte, so it cannot stand for the byte 0x80.
      {"a\xf3\xb0\x82\x80", "a\xf3\xb0\x83\xb3\xf3\xb0\x82\xb0\xf3\xb0\x82\x82\xf3\xb0\x82\x80"},
      {"a\x80", "a\xf3\xb0\x82\x80"},
      {"\xf3\xb0\x81\xbf\xf3\xb0\x84\x80", "\xf3\xb0\x81\xbf\xf3\xb0\x84\x80"},  // just outside
  };
  for (const auto& c : cases) {
    const auto shown = ::testing::PrintToString(c.bytes);
    const auto text = path_to_utf8(std::filesystem::path(c.bytes));
    EXPECT_EQ(text, c.text) << shown;
    EXPECT_TRUE(is_valid_utf8(text)) << shown;
    EXPECT_EQ(path_from_utf8(text).native(), c.bytes) << shown;
  }
  // For the eye, such a name shows U+FFFD.
  EXPECT_EQ(path_display_text(std::filesystem::path("Caf\xe9")), "Caf\xef\xbf\xbd");
}

TEST(Text, APathTextMustBeWholeAndAbsolute) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* refusal;  // nullptr: taken
  } cases[] = {
      {"/lib/Songs", nullptr},
      {"/", nullptr},
      {"/lib/\xf3\xb0\x83\xbf", nullptr},
      {"/lib\0/x"s, "The folder contains a NUL character"},
      {"lib\0"s, "The folder contains a NUL character"},
      {"lib/Songs", "The folder must be an absolute path"},
      {".", "The folder must be an absolute path"},
      {"", "The folder must be an absolute path"},
      {"~/Songs", "The folder must be an absolute path"},
  };
  for (const auto& c : cases) {
    auto checked = check_path_text(c.text, "The folder");
    EXPECT_EQ(checked ? std::string() : checked.error(), c.refusal ? c.refusal : "")
        << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace tarravel::core
