/*
 * Converts between filesystem paths and UTF-8 text without losing bytes, checks, repairs and
 * decodes UTF-8, lower-cases, trims and compares paths name by name, and produces hex digests and
 * Base64. Every UTF-8 judgement rests on utf8_sequence, which validates one sequence at a time;
 * first_invalid_utf8, utf8_lossy, decode_utf8_at and path_to_utf8 build on it, and decode_utf8_at
 * in turn drives path_from_utf8, trim_white_space and first_chars. A path's text holds bytes that
 * are not UTF-8 as code points from U+F0080 to U+F00FF, and path_from_utf8 turns those back into
 * the same bytes. Md5Sha1Stream sets up both digests when it is built, takes any number of update
 * calls and then one finish.
 */
#include "core/text.h"

#include <glib.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <system_error>

namespace tarravel::core {

// The category's message is followed by the raw number, so two codes with the same message can
// still be told apart.
std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// A bare error number is read as an OS error through std::system_category.
std::string os_error_text(int error) {
  return os_error_text(std::error_code(error, std::system_category()));
}

// Only bytes 'A' to 'Z' change; bytes of 0x80 and above are never touched, so multi-byte UTF-8
// passes through whole.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// EVP_Digest sets len to the digest's real size (16 for MD5, 20 for SHA-1), and only those bytes
// of the buffer, which is sized for the largest digest, are turned into hex.
std::string digest_hex(const EVP_MD* md, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr);
  return hex_lower(std::span<const std::uint8_t>(out.data(), len));
}

