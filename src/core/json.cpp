/*
 * JSON parsing, writing and strict field reading over rapidjson. Both parse paths first run
 * check_text, then the library reader with full-precision, iterative flags, and turn a syntax
 * fault into the reader's English message plus " at offset N". Writing walks a value recursively
 * through append_value: integers through to_chars, other numbers through double_text, strings
 * through a table-driven escaper, and objects either as they stand or key-sorted with the last
 * duplicate kept. append_pretty re-indents compact text by scanning characters rather than values.
 * The readers turn a wrong kind into an invalid_type text, a right kind out of range into an
 * invalid_value text, and leave their output untouched on failure.
 */
#include "core/json.h"

#include <rapidjson/error/en.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "core/text.h"

namespace tarravel::core::json {

namespace {

// UTF-8 is checked over the whole text before parsing (below), which is twice as fast as the
// reader's own per-string check and rejects exactly the same documents: outside strings any
// byte above 0x7f is a syntax error anyway. The iterative reader keeps its nesting on the heap,
// so a file of a million "[" fails instead of overflowing the stack.
constexpr unsigned kParseFlags =
    rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag;

// Value 0 to 15 of one hex digit in either case, or -1 for any other byte.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Offset of a "\uDC00".."\uDFFF" escape that does not follow a leading surrogate, or npos.
// The reader checks pairs that start with a leading surrogate but would decode a lone trailing
// one into bytes that are not UTF-8, and a store holding them would fail its next load whole.
std::size_t lone_trailing_surrogate_at(std::string_view text) {
  std::size_t i = text.find('\\');
  while (i != std::string_view::npos && i + 1 < text.size()) {
    std::size_t next = i + 2;
    // Only a full four-digit escape is examined; a shorter tail at the end of the text is left for
    // the reader to reject.
    if (text[i + 1] == 'u' && i + 6 <= text.size()) {
      unsigned code = 0;
      bool hex = true;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        int d = hex_digit(text[k]);
        if (d < 0) hex = false;
        // A non-hex digit adds 0 but clears `hex`, so such a code is ignored below.
        code = code * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
      }
      if (hex && code >= 0xDC00 && code <= 0xDFFF) return i;
      // A leading surrogate takes the escape after it along; the reader checks that one.
      next = hex && code >= 0xD800 && code <= 0xDBFF ? i + 12 : i + 6;
    }
    // Stops once the jump lands at or past the end, where find would find nothing anyway.
    i = next < text.size() ? text.find('\\', next) : std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace

// The order matters: a NUL comes first because the reader would stop there and see a shorter
// document. Each text copies the shape parse builds from the reader's own message, so callers see
// a single error form.
Status check_text(std::string_view text) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("Invalid value. at offset " + std::to_string(nul));
  }
  if (auto bad = first_invalid_utf8(text); bad != std::string_view::npos) {
    return fail("Invalid encoding in string. at offset " + std::to_string(bad));
  }
  if (auto lone = lone_trailing_surrogate_at(text); lone != std::string_view::npos) {
    return fail("The surrogate pair in string is invalid. at offset " + std::to_string(lone));
  }
  return {};
}

namespace {

// Compact text of `value`; with `sorted` every object's keys in byte order, a repeated key
// keeping its last value, else the members as they stand.
void append_value(std::string& out, const rapidjson::Value& value, bool sorted);

void append_number(std::string& out, const rapidjson::Value& value) {
  char buf[64];
  std::to_chars_result r{};
  // Unsigned is tried first, so 0 up to 2^64-1 take the unsigned path and only negatives take
  // Int64. A number with a fraction or exponent, even "1.0", is stored as a double and keeps its
  // ".0" through double_text.
  if (value.IsUint64()) {
    r = std::to_chars(buf, buf + sizeof buf, value.GetUint64());
  } else if (value.IsInt64()) {
    r = std::to_chars(buf, buf + sizeof buf, value.GetInt64());
  } else {
    out += double_text(value.GetDouble());
    return;
  }
  out.append(buf, r.ptr);
}

void append_value(std::string& out, const rapidjson::Value& value, bool sorted) {
  switch (value.GetType()) {
    case rapidjson::kNullType:
      out += "null";
      break;
    case rapidjson::kFalseType:
      out += "false";
      break;
    case rapidjson::kTrueType:
      out += "true";
      break;
    case rapidjson::kNumberType:
      append_number(out, value);
      break;
    case rapidjson::kStringType:
      append_quoted(out, std::string_view(value.GetString(), value.GetStringLength()));
      break;
    case rapidjson::kArrayType: {
      out += '[';
      bool first = true;
      for (const auto& element : value.GetArray()) {
        if (!first) out += ',';
        first = false;
        append_value(out, element, sorted);
      }
      out += ']';
      break;
    }
    case rapidjson::kObjectType: {
      if (!sorted) {
        out += '{';
        bool first = true;
        for (const auto& member : value.GetObject()) {
          if (!first) out += ',';
          first = false;
          append_quoted(out, text_of(member.name));
          out += ':';
          append_value(out, member.value, sorted);
        }
        out += '}';
        break;
      }
      // A repeated key keeps its last value, as a map built from the members would.
      std::vector<const rapidjson::Value::Member*> members;
      members.reserve(value.MemberCount());
      for (const auto& member : value.GetObject()) members.push_back(&member);
      auto key = [](const rapidjson::Value::Member* m) {
        return std::string_view(m->name.GetString(), m->name.GetStringLength());
      };
      std::stable_sort(members.begin(), members.end(),
                       [&](auto* a, auto* b) { return key(a) < key(b); });
      out += '{';
      bool first = true;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && key(members[i]) == key(members[i + 1])) continue;
        if (!first) out += ',';
        first = false;
        append_quoted(out, key(members[i]));
        out += ':';
        append_value(out, members[i]->value, sorted);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

Result<rapidjson::Document> parse(std::string_view text) {
  if (auto checked = check_text(text); !checked) return fail(std::move(checked.error()));
  rapidjson::Document document;
  // Given the length, the reader stops at text.size(), and check_text has already ruled out an
  // embedded NUL.
  document.Parse<kParseFlags>(text.data(), text.size());
  if (document.HasParseError()) {
    return fail(std::string(rapidjson::GetParseError_En(document.GetParseError())) + " at offset " +
                std::to_string(document.GetErrorOffset()));
  }
  return document;
}

Result<rapidjson::Document> parse_insitu(std::string& text) {
  if (auto checked = check_text(text); !checked) return fail(std::move(checked.error()));
  rapidjson::Document document;
  // The in-situ reader needs a terminating NUL. check_text has rejected any NUL inside, so this
  // appended one is the only terminator, and `text` keeps it afterwards. The document's strings
  // point into `text`, which must outlive it.
  text.push_back('\0');
  document.ParseInsitu<kParseFlags>(text.data());
  if (document.HasParseError()) {
    return fail(std::string(rapidjson::GetParseError_En(document.GetParseError())) + " at offset " +
                std::to_string(document.GetErrorOffset()));
  }
  return document;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // 0: as is; 'u': \u00XX; else the letter after the backslash.
  static constexpr auto kEscape = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
  }();
  out += '"';
  // `run` marks the start of the unescaped stretch, copied in one append before each escape. For
  // "a\nb", "a" is copied at i=1, "\n" is written as backslash-n, run becomes 2, and "b" is copied
  // at the end.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    char e = kEscape[c];
    if (e == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (e == 'u') {
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    } else {
      char pair[2] = {'\\', e};
      out.append(pair, 2);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string float_text(float value) {
  if (!std::isfinite(value)) return "null";
  // The shortest digits come from the scientific form; the layout is chosen here, so that
  // every whole number below 1e16 keeps its plain digits and ".0" (to_chars alone would write
  // 100000 as "1e+05").
  char buf[64];
  // Without a precision, scientific to_chars gives the shortest digits that read back as the same
  // float, for example "1e+05" or "3.25e+00".
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  // from_chars takes a leading '-' and leading zeros, so "05" reads as 5 and "-03" as -3.
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  // Plain layout for up to 16 integer digits: 1e5f has digits "1" and point 6, giving "100000.0";
  // 3.25f has digits "325" and point 1, giving "3.25".
  if (point > 0 && point <= 16) {
    if (count <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - count), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.front();
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

float to_f32(double d) {
  // Past FLT_MAX plus half a step the nearest float is infinity; converting such a double
  // directly would be undefined.
  constexpr double kOverflow = static_cast<double>(FLT_MAX) + 0x1p103;
  if (d >= kOverflow) return INFINITY;
  if (d <= -kOverflow) return -INFINITY;
  // Values between FLT_MAX and the halfway point round down to FLT_MAX itself. NaN fails every
  // test above and is converted as is.
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

std::string double_text(double value) {
  if (!std::isfinite(value)) return "null";
  // The fixed form of the largest finite double has 309 integer digits and of the smallest
  // subnormal about 326 characters, so 400 bytes hold any case. Shortest round-trip digits come
  // from to_chars without a precision.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, r.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// enter refuses a container once `limit` are already open. With limit 1, [[ ]] is deeper (the
// inner one is refused) but [1,2] is not; a scalar is never deeper, and with limit 0 even [] is.
bool nested_deeper_than(const rapidjson::Value& value, std::size_t limit) {
  // An explicit stack: the point is to look at values too deep to walk by recursion.
  struct Frame {
    const rapidjson::Value* container;
    rapidjson::SizeType next;
  };
  std::vector<Frame> stack;
  auto enter = [&](const rapidjson::Value& v) {
    if (!v.IsArray() && !v.IsObject()) return true;
    if (stack.size() >= limit) return false;
    stack.push_back({&v, 0});
    return true;
  };
  if (!enter(value)) return true;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const rapidjson::Value& c = *top.container;
    const rapidjson::SizeType size = c.IsArray() ? c.Size() : c.MemberCount();
    if (top.next == size) {
      stack.pop_back();
      continue;
    }
    const rapidjson::Value& child = c.IsArray() ? c[top.next] : (c.MemberBegin() + top.next)->value;
    // The index is advanced before enter, because pushing a child may reallocate `stack` and leave
    // `top` dangling.
    ++top.next;
    if (!enter(child)) return true;
  }
  return false;
}

std::string canonical(const rapidjson::Value& value) {
  std::string out;
  append_value(out, value, true);
  return out;
}

std::string compact(const rapidjson::Value& value) {
  std::string out;
  append_value(out, value, false);
  return out;
}

void append_pretty(std::string& out, std::string_view compact, int depth) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  int level = depth;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    switch (c) {
      case '"': {
        std::size_t j = i + 1;
        while (j < compact.size() && compact[j] != '"') j += compact[j] == '\\' ? 2 : 1;
        // An unterminated string is clamped to the last byte so the append stays in bounds.
        j = std::min(j, compact.size() - 1);
        out.append(compact.data() + i, j - i + 1);
        i = j;
        break;
      }
      case '[':
      case '{':
        out += c;
        // An empty container is written as "[]" or "{}" on the same line, with no line break
        // inside.
        if (i + 1 < compact.size() && (compact[i + 1] == ']' || compact[i + 1] == '}')) {
          out += compact[++i];
        } else {
          newline(++level);
        }
        break;
      case ']':
      case '}':
        newline(--level);
        out += c;
        break;
      case ',':
        out += ',';
        newline(level);
        break;
      case ':':
        out += ": ";
        break;
      // Whitespace outside strings is dropped, so input that is not strictly compact still comes
      // out in the store form.
      case ' ':
      case '\n':
      case '\r':
      case '\t':
        break;
      default:
        out += c;
    }
  }
}

std::string pretty(std::string_view compact_json) {
  std::string out;
  // The reserve is a guess of half again for line breaks and indents; append may still grow the
  // string.
  out.reserve(compact_json.size() + compact_json.size() / 2);
  append_pretty(out, compact_json, 0);
  return out;
}

std::string describe(const rapidjson::Value& value) {
  switch (value.GetType()) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
      return "boolean `false`";
    case rapidjson::kTrueType:
      return "boolean `true`";
    case rapidjson::kNumberType:
      // Same order as append_number, so -5 is described as integer `-5` and 1.5 as floating point
      // `1.5`.
      if (value.IsUint64()) return "integer `" + std::to_string(value.GetUint64()) + "`";
      if (value.IsInt64()) return "integer `" + std::to_string(value.GetInt64()) + "`";
      return "floating point `" + double_text(value.GetDouble()) + "`";
    case rapidjson::kStringType: {
      // Quoted with the usual escapes, as a debug print of the text would show it.
      return "string " + quote(std::string_view(value.GetString(), value.GetStringLength()));
    }
    case rapidjson::kArrayType:
      return "sequence";
    case rapidjson::kObjectType:
      return "map";
  }
  return "value";
}

std::string invalid_type(const rapidjson::Value& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const rapidjson::Value& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

Status read_string(const rapidjson::Value& v, std::string& out) {
  if (!v.IsString()) return fail(invalid_type(v, "a string"));
  out.assign(v.GetString(), v.GetStringLength());
  return {};
}

Status read_opt_string(const rapidjson::Value& v, std::optional<std::string>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  if (!v.IsString()) return fail(invalid_type(v, "a string"));
  out.emplace(v.GetString(), v.GetStringLength());
  return {};
}

Status read_string_list(const rapidjson::Value& v, std::vector<std::string>& out) {
  if (!v.IsArray()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> list;
  list.reserve(v.Size());
  for (const auto& element : v.GetArray()) {
    if (!element.IsString()) return fail(invalid_type(element, "a string"));
    list.emplace_back(element.GetString(), element.GetStringLength());
  }
  // The list is built aside, so a bad element leaves `out` as it was.
  out = std::move(list);
  return {};
}

Status read_u64(const rapidjson::Value& v, std::uint64_t& out) {
  if (v.IsUint64()) {
    out = v.GetUint64();
    return {};
  }
  // A negative integer is the right kind but out of range: -5 gives "invalid value: integer `-5`,
  // expected u64", while 1.5 gives an invalid type.
  if (v.IsInt64()) return fail(invalid_value(v, "u64"));
  return fail(invalid_type(v, "u64"));
}

Status read_u32(const rapidjson::Value& v, std::uint32_t& out) {
  if (v.IsUint()) {
    out = v.GetUint();
    return {};
  }
  // 2^32 passes IsUint64 and -1 passes IsInt64, so both are out-of-range values rather than wrong
  // types.
  if (v.IsInt64() || v.IsUint64()) return fail(invalid_value(v, "u32"));
  return fail(invalid_type(v, "u32"));
}

Status read_i32(const rapidjson::Value& v, std::int32_t& out) {
  // IsInt covers -2^31 to 2^31-1; 2^31 fails it but passes IsInt64 and becomes an invalid value.
  if (v.IsInt()) {
    out = v.GetInt();
    return {};
  }
  if (v.IsInt64() || v.IsUint64()) return fail(invalid_value(v, "i32"));
  return fail(invalid_type(v, "i32"));
}

Status read_bool(const rapidjson::Value& v, bool& out) {
  if (!v.IsBool()) return fail(invalid_type(v, "a boolean"));
  out = v.GetBool();
  return {};
}

Status read_f32(const rapidjson::Value& v, float& out) {
  if (!v.IsNumber()) return fail(invalid_type(v, "f32"));
  // Integers are accepted too; a uint64 above 2^53 first rounds to a double, then to_f32 rounds
  // again.
  out = to_f32(v.GetDouble());
  return {};
}

Status read_i32_map(const rapidjson::Value& v, std::map<std::string, std::int32_t>& out) {
  if (!v.IsObject()) return fail(invalid_type(v, "a map"));
  std::map<std::string, std::int32_t> map;
  for (const auto& member : v.GetObject()) {
    std::int32_t level = 0;
    if (auto s = read_i32(member.value, level); !s) return s;
    // insert_or_assign lets a later repeat of a key replace the earlier one.
    map.insert_or_assign(std::string(text_of(member.name)), level);
  }
  out = std::move(map);
  return {};
}

Status check_unique_keys(const rapidjson::Value& object) {
  if (!object.IsObject()) return {};
  // The views point into the object's own key strings, which live at least as long as this call.
  std::set<std::string_view> seen;
  for (const auto& member : object.GetObject()) {
    std::string_view key = text_of(member.name);
    if (!seen.insert(key).second) return fail(duplicate_field(key));
  }
  return {};
}

int find_key(std::span<const std::string_view> keys, std::string_view name, std::size_t hint) {
  // Callers pass the member's ordinal, so keys written in declared order match at once without the
  // scan; if `keys` holds a name twice the first index wins.
  if (hint < keys.size() && keys[hint] == name) return static_cast<int>(hint);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace tarravel::core::json
