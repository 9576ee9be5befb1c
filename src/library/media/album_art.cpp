#include "library/media/album_art.h"

#include <fstream>

#include "core/text.h"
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
    if (!bytes) continue;
    return make_data_url(image_mime_type(name), *bytes);
  }
  return std::nullopt;
}

std::optional<std::string> texture_album_art(std::string_view texture, std::string_view file_name) {
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(texture.data()),
                                      texture.size());
  auto image = decode_texture_file(bytes, texture_is_byte_swapped(file_name));
  if (!image) return std::nullopt;
  auto png = encode_png_rgba(image->pixels, image->width, image->height);
  if (!png) return std::nullopt;
  return make_data_url("image/png", *png);
}

std::optional<std::string> sng_read_entry_ranged(const fs::path& path, std::string_view name,
                                                 std::size_t head_bytes) {
  std::error_code ec;
  const auto file_size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  if (file_size <= head_bytes) return sng_read_file(path, name);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(head_bytes, '\0');
  if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return std::nullopt;
  // A cut index keeps the entries before the cut, so a match found here is the first match
  // of the whole index; with none, the rest of the index may still hold it.
  auto package = sng_parse(head);
  const SngEntry* entry = nullptr;
  for (const auto& e : package.entries) {
    if (core::ascii_iequals(e.name, name)) {
      entry = &e;
      break;
    }
  }
  if (!entry) return sng_read_file(path, name);
  if (entry->offset > file_size || entry->size > file_size - entry->offset) return std::nullopt;
  std::string data(static_cast<std::size_t>(entry->size), '\0');
  in.seekg(static_cast<std::streamoff>(entry->offset));
  if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) return std::nullopt;
  return sng_unmask(data, package.mask);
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
  if (core::unicode_lower(core::path_to_utf8(path)).ends_with(".sng")) {
    auto bytes = sng_read_entry_ranged(path, *art_path);
    if (!bytes) return std::nullopt;
    return make_data_url(image_mime_type(*art_path), *bytes);
  }
  auto bytes = read_package_bytes(path);
  if (!bytes) return std::nullopt;
  auto package = stfs_open(*bytes);
  if (!package) return std::nullopt;
  auto texture = stfs_find_file(*package, stfs_list_files(*package), *art_path);
  if (!texture) return std::nullopt;
  return texture_album_art(*texture, *art_path);
}

}  // namespace tarravel::library
