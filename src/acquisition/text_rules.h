#pragma once
// Small text rules shared by the naming helpers and the archive entry writer.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarravel::acquisition {

// Trims Unicode White_Space from both ends of UTF-8 text (bytes that do not decode are kept).
std::string_view trim_white_space(std::string_view text);

// The first `count` Unicode scalar values of UTF-8 text (an undecodable byte counts as one).
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace tarravel::acquisition