// Length of the valid sequence at i (0 when invalid); `bad` is the length of the maximal
// invalid prefix to replace by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  // ASCII is always one valid byte, with bad left at 1.
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are not accepted as lead bytes because they could only make overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The first continuation byte gets a narrower range: after E0 it must be at least A0 (no
    // overlong forms), and after ED at most 9F (no surrogates D800 to DFFF).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    // After F0 the first continuation byte must be at least 90 (no overlong forms), and after F4
    // at most 8F, which keeps the code point at or below U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes (80 to BF) and F5 to FF cannot start a sequence, so the one byte is
    // invalid.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text marks the lead and the good continuations as one
    // bad run: with "E2 82" at the end, k=2 reaches the end and bad=2.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[i + k]);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // A wrong continuation ends the bad run just before itself, so that byte is scanned afresh:
    // for "E2 41", bad=1 and the 'A' survives.
    if (c < l || c > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

namespace {

// The code points that stand for single bytes in a path's text.
constexpr char32_t kByteEscape = 0xF0000;
constexpr char32_t kFirstEscape = kByteEscape + 0x80;
constexpr char32_t kLastEscape = kByteEscape + 0xFF;

// Only bytes 0x80 to 0xFF are ever escaped, because ASCII bytes always form valid sequences, so
// the escapes use only the upper half of the 256 slots.
bool is_byte_escape(char32_t code) { return code >= kFirstEscape && code <= kLastEscape; }

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  // Each step moves past one decoded character; an invalid byte decodes with length 1 and is
  // copied as it stands.
  for (std::size_t at = 0; at < text.size();) {
    const auto c = decode_utf8_at(text, at);
    // A four-byte escape stands for the one byte it encodes: U+F00FF gives byte 0xFF.
    if (c.length == 4 && is_byte_escape(c.code)) {
      bytes += static_cast<char>(c.code - kByteEscape);
    } else {
      // Text that is not UTF-8 (no argument is: the JSON reader checks) keeps its bytes.
      bytes.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return std::filesystem::path(std::move(bytes));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string text;
  text.reserve(bytes.size());
  auto escape = [&](std::string_view raw) {
    for (char b : raw) append_utf8(text, kByteEscape + static_cast<unsigned char>(b));
  };
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t bad;
    const auto length = utf8_sequence(bytes, at, bad);
    // Invalid bytes are escaped one at a time, not as a maximal bad run, so each byte gets its own
    // escape: byte 0xFF becomes U+F00FF, written F3 B0 83 BF.
    if (length == 0) {
      escape(bytes.substr(at, 1));
      at += 1;
      continue;
    }
    const auto raw = std::string_view(bytes).substr(at, length);
    // A name holding an escape's own character escapes its bytes, so that no two names share
    // one text.
    if (length == 4 && is_byte_escape(decode_utf8_at(raw, 0).code)) {
      // For example, a name holding U+F0080 comes out as four escapes for F3 B0 82 80, so
      // path_from_utf8 gives back those four bytes and not the single byte 0x80.
      escape(raw);
    } else {
      text.append(raw);
    }
    at += length;
  }
  return text;
}

// The lossy text cannot be turned back into the path, which is why it is kept for display only.
std::string path_display_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

// The NUL check comes first, so text with both faults is refused for the NUL.
Status check_path_text(std::string_view text, std::string_view what) {
  if (text.find('\0') != std::string_view::npos) {
    return fail(std::string(what) + " contains a NUL character");
  }
  if (!path_from_utf8(text).is_absolute()) {
    return fail(std::string(what) + " must be an absolute path");
  }
  return {};
}

namespace {

// Cuts the next name off the front of `rest`, past the separators before it; empty at the end,
// so doubled and closing separators make no names.
std::string_view next_name(std::string_view& rest) {
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  const std::string_view name = rest.substr(0, rest.find('/'));
  rest.remove_prefix(name.size());
  return name;
}

}  // namespace

// Both paths are read one name at a time in step. With path "/a/b/c" and folder "/a/b", both match
// a and b, then the folder runs out while "c" remains, giving below; "/a/bc" gives apart at "bc"
// against "b". A path that runs out first gives apart, and a folder with no names, such as "/",
// has every path that holds names below it.
PathPlace path_place(std::string_view path, std::string_view folder) {
  for (;;) {
    const std::string_view f = next_name(folder);
    const std::string_view p = next_name(path);
    if (f.empty()) return p.empty() ? PathPlace::same : PathPlace::below;
    if (f != p) return PathPlace::apart;
  }
}

std::string unicode_lower(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // All-ASCII text takes the byte-wise path, which gives the same result as the Unicode tables for
  // these characters.
  if (ascii) return ascii_lower(utf8);
  // Character by character through GLib's tables: its string lower-casing follows the desktop
  // locale (Turkish dotless i), and every start must lower-case alike. Bytes that are not UTF-8
  // (names on disk may hold any) pass through unchanged.
  std::string out;
  out.reserve(utf8.size());
  const gchar* p = utf8.data();
  const gchar* stop = utf8.data() + utf8.size();
  while (p < stop) {
    const gchar* valid_end = nullptr;
    // valid_end marks the end of the longest valid prefix from p; only that prefix is lower-cased,
    // one character at a time.
    g_utf8_validate_len(p, static_cast<gsize>(stop - p), &valid_end);
    for (const gchar* c = p; c < valid_end; c = g_utf8_next_char(c)) {
      gunichar ch = g_utf8_get_char(c);
      if (ch == 0x130) {  // capital I with dot above lower-cases to two characters
        out += "i\xcc\x87";
        continue;
      }
      gchar buf[6];
      // g_unichar_tolower maps one character to one character, and its UTF-8 form needs at most
      // six bytes, which fits buf.
      out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_tolower(ch), buf)));
    }
    // The byte that stopped validation is copied as it is, and the scan goes on right after it, so
    // one bad byte never hides the valid text that follows.
    if (valid_end < stop) out += *valid_end++;
    p = valid_end;
  }
  return out;
}

// The result is where the bad sequence starts: for "ab\xE2\x82" it is 2.
std::size_t first_invalid_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: large texts (the store files) are mostly ASCII.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // The mask tests the top bit of all eight bytes, which memcpy has read without any alignment
      // requirement; if any bit is set, one sequence is checked byte by byte before the eight-byte
      // test is tried again.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t bad;
    auto length = utf8_sequence(bytes, i, bad);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) {
  return first_invalid_utf8(bytes) == std::string_view::npos;
}

