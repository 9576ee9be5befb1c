#include "core/json.h"

#include <rapidjson/error/en.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarravel::core::json {

namespace {

constexpr unsigned kParseFlags = rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseFullPrecisionFlag;

void append_canonical(std::string& out, const rapidjson::Value& value);

void append_number(std::string& out, const rapidjson::Value& value) {
  char buf[64];
  std::to_chars_result r{};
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

void append_canonical(std::string& out, const rapidjson::Value& value) {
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
        append_canonical(out, element);
      }
      out += ']';
      break;
    }
    case rapidjson::kObjectType: {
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
        append_canonical(out, members[i]->value);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

Result<rapidjson::Document> parse(std::string_view text) {
  // The reader takes a NUL byte for the end of the text; it is never valid JSON.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("Invalid value. at offset " + std::to_string(nul));
  }
  rapidjson::Document document;
  document.Parse<kParseFlags>(text.data(), text.size());
  if (document.HasParseError()) {
    return fail(std::string(rapidjson::GetParseError_En(document.GetParseError())) +
                " at offset " + std::to_string(document.GetErrorOffset()));
  }
  return document;
}

Result<rapidjson::Document> parse_insitu(std::string& text) {
  // As in parse: a NUL byte would end the text early.
  if (auto nul = text.find('\0'); nul != std::string::npos) {
    return fail("Invalid value. at offset " + std::to_string(nul));
  }
  rapidjson::Document document;
  text.push_back('\0');
  document.ParseInsitu<kParseFlags>(text.data());
  if (document.HasParseError()) {
    return fail(std::string(rapidjson::GetParseError_En(document.GetParseError())) +
                " at offset " + std::to_string(document.GetErrorOffset()));
  }
  return document;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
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
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, r.ptr);
  auto e = text.find('e');
  if (e != std::string::npos) {
    // "1e-07" / "1e+20" -> "1e-7" / "1e20"
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
    auto nz = exponent.find_first_not_of('0');
    exponent = nz == std::string::npos ? "0" : exponent.substr(nz);
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

float to_f32(double d) {
  // Past FLT_MAX plus half a step the nearest float is infinity; converting such a double
  // directly would be undefined.
  constexpr double kOverflow = static_cast<double>(FLT_MAX) + 0x1p103;
  if (d >= kOverflow) return INFINITY;
  if (d <= -kOverflow) return -INFINITY;
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

std::string double_text(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, r.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string canonical(const rapidjson::Value& value) {
  std::string out;
  append_canonical(out, value);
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
        j = std::min(j, compact.size() - 1);
        out.append(compact.data() + i, j - i + 1);
        i = j;
        break;
      }
      case '[':
      case '{':
        out += c;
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

}  // namespace tarravel::core::json
