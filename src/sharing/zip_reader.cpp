#include "sharing/zip_reader.h"

#include <zip.h>

#include <memory>

namespace tarravel::sharing {

namespace {

// Deflate cannot expand data by more than this factor, so a bigger declared size is a lie.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

}  // namespace

std::optional<std::string> read_zip_entry(std::string_view archive_bytes, std::string_view name) {
  if (archive_bytes.empty()) return std::nullopt;
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* source =
      zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &ze);
  if (source == nullptr) {
    zip_error_fini(&ze);
    return std::nullopt;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &ze);
  zip_error_fini(&ze);
  if (archive == nullptr) {
    zip_source_free(source);
    return std::nullopt;
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> hold(archive, &zip_discard);

  std::string wanted(name);
  if (wanted.find('\0') != std::string::npos) return std::nullopt;
  zip_int64_t index = zip_name_locate(archive, wanted.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  auto i = static_cast<zip_uint64_t>(index);
  zip_stat_t st;
  if (zip_stat_index(archive, i, 0, &st) < 0) return std::nullopt;
  if ((st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_SIZE) == 0) {
    return std::nullopt;
  }
  // A declared size the stored bytes cannot produce is refused before allocating for it.
  if (st.comp_size > archive_bytes.size()) return std::nullopt;
  if (st.size > st.comp_size * kMaxDeflateRatio + 1024) return std::nullopt;

  zip_file_t* file = zip_fopen_index(archive, i, 0);
  if (file == nullptr) return std::nullopt;
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> hold_file(file, &zip_fclose);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.size));
  char buffer[8192];
  for (;;) {
    zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
    if (got < 0) return std::nullopt;  // includes a CRC mismatch at the end
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > st.size) return std::nullopt;
  }
  if (bytes.size() != st.size) return std::nullopt;
  return bytes;
}

}  // namespace tarravel::sharing
