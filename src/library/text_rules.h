/*
 * Character-level helpers for the readers: an ASCII whitespace test and trim, strict unsigned and
 * bounded signed integer parsing that accept only digits after one optional sign, and an ASCII
 * case-insensitive comparison, all on string_view without allocating.
 */
#pragma once
// Small text rules shared by the readers (trimming, strict integer forms).
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarravel::library {

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Digits with an optional leading '+', fitting in 64 bits; nothing else.
inline std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // A lone '+' leaves nothing behind and fails on the next line, as an empty string does.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying so v * 10 + d never wraps: at v = 1844674407370955161 a digit 5
    // still fits (UINT64_MAX ends in 615) but a 6 fails.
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
  std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1
                                 : static_cast<std::uint64_t>(max);
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Same guard against the sign's limit: with max = 100, "101" stops at v = 10, d = 1 because
    // (100 - 1) / 10 is 9.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // Negating v - 1 and subtracting 1 lets a magnitude of 2^63 become INT64_MIN without overflow;
  // "-5" gives -(4) - 1 = -5.
  if (negative) return v == 0 ? 0 : -static_cast<std::int64_t>(v - 1) - 1;
  return static_cast<std::int64_t>(v);
}

// Only A–Z are folded, so other bytes, UTF-8 included, must match exactly.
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

}  // namespace tarravel::library
