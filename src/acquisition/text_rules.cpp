/*
 * Trims Unicode White_Space and cuts text to a count of characters. Both step through UTF-8 with
 * core::decode_utf8_at and return views into the input.
 */
#include "acquisition/text_rules.h"

#include "core/text.h"

namespace tarravel::acquisition {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = core::decode_utf8_at(text, begin);
    if (!is_white_space(d.code)) break;
    begin += d.length;
  }
  // Walk forward once to find where the last non-space character ends.
  std::size_t end = begin;
  std::size_t at = begin;
  while (at < text.size()) {
    const auto d = core::decode_utf8_at(text, at);
    at += d.length;
    // end moves only past non-space characters, so trailing spaces fall off: "a b  " ends right
    // after "b", giving "a b".
    if (!is_white_space(d.code)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n)
    at += core::decode_utf8_at(text, at).length;
  return text.substr(0, at);
}

}  // namespace tarravel::acquisition
