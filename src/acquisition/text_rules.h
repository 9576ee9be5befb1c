#pragma once
// Small text rules shared by the naming helpers and the archive entry writer, and the bounded
// reader of the small data files (catalog copy, icon titles, cached icons).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarravel::acquisition {

// Trims Unicode White_Space from both ends of UTF-8 text (bytes that do not decode are kept).
std::string_view trim_white_space(std::string_view text);

// The first `count` Unicode scalar values of UTF-8 text (an undecodable byte counts as one).
std::string_view first_chars(std::string_view text, std::size_t count);

// The bytes of a regular file of at most `max_bytes`; none for anything else (a folder, a named
// pipe that would block the caller, a larger file) or when it cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes);

}  // namespace tarravel::acquisition
