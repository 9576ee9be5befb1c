/*
 * Checks the JSON helpers: float text that reads back unchanged, a parser that is strict about
 * trailing text, UTF-8 and non-finite numbers, minimal string quoting, the canonical, compact and
 * pretty writers, and the wording used to describe a value in type errors.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/text.h"

namespace tarravel::core::json {
namespace {

// Integral values get ".0"; magnitudes from 1e-5 up to below 1e16 are written plainly and the rest
// with a bare exponent, so 0.00001 stays plain while 1e-6 and 1e16 do not.
TEST(Json, FloatTextIsShortestRoundTripWithPointZero) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {0.5f, "0.5"},
      {0.25f, "0.25"},
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {5.0f, "5.0"},
      {-0.2f, "-0.2"},
      {1e-7f, "1e-7"},
      {1.5e-10f, "1.5e-10"},
      {1e20f, "1e20"},
      {123456.0f, "123456.0"},
      {0.70000005f, "0.70000005"},
      {100000.0f, "100000.0"},
      {1e6f, "1000000.0"},
      {1e15f, "1000000000000000.0"},
      {1e16f, "1e16"},
      {-3e7f, "-30000000.0"},
      {0.0001f, "0.0001"},
      {0.00001f, "0.00001"},
      {1e-6f, "1e-6"},
      {1.25e-5f, "0.0000125"},
      {1.234567e16f, "1.234567e16"},
      {-0.0f, "-0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_text(c.value), c.text);
    // Reads back as the same float.
    EXPECT_EQ(std::strtof(c.text, nullptr), c.value) << c.text;
  }
  // Infinity and NaN have no JSON number, so they come out as null.
  EXPECT_EQ(float_text(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(float_text(std::nanf("")), "null");
}

TEST(Json, ParseRejectsTrailingTextInvalidUtf8AndNonFiniteNumbers) {
  EXPECT_TRUE(parse(" {\"a\": [1, 2]} \n"));
  EXPECT_TRUE(parse("\"\xf0\x9f\x8e\xb8 \xed\x9f\xbf \xf4\x8f\xbf\xbf \xc2\x80 long ascii run\""));
  // Rejected: text after the document, trailing commas, empty input, NaN, a number beyond double
  // range, malformed UTF-8 inside or after a string, and escaped surrogates that are unpaired or
  // out of order.
  for (std::string_view bad : {"{} x",
                               "[1,]",
                               "{\"a\":1,}",
                               "",
                               "[1] [2]",
                               "NaN",
                               "\"\xff\"",
                               "\"\xc3\"",
                               "[1e400]",
                               "\"\xc0\xaf\"",
                               "\"\xed\xa0\x80\"",
                               "\"\xf4\x90\x80\x80\"",
                               "\"\xe2\x82\"",
                               "\"\x80\"",
                               "[1]\xc3\xa9",
                               R"(["\udc00"])",
                               R"("a\uDFFFb")",
                               R"("\ud83c\udfb8\udfb8")",
                               R"("\\\udc00")",
                               R"("\ud800")"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
  // A proper surrogate pair is accepted, and a backslash escaped before "u" makes the rest plain
  // text rather than an escape.
  for (std::string_view good : {R"("\ud83c\udfb8")", R"("\\udc00")", R"("\u00e9\\u")", R"("\\")"}) {
    auto doc = parse(good);
    ASSERT_TRUE(doc) << good << ": " << doc.error();
    EXPECT_TRUE(is_valid_utf8(std::string_view(doc->GetString(), doc->GetStringLength()))) << good;
  }
  // A NUL after the first document counts as trailing text for both parsers.
  std::string with_nul("[1]\0[2]", 7);
  EXPECT_FALSE(parse(with_nul));
  EXPECT_FALSE(parse_insitu(with_nul));
  // The in-place parser decodes the escape into its two UTF-8 bytes.
  std::string good = "[\"a\\u00e9\", 1]";
  auto doc = parse_insitu(good);
  ASSERT_TRUE(doc);
  EXPECT_EQ(std::string((*doc)[0].GetString()), "a\xc3\xa9");
}

TEST(Json, QuoteEscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(quote("\n\t\r\b\f\x01\x1f"), R"("\n\t\r\b\f\u0001\u001f")");
  EXPECT_EQ(quote("é/\x7f"), "\"é/\x7f\"");
  EXPECT_EQ(quote(std::string_view("a\0b", 3)), R"("a\u0000b")");
}

// Keys sort by bytes, so "b" comes before "b2", inside nested objects and arrays too, and the
// repeated "a" keeps its last value, 7.
TEST(Json, CanonicalSortsKeysAtEveryDepthAndKeepsTheLastOfARepeatedKey) {
  auto doc = parse(R"({"b":{"z":1,"a":[{"y":true,"x":null}]},"a":-3,"c":1.5,"b2":"s","a":7})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(canonical(*doc), R"({"a":7,"b":{"a":[{"x":null,"y":true}],"z":1},"b2":"s","c":1.5})");
}

// Compact output keeps the duplicate key and decodes escapes to raw UTF-8, but writes a newline as
// \n again.
TEST(Json, CompactKeepsEveryMemberWhereItStands) {
  auto doc = parse(
      R"({ "b": {"z": 1, "a": [{"y": true, "x": null}]}, "a": -3, "c": 1.5, "a": "\u00e9\n" })");
  ASSERT_TRUE(doc);
  EXPECT_EQ(compact(*doc), R"({"b":{"z":1,"a":[{"y":true,"x":null}]},"a":-3,"c":1.5,"a":"é\n"})");
}

TEST(Json, PrettyUsesTwoSpacesAndKeepsEmptiesTight) {
  EXPECT_EQ(pretty(R"({"a":[],"b":{},"c":[1,{"d":"x,:{["}],"e":null})"),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": \"x,:{[\"\n"
            "    }\n"
            "  ],\n"
            "  \"e\": null\n"
            "}");
  // An empty top-level container stays on one line, and a bracket or escaped quote inside a string
  // does not change the layout.
  EXPECT_EQ(pretty("[]"), "[]");
  EXPECT_EQ(pretty(R"(["a\"]"])"), "[\n  \"a\\\"]\"\n]");
}

TEST(Json, DescribeNamesValuesLikeTheReader) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"1.5", "floating point `1.5`"},
      {"1500.0", "floating point `1500.0`"},
      {"\"x\\\"\"", "string \"x\\\"\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  // Numbers are named by how they were written, so 1500.0 stays floating point, and strings are
  // shown quoted with their escapes.
  for (const auto& c : cases) {
    auto doc = parse(c.json);
    ASSERT_TRUE(doc) << c.json;
    EXPECT_EQ(describe(*doc), c.text) << c.json;
  }
  auto five = parse("5");
  EXPECT_EQ(invalid_type(*five, "a string"), "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace tarravel::core::json
