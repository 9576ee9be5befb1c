/*
 * Builds album-art data URLs from one of three sources, chosen by get_album_art. With no art path
 * it uses a folder's named picture files. For a .sng file it reads one entry by range. Otherwise
 * the file is treated as a package, whose texture file is decoded and re-encoded as PNG. Package
 * reads go through FileRanges, so only the needed ranges are read, and any failed range read gives
 * no art.
 */
#include "library/media/album_art.h"

#include "core/text.h"
#include "library/file_ranges.h"
#include "library/media/png.h"
#include "library/media/preview.h"
#include "library/media/texture.h"
#include "library/sng.h"
#include "library/song_folder.h"
#include "library/stfs.h"

namespace tarravel::library {

namespace fs = std::filesystem;

std::string_view image_mime_type(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  // A name with no dot, or with an unknown extension, falls back to JPEG. The check ignores case,
  // so "Album.PNG" gives image/png.
  if (dot == std::string_view::npos) return "image/jpeg";
  auto extension = core::ascii_lower(file_name.substr(dot + 1));
  if (extension == "webp") return "image/webp";
  if (extension == "png") return "image/png";
  return "image/jpeg";
}

std::string make_data_url(std::string_view mime, std::string_view bytes) {
  return core::data_url(mime, bytes);
}

std::optional<std::string> folder_album_art(const fs::path& folder) {
  for (auto name : album_art_names) {
    auto path = folder / fs::path(name);
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) continue;  // missing, or not a file: try the next name
    // The first readable file decides, so an oversized one ends the search.
    if (size > kFolderArtLimit) return std::nullopt;
    auto bytes = read_file_limited(path, kFolderArtLimit);
    // A read that fails after the size check moves on to the next name.
    if (!bytes) continue;
    return make_data_url(image_mime_type(name), *bytes);
  }
  return std::nullopt;
}

std::optional<std::string> texture_album_art(std::string_view texture, std::string_view file_name) {
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(texture.data()),
                                      texture.size());
  // The file name decides whether the texture bytes are treated as byte-swapped when decoding.
  auto image = decode_texture_file(bytes, texture_is_byte_swapped(file_name));
  if (!image) return std::nullopt;
  auto png = encode_png_rgba(image->pixels, image->width, image->height);
  if (!png) return std::nullopt;
  return make_data_url("image/png", *png);
}

std::optional<std::string> sng_read_entry_ranged(const fs::path& path, std::string_view name,
                                                 std::size_t head_bytes) {
  return sng_read_file(path, name, head_bytes);
}

std::optional<std::string> get_album_art(const fs::path& path,
                                         const std::optional<std::string>& art_path) {
  if (!art_path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return std::nullopt;
    return folder_album_art(path);
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;  // a named pipe would block here
  // The whole UTF-8 path is lowercased first, so ".SNG" matches too.
  if (core::unicode_lower(core::path_to_utf8(path)).ends_with(".sng")) {
    auto bytes = sng_read_entry_ranged(path, *art_path);
    if (!bytes) return std::nullopt;
    return make_data_url(image_mime_type(*art_path), *bytes);
  }
  // The header, the file table and the texture's blocks; the package's audio is never read.
  FileRanges file;
  auto package = open_package_file(file, path);
  if (!package) return std::nullopt;
  auto texture = stfs_find_file(*package, stfs_list_files(*package), *art_path);
  // file.failed() is checked as well, so any failed range read during the lookup means no art,
  // whatever the lookup returned.
  if (!texture || file.failed()) return std::nullopt;
  return texture_album_art(*texture, *art_path);
}

}  // namespace tarravel::library
