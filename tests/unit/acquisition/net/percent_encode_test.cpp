/*
 * Checks that percent_encode leaves only the characters of the chosen UrlKeep set as they are and
 * writes every other byte as a percent sign with two uppercase hex digits.
 */
#include <gtest/gtest.h>

#include "acquisition/net/percent_encode.h"

namespace tarravel::acquisition {
namespace {

// Every printable ASCII byte, space and one byte above ASCII, under each set of kept characters.
TEST(PercentEncode, EachSetKeepsItsOwnCharacters) {
  // Range ends such as 0, 9, A, Z, a and z stand for their ranges, so each expected string shows,
  // character by character, what a set keeps.
  const std::string all = " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~\xC3";
  const struct {
    UrlKeep keep;
    std::string want;
  } cases[] = {
      {UrlKeep::Unreserved,
       "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%"
       "7C%7D~%C3"},
      {UrlKeep::FormValue,
       "+%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%"
       "7D%7E%C3"},
      {UrlKeep::PathSegment,
       "%20!%22%23$%25&'()*+,-./09:;%3C=%3E%3F@AZ[%5C]%5E_%60az%7B%7C%7D~%C3"},
  };
  for (const auto& c : cases) {
    // FormValue is the only set that writes a space as '+', and it encodes '~'; the cast puts the
    // set's number in any failure message.
    EXPECT_EQ(percent_encode(all, c.keep), c.want) << static_cast<int>(c.keep);
  }
  // The explicit length keeps the leading NUL in the view; all three bytes are outside every set.
  EXPECT_EQ(percent_encode(std::string_view("\x00\x7F\xFF", 3), UrlKeep::PathSegment), "%00%7F%FF");
}

}  // namespace
}  // namespace tarravel::acquisition