Utf8Char decode_utf8_at(std::string_view text, std::size_t at) {
  std::size_t bad;
  const std::size_t length = utf8_sequence(text, at, bad);
  // An invalid sequence always advances the caller by one byte, whatever length the bad run has.
  if (length == 0) return {0xFFFD, 1};
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return {lead, 1};
  // The lead keeps its payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for four. For C3
  // A9, 0xC3&0x1F=3, and (3<<6)|0x29 gives U+00E9.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  return {code, length};
}

// Each range takes the shortest form: U+00E9 becomes C3 A9, and code points from 0x10000 up take
// four bytes.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // The high nibble comes first: byte 0xAB gives "ab".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Each maximal bad run becomes one U+FFFD: "\xE2\x82A" gives U+FFFD then "A", and a bad byte that
// cannot start a sequence is replaced alone.
std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad;
    auto n = utf8_sequence(bytes, i, bad);
    if (n == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string md5_hex(std::string_view bytes) { return digest_hex(EVP_md5(), bytes); }
std::string sha1_hex(std::string_view bytes) { return digest_hex(EVP_sha1(), bytes); }

// Keeps OpenSSL's context type inside this source; the destructor frees both contexts together.
struct Md5Sha1Stream::Contexts {
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_MD_CTX* sha1 = EVP_MD_CTX_new();
  ~Contexts() {
    EVP_MD_CTX_free(md5);
    EVP_MD_CTX_free(sha1);
  }
};

// Both digests start here and nowhere else, so one stream serves for one run of bytes.
Md5Sha1Stream::Md5Sha1Stream() : contexts_(std::make_unique<Contexts>()) {
  EVP_DigestInit_ex(contexts_->md5, EVP_md5(), nullptr);
  EVP_DigestInit_ex(contexts_->sha1, EVP_sha1(), nullptr);
}

Md5Sha1Stream::~Md5Sha1Stream() = default;

void Md5Sha1Stream::update(std::string_view bytes) {
  EVP_DigestUpdate(contexts_->md5, bytes.data(), bytes.size());
  EVP_DigestUpdate(contexts_->sha1, bytes.data(), bytes.size());
}

// Finalises MD5 and then SHA-1 and hex-encodes each at its own length; the pair is in that order.
std::pair<std::string, std::string> Md5Sha1Stream::finish() {
  auto end = [](EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(context, out.data(), &len);
    return hex_lower(std::span<const std::uint8_t>(out.data(), len));
  };
  return {end(contexts_->md5), end(contexts_->sha1)};
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes need (4+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, and each 6-bit slice picks one alphabet character.
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three characters and "=". For "M"
  // (0x4D), v=0x4D0000 picks indexes 19 and 16: "TQ==".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The MIME type goes into the result as it is given, with no check.
std::string data_url(std::string_view mime, std::string_view bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += base64_encode(bytes);
  return out;
}

namespace {

// The Unicode White_Space set; U+FFFD from an undecodable byte is not in it, so such bytes are
// never trimmed.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = decode_utf8_at(text, begin);
    // begin ends on the first character that is not white space, or at the end of text that is all
    // white space.
    if (!is_white_space(d.code)) break;
    begin += d.length;
  }
  // Walk forward once to find where the last non-space character ends.
  std::size_t end = begin;
  std::size_t at = begin;
  while (at < text.size()) {
    const auto d = decode_utf8_at(text, at);
    at += d.length;
    if (!is_white_space(d.code)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // A count of zero gives an empty view, and a count beyond the text gives the whole text; each
  // undecodable byte counts as one character.
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += decode_utf8_at(text, at).length;
  return text.substr(0, at);
}

}  // namespace tarravel::core
