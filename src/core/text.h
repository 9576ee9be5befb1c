#pragma once
// Paths are std::filesystem::path inside the program; text only at the JSON boundary.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarravel::core {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The system's text for an error code, with " (os error N)" after it.
std::string os_error_text(const std::error_code& error);

// ASCII-only lower case (names inside containers and packages); full Unicode lower case for
// names found on disk.
std::string ascii_lower(std::string_view text);
std::string unicode_lower(std::string_view utf8);

// UTF-8 checks: whether the bytes are well-formed, and the bytes with each maximal invalid
// subpart replaced by one U+FFFD.
bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

// Lower-case hexadecimal digest texts and standard Base64 with padding.
std::string md5_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);
std::string base64_encode(std::string_view bytes);
std::string data_url(std::string_view mime, std::string_view bytes);

}  // namespace tarravel::core
