#pragma once
// The text rules every module shares: paths as UTF-8 text (paths are std::filesystem::path
// inside the program, text only at the JSON boundary), case, trimming, strict integers, UTF-8,
// hexadecimal, digests and Base64.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace tarravel::core {

// A path's bytes as UTF-8 text and back, losing nothing: a byte that does not start a well-formed
// UTF-8 sequence becomes the code point U+F0000 + byte (U+F0080..U+F00FF), and so do the four
// bytes of a character that is itself in that range; the text's other characters are their
// UTF-8 bytes. Names that are UTF-8 (and hold no such character) keep their text.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);
// A path as text for the eye (a title, a message): bytes that are not UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

// The refusal of a path text that holds a NUL character ("{what} contains a NUL character") or
// is not absolute ("{what} must be an absolute path"); `what` is the player's name for it.
Status check_path_text(std::string_view text, std::string_view what);

// Where `path` lies from `folder`, compared name by name ("/a/b/" is "/a/b"; "/a/bc" is not
// below "/a/b"). Nothing is resolved: "." and ".." are names like any other.
enum class PathPlace { apart, same, below };
PathPlace path_place(std::string_view path, std::string_view folder);

// The system's text for an error code or an error number, with " (os error N)" after it.
std::string os_error_text(const std::error_code& error);
std::string os_error_text(int error);

// ASCII-only lower case (names inside containers and packages); full Unicode lower case for
// names found on disk.
std::string ascii_lower(std::string_view text);
std::string unicode_lower(std::string_view utf8);

// UTF-8 checks: whether the bytes are well-formed, the offset of the first byte that does not
// start a well-formed sequence (npos when none), and the bytes with each maximal invalid
// subpart replaced by one U+FFFD.
bool is_valid_utf8(std::string_view bytes);
std::size_t first_invalid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);
// Appends the UTF-8 form of a code point (below 0x110000).
void append_utf8(std::string& out, std::uint32_t code_point);
// The character that starts at byte `at` (< text.size()): its code point and byte length, or
// U+FFFD and length 1 where no well-formed sequence starts there.
struct Utf8Char {
  char32_t code;
  std::size_t length;
};
Utf8Char decode_utf8_at(std::string_view text, std::size_t at);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::string_view bytes);
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The ASCII white space of the C locale: space, \t, \n, \r, \f and \v.
inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// `s` without ASCII white space at either end.
inline std::string_view ascii_trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Digits with an optional leading '+', fitting in 64 bits; nothing else.
inline std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Digits with an optional '+' or '-', within [min, max].
inline std::optional<std::int64_t> parse_signed(std::string_view s, std::int64_t min,
                                                std::int64_t max) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned so INT64_MIN itself parses.
  std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (negative) return v == 0 ? 0 : -static_cast<std::int64_t>(v - 1) - 1;
  return static_cast<std::int64_t>(v);
}

// Equal but for the case of ASCII letters.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Lower-case hexadecimal digest texts and standard Base64 with padding.
std::string md5_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);
// MD5 and SHA-1 of bytes given in pieces, for files too large to hold whole; the texts are those
// of md5_hex and sha1_hex over all the pieces.
class Md5Sha1Stream {
 public:
  Md5Sha1Stream();
  ~Md5Sha1Stream();
  Md5Sha1Stream(const Md5Sha1Stream&) = delete;
  Md5Sha1Stream& operator=(const Md5Sha1Stream&) = delete;

  void update(std::string_view bytes);
  // Ends both digests: (MD5, SHA-1).
  std::pair<std::string, std::string> finish();

 private:
  struct Contexts;
  std::unique_ptr<Contexts> contexts_;
};
std::string base64_encode(std::string_view bytes);
std::string data_url(std::string_view mime, std::string_view bytes);

// Trims Unicode White_Space from both ends of UTF-8 text (bytes that do not decode are kept).
std::string_view trim_white_space(std::string_view text);

// The first `count` Unicode scalar values of UTF-8 text (an undecodable byte counts as one).
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace tarravel::core
