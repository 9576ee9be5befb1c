#pragma once
// One wrapper over the JSON library: strict parsing and the exact writing rules shared by all
// records and answers (shortest round-trip floats with ".0", sorted maps, pretty 2-space form).
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/result.h"

namespace tarravel::core::json {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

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

// Whether arrays and objects nest more than `limit` levels deep (a scalar is level 0).
bool nested_deeper_than(const rapidjson::Value& value, std::size_t limit);

// Re-indents compact JSON text in the store form (2 spaces, ": ", "[]" and "{}" for empties).
std::string pretty(std::string_view compact_json);
// Appends the store form of `compact_json` as if it were nested `depth` levels deep.
void append_pretty(std::string& out, std::string_view compact_json, int depth);

// The reader's description of a value, for "invalid type: {}, expected {}" texts:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const rapidjson::Value& value);

// "invalid type: {describe(value)}, expected {expected}"
std::string invalid_type(const rapidjson::Value& value, std::string_view expected);
// "invalid value: {describe(value)}, expected {expected}" (right type, out of range)
std::string invalid_value(const rapidjson::Value& value, std::string_view expected);

}  // namespace tarravel::core::json
