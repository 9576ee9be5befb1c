/*
 * Turns text into percent-encoded address pieces and form bodies. kept_in_url decides for each
 * byte whether it stays under the chosen UrlKeep set. append_percent_encoded then writes each byte
 * as is, as '+' for a space in form values, or as '%' plus two upper-case hex digits.
 * percent_encode and form_urlencode are thin wrappers over that one appender.
 */
#include "acquisition/net/percent_encode.h"

namespace tarravel::acquisition {

namespace {

bool kept_in_url(unsigned char c, UrlKeep keep) {
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  switch (keep) {
    case UrlKeep::Unreserved:
      return alnum || c == '-' || c == '.' || c == '_' || c == '~';
    case UrlKeep::FormValue:
      return alnum || c == '-' || c == '.' || c == '_' || c == '*';
    case UrlKeep::PathSegment:
      // Only bytes 0x21 to 0x7E outside the listed ones stay, so a space, control bytes and every
      // byte of 0x80 and up, such as UTF-8 lead and continuation bytes, are encoded.
      return c > 0x20 && c < 0x7F &&
             std::string_view("#?%\"<>\\^`{|}").find(static_cast<char>(c)) ==
                 std::string_view::npos;
  }
  // Reached only for a value outside the three enumerators, which keeps nothing.
  return false;
}

void append_percent_encoded(std::string& out, std::string_view text, UrlKeep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (kept_in_url(c, keep)) {
      out.push_back(static_cast<char>(c));
    } else if (keep == UrlKeep::FormValue && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high nibble comes first: byte 0xC3 gives kHex[12] 'C' and kHex[3] '3', so "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

std::string percent_encode(std::string_view text, UrlKeep keep) {
  std::string out;
  append_percent_encoded(out, text, keep);
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // '&' goes only between pairs, so an empty list gives an empty body.
    if (!out.empty()) out.push_back('&');
    append_percent_encoded(out, key, UrlKeep::FormValue);
    out.push_back('=');
    append_percent_encoded(out, value, UrlKeep::FormValue);
  }
  return out;
}

}  // namespace tarravel::acquisition
