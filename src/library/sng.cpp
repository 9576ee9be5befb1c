// SNG container, all integers little-endian:
//   0   6  "SNGPKG"          10 16 XOR mask        34 8 metadata pair count (<= 100000)
//   6   4  version           26  8 metadata length 42 .. pairs: u32 key len, key, u32 value len,
//   value then u64 index length, u64 entry count (<= 100000), entries: u8 name len, name, u64 size,
//   u64 offset (from the start of the file). Data is reached only through the entries.
#include "library/sng.h"

#include <set>
#include <span>
#include <system_error>

#include "core/byte_reader.h"
#include "core/file_kind.h"
#include "core/files.h"
#include "core/text.h"

namespace tarravel::library {

namespace fs = std::filesystem;

namespace {

std::uint64_t u64_at(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t k = 8; k-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

// Metadata and index sections larger than this are not taken for a container's.
constexpr std::uint64_t kMaxSngHeader = 64ull * 1024 * 1024;

}  // namespace

bool sng_file_is_whole(const fs::path& file) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(file, error);
  if (error) return false;
  auto start = core::read_regular_file_head(file, 42);
  if (!start || start->size() < 42 || core::file_kind(*start) != core::FileKind::Sng) return false;
  // 26: metadata length (from 34); then u64 index length, u64 entry count, entries.
  const std::uint64_t metadata = u64_at(*start, 26);
  if (metadata > kMaxSngHeader) return false;
  auto lengths = core::read_regular_file_head(file, static_cast<std::size_t>(50 + metadata));
  if (!lengths || lengths->size() < 50 + metadata) return false;
  const std::uint64_t index = u64_at(*lengths, static_cast<std::size_t>(34 + metadata));
  const std::uint64_t count = u64_at(*lengths, static_cast<std::size_t>(42 + metadata));
  if (index > kMaxSngHeader || 42 + metadata + index > size) return false;
  auto header = core::read_regular_file_head(file, static_cast<std::size_t>(42 + metadata + index));
  if (!header) return false;
  const auto package = sng_parse(*header);
  if (package.entries.size() != count) return false;
  for (const auto& entry : package.entries) {
    if (entry.offset > size || entry.size > size - entry.offset) return false;
  }
  return true;
}

SngPackage sng_parse(std::string_view bytes) {
  SngPackage package;
  if (bytes.size() < 42 || core::file_kind(bytes) != core::FileKind::Sng) return package;
  for (std::size_t i = 0; i < 16; ++i) package.mask[i] = static_cast<std::uint8_t>(bytes[10 + i]);

  core::ByteReader reader(bytes, 34);
  auto pairs = reader.u64_le();
  if (!pairs || *pairs > kSngMaxCount) return package;
  for (std::uint64_t i = 0; i < *pairs; ++i) {
    auto key_len = reader.u32_le();
    if (!key_len) return package;
    auto key = reader.take(*key_len);
    if (!key) return package;
    auto value_len = reader.u32_le();
    if (!value_len) return package;
    auto value = reader.take(*value_len);
    if (!value) return package;
    package.metadata[core::unicode_lower(utf8_lossy(*key))] = utf8_lossy(*value);
  }

  if (!reader.skip(8)) return package;
  auto count = reader.u64_le();
  if (!count || *count > kSngMaxCount) return package;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto name_len = reader.u8();
    if (!name_len) break;
    auto name = reader.take(*name_len);
    if (!name) break;
    auto size = reader.u64_le();
    auto offset = reader.u64_le();
    if (!size || !offset) break;
    package.entries.push_back({utf8_lossy(*name), *size, *offset});
  }
  return package;
}

std::string sng_unmask(std::string_view data, const SngMask& mask) {
  std::string out(data);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(static_cast<std::uint8_t>(out[i]) ^
                               static_cast<std::uint8_t>(i & 0xFF) ^ mask[i & 15]);
  }
  return out;
}

std::optional<std::string> sng_extract(std::string_view bytes, const SngPackage& package,
                                       std::string_view name) {
  for (const auto& entry : package.entries) {
    if (!core::ascii_iequals(entry.name, name)) continue;
    if (entry.offset > bytes.size() || entry.size > bytes.size() - entry.offset)
      return std::nullopt;
    return sng_unmask(
        bytes.substr(static_cast<std::size_t>(entry.offset), static_cast<std::size_t>(entry.size)),
        package.mask);
  }
  return std::nullopt;
}

std::optional<std::string> sng_read_file(const fs::path& path, std::string_view name) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return sng_extract(*bytes, sng_parse(*bytes), name);
}

std::optional<std::pair<std::string, std::string>> split_audio_name(std::string_view name) {
  auto lower = core::ascii_lower(name);
  auto dot = lower.rfind('.');
  if (dot == std::string::npos || !is_audio_extension(std::string_view(lower).substr(dot + 1))) {
    return std::nullopt;
  }
  return std::make_pair(lower.substr(0, dot), std::string(name));
}

core::Song read_sng_song(const fs::path& path, std::string_view source) {
  core::Song song;
  song.id = path_text(path);
  song.path = song.id;
  song.format = core::SongFormat::Sng;
  song.packed = true;
  song.source = std::string(source);
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec) {
    auto time = fs::last_write_time(path, ec);
    if (!ec) {
      song.size_bytes = size;
      song.modified = file_time_seconds(time);
    }
  }

  SngPackage package;
  if (auto bytes = read_whole_file(path)) {
    package = sng_parse(*bytes);
    apply_metadata(song, package.metadata);
    // Only notes.chart, then notes.mid: a container names its chart one of these two, and
    // "notes.midi" is a spelling of loose song folders only, so such an entry is not the chart
    // (the hash then covers the whole container, as for one without a chart).
    constexpr auto kContainerCharts = std::span(chart_file_names).first<2>();
    const SngEntry* chart = nullptr;
    for (const auto& wanted : kContainerCharts) {
      for (const auto& e : package.entries) {
        if (core::ascii_iequals(e.name, wanted.name)) {
          chart = &e;
          break;
        }
      }
      if (chart) break;
    }
    std::optional<std::string> plain;
    if (chart) plain = sng_extract(*bytes, package, chart->name);
    const std::string& hashed = plain ? *plain : *bytes;
    song.hash = core::md5_hex(hashed);
    song.hash_sha1 = core::sha1_hex(hashed);
  }

  std::set<std::string> stems;
  for (const auto& e : package.entries) {
    auto lower = core::ascii_lower(e.name);
    if (is_album_art_name(lower)) {
      song.has_album_art = true;
      song.art_path = e.name;
    }
    if (auto stem = stem_of_audio_name(lower)) stems.insert(std::move(*stem));
  }
  song.stems.assign(stems.begin(), stems.end());
  if (song.name.empty()) song.name = path_text(path.stem());
  return song;
}

}  // namespace tarravel::library
