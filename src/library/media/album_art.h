#pragma once
// Album art of library songs as image data URLs: a folder's picture file by name order, a
// container's art entry, or a package's DXT texture decoded and re-encoded as PNG.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "library/sng.h"

namespace tarravel::library {

inline constexpr std::uint64_t kFolderArtLimit = 8388608;

// "image/webp", "image/png", else "image/jpeg", by the text after the last '.'.
std::string_view image_mime_type(std::string_view file_name);
std::string make_data_url(std::string_view mime, std::string_view bytes);

// The first readable file of album.png, album.jpg, album.jpeg, album.webp decides: its data URL
// when it is at most 8 MiB, else nothing.
std::optional<std::string> folder_album_art(const std::filesystem::path& folder);

// A .png_xbox / .png_ps3 texture (named `file_name`) as a PNG data URL, or nothing.
std::optional<std::string> texture_album_art(std::string_view texture, std::string_view file_name);

// One entry of a .sng container, reading only the index (first `head_bytes`, more when the index
// is longer) and the entry's own range: art is served on the page's thread, and containers may
// carry large videos. Gives what sng_read_file gives.
std::optional<std::string> sng_read_entry_ranged(const std::filesystem::path& path,
                                                 std::string_view name,
                                                 std::size_t head_bytes = kSngFirstRead);

// The command's body: nothing means the page shows no art.
std::optional<std::string> get_album_art(const std::filesystem::path& path,
                                         const std::optional<std::string>& art_path);

}  // namespace tarravel::library
