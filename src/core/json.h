#pragma once
// One wrapper over the JSON library: strict parsing, the strict field readers with their error
// texts, and the one writer with the exact rules shared by all records and answers (shortest
// round-trip floats with ".0", sorted maps, pretty 2-space form).
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "base/result.h"

namespace tarravel::core::json {

// Parses one whole document: UTF-8 validated, nothing but whitespace after the value.
// The error text describes the syntax fault and its offset.
Result<rapidjson::Document> parse(std::string_view text);

// The faults the JSON reader itself would let through: a NUL byte (taken for the end), broken
// UTF-8 and a lone trailing surrogate escape; the error text is the one parse gives.
Status check_text(std::string_view text);

// As parse, but parses inside `text` (which it changes); for large store files.
Result<rapidjson::Document> parse_insitu(std::string& text);

// A JSON string literal with standard escaping (quotes included).
std::string quote(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// Shortest text that reads back as the same 32-bit float, "1.0" for whole numbers, "null"
// for a non-finite value.
std::string float_text(float value);

// A JSON number as a 32-bit float, rounded to nearest; beyond the float range it is infinity.
float to_f32(double value);

// Shortest round-trip decimal text of a double without exponent, ".0" for whole numbers.
std::string double_text(double value);

// Compact text of any value with every object's keys in sorted (byte) order, at every depth.
// It recurses: check outside values with nested_deeper_than first.
std::string canonical(const rapidjson::Value& value);

// Compact text of any value, its members in the order they stand; numbers as canonical writes
// them. It recurses as canonical does.
std::string compact(const rapidjson::Value& value);

// Whether arrays and objects nest more than `limit` levels deep (a scalar is level 0).
bool nested_deeper_than(const rapidjson::Value& value, std::size_t limit);

// Re-indents compact JSON text in the store form (2 spaces, ": ", "[]" and "{}" for empties).
std::string pretty(std::string_view compact_json);
// Appends the store form of `compact_json` as if it were nested `depth` levels deep.
void append_pretty(std::string& out, std::string_view compact_json, int depth);

// The reader's description of a value, for "invalid type: {}, expected {}" texts:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence",
// "map".
std::string describe(const rapidjson::Value& value);

// "invalid type: {describe(value)}, expected {expected}"
std::string invalid_type(const rapidjson::Value& value, std::string_view expected);
// "invalid value: {describe(value)}, expected {expected}" (right type, out of range)
std::string invalid_value(const rapidjson::Value& value, std::string_view expected);

// The texts of the strict record rules.
// "duplicate field `{key}`"
std::string duplicate_field(std::string_view key);
// "missing field `{key}`"
std::string missing_field(std::string_view key);
// "invalid length {count}, expected {expected}"
std::string invalid_length(std::size_t count, std::string_view expected);

// The bytes of a string value (the caller has checked IsString).
inline std::string_view text_of(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

// Strict field readers: the exact type or the reader's invalid type/value text; `out` is only
// written on success.
Status read_string(const rapidjson::Value& value, std::string& out);
// A string, or null for none.
Status read_opt_string(const rapidjson::Value& value, std::optional<std::string>& out);
Status read_string_list(const rapidjson::Value& value, std::vector<std::string>& out);
Status read_u64(const rapidjson::Value& value, std::uint64_t& out);
Status read_u32(const rapidjson::Value& value, std::uint32_t& out);
Status read_i32(const rapidjson::Value& value, std::int32_t& out);
Status read_bool(const rapidjson::Value& value, bool& out);
// Any number, rounded to the nearest 32-bit float.
Status read_f32(const rapidjson::Value& value, float& out);
// An object of i32 values; a repeated key keeps its last value.
Status read_i32_map(const rapidjson::Value& value, std::map<std::string, std::int32_t>& out);

// Every key of an object at most once, listed in a record or not: "duplicate field `{key}`" for
// the first repeat. A value that is no object passes.
Status check_unique_keys(const rapidjson::Value& object);

// Index of `name` in `keys` (trying `hint` first, the usual next key), or -1.
int find_key(std::span<const std::string_view> keys, std::string_view name, std::size_t hint = 0);

// Reads a record in object or array form; `field(index, value)` reads one field. Object form:
// unknown keys are skipped, a known key twice is an error, and the keys whose bit is set in
// `required` must be present. Array form: `min_array` to keys.size() values, in key order; a
// `length_text` given is the expected text of every wrong length.
// Anything else is "invalid type: …, expected {struct_name}". At most 32 keys.
template <class F>
Status read_record(const rapidjson::Value& v, std::span<const std::string_view> keys,
                   std::string_view struct_name, std::size_t min_array, std::uint32_t required,
                   F&& field, std::string_view length_text = {}) {
  if (v.IsObject()) {
    std::uint32_t seen = 0;
    std::size_t ordinal = 0;
    for (const auto& member : v.GetObject()) {
      int index = find_key(keys, text_of(member.name), ordinal++);
      if (index < 0) continue;
      std::uint32_t bit = 1u << index;
      if (seen & bit) return fail(duplicate_field(keys[index]));
      seen |= bit;
      if (auto s = field(index, member.value); !s) return s;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if ((required & (1u << i)) && !(seen & (1u << i))) return fail(missing_field(keys[i]));
    }
    return {};
  }
  if (v.IsArray()) {
    std::size_t n = v.Size();
    if (!length_text.empty() && (n < min_array || n > keys.size())) {
      return fail(invalid_length(n, length_text));
    }
    if (n < min_array) {
      return fail(invalid_length(
          n, std::string(struct_name) + " with " + std::to_string(keys.size()) + " elements"));
    }
    if (n > keys.size()) return fail(invalid_length(n, "fewer elements in array"));
    for (std::size_t i = 0; i < n; ++i) {
      if (auto s = field(static_cast<int>(i), v[static_cast<rapidjson::SizeType>(i)]); !s) {
        return s;
      }
    }
    return {};
  }
  return fail(invalid_type(v, struct_name));
}

// Reads an array with `read_one(element) -> Result<T>`; the first failure is the answer.
template <class T, class F>
Result<std::vector<T>> read_list(const rapidjson::Value& v, F&& read_one) {
  if (!v.IsArray()) return fail(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.Size());
  for (const auto& element : v.GetArray()) {
    auto item = read_one(element);
    if (!item) return fail(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// The one writer of records and answers: compact JSON (or the store's pretty form) straight
// into `out`, in the order the calls come. Nests at most 8 levels. Its steps are forced inline:
// a 50,000-song store file makes millions of them, and as out-of-line calls the save takes a
// tenth longer.
class Emitter {
 public:
  explicit Emitter(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  // Continues inside a list that already holds elements: the next value is written after a
  // comma, as its second or later element.
  [[gnu::always_inline]] void inside_list() {
    depth_ = 1;
    frames_[0].first = false;
  }

  [[gnu::always_inline]] void begin_object() { open('{'); }
  [[gnu::always_inline]] void end_object() { close('}'); }
  [[gnu::always_inline]] void begin_array() { open('['); }
  [[gnu::always_inline]] void end_array() { close(']'); }

  // A key that needs escaping (map keys from outside).
  [[gnu::always_inline]] void key(std::string_view name) {
    before_key();
    append_quoted(out_, name);
    out_.append(pretty_ ? ": " : ":", pretty_ ? 2 : 1);
  }
  // One of the program's own key names, which need no escaping.
  [[gnu::always_inline]] void field(std::string_view name) {
    before_key();
    out_ += '"';
    out_.append(name);
    out_.append(pretty_ ? "\": " : "\":", pretty_ ? 3 : 2);
  }

  [[gnu::always_inline]] void str(std::string_view text) {
    before_value();
    append_quoted(out_, text);
  }
  [[gnu::always_inline]] void opt_str(const std::optional<std::string>& text) {
    if (text) {
      str(*text);
    } else {
      null();
    }
  }
  template <class Int>
  [[gnu::always_inline]] void integer(Int n) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
  }
  [[gnu::always_inline]] void u64(std::uint64_t n) { integer(n); }
  [[gnu::always_inline]] void i32(std::int32_t n) { integer(n); }
  [[gnu::always_inline]] void boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
  }
  [[gnu::always_inline]] void null() {
    before_value();
    out_ += "null";
  }
  // A value that is already compact JSON text.
  [[gnu::always_inline]] void raw(std::string_view compact) {
    before_value();
    if (pretty_) {
      append_pretty(out_, compact, depth_);
    } else {
      out_ += compact;
    }
  }
  void str_list(const std::vector<std::string>& list) {
    begin_array();
    for (const auto& s : list) str(s);
    end_array();
  }

 private:
  struct Frame {
    bool first = true;
  };

  [[gnu::always_inline]] void before_key() {
    separate();
    after_key_ = true;
  }
  // The comma before every element but the first, and in the store form the line break and
  // indent, in one append.
  [[gnu::always_inline]] void separate() {
    static constexpr char kSeparator[] =
        ",\n                                                                ";
    Frame& f = frames_[depth_ - 1];
    std::size_t skip = f.first ? 1 : 0;
    f.first = false;
    std::size_t len = pretty_ ? 2 + static_cast<std::size_t>(depth_) * 2 : 1;
    if (len > sizeof kSeparator - 1) len = sizeof kSeparator - 1;  // deeper than records go
    if (len > skip) out_.append(kSeparator + skip, len - skip);
  }
  [[gnu::always_inline]] void indent(int level) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * 2, ' ');
  }
  [[gnu::always_inline]] void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    separate();
  }
  [[gnu::always_inline]] void open(char c) {
    before_value();
    out_ += c;
    frames_[depth_++] = Frame{};
  }
  [[gnu::always_inline]] void close(char c) {
    bool empty = frames_[--depth_].first;
    if (pretty_ && !empty) indent(depth_);
    out_ += c;
  }

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  int depth_ = 0;
  std::array<Frame, 8> frames_{};
};

}  // namespace tarravel::core::json
