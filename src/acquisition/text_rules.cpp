#include "acquisition/text_rules.h"

namespace tarravel::acquisition {

namespace {

// One decoded character: its code point (or U+FFFD for a byte that does not decode) and length.
struct Decoded {
  char32_t code;
  std::size_t length;
};

Decoded decode_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (need == 0 || lead > 0xF4 || at + need >= text.size()) return {0xFFFD, 1};
  char32_t code = lead & (0x3F >> need);
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned char next = byte(at + k);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    code = (code << 6) | (next & 0x3F);
  }
  return {code, need + 1};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decode_at(text, begin);
    if (!is_white_space(d.code)) break;
    begin += d.length;
  }
  // Walk forward once to find where the last non-space character ends.
  std::size_t end = begin;
  std::size_t at = begin;
  while (at < text.size()) {
    Decoded d = decode_at(text, at);
    at += d.length;
    if (!is_white_space(d.code)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += decode_at(text, at).length;
  return text.substr(0, at);
}

}  // namespace tarravel::acquisition
