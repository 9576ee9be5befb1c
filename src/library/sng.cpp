// SNG container, all integers little-endian:
//   0   6  "SNGPKG"  10 16 XOR mask        34 8 metadata pair count (<= 100000)
//   6   4  version   26  8 metadata length 42 .. pairs: u32 key len, key, u32 value len, value
//   then u64 index length, u64 entry count (<= 100000), entries: u8 name len, name, u64 size,
//   u64 offset (from the start of the file). Data is reached only through the entries.
#include "library/sng.h"

#include <set>
#include <span>
#include <system_error>

#include "core/byte_reader.h"
#include "core/file_kind.h"
#include "core/files.h"
#include "core/text.h"
#include "library/file_ranges.h"

namespace tarravel::library {

namespace fs = std::filesystem;

namespace {

// Metadata and index sections larger than this are not taken for a container's.
constexpr std::uint64_t kMaxSngHeader = 64ull * 1024 * 1024;

}  // namespace

std::optional<std::uint64_t> sng_metadata_length(std::string_view head) {
  if (head.size() < 42 || core::file_kind(head) != core::FileKind::Sng) return std::nullopt;
  return core::ByteReader(head, 26).u64_le();
}

bool sng_file_is_whole(const fs::path& file) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(file, error);
  if (error) return false;
  auto start = core::read_regular_file_head(file, 42);
  const auto length = start ? sng_metadata_length(*start) : std::nullopt;
  if (!length || *length > kMaxSngHeader) return false;
  // After the metadata: u64 index length, u64 entry count, entries.
  const std::uint64_t metadata = *length;
  auto lengths = core::read_regular_file_head(file, static_cast<std::size_t>(50 + metadata));
  if (!lengths) return false;
  core::ByteReader after(*lengths, static_cast<std::size_t>(34 + metadata));
  const auto index_length = after.u64_le();
  const auto entry_count = after.u64_le();
  if (!index_length || !entry_count) return false;
  const std::uint64_t index = *index_length;
  const std::uint64_t count = *entry_count;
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

namespace {

// sng_parse of the first bytes of a file. `wanted` becomes the end of the first field that ran
// past them (0 when none did): a longer prefix parses differently only when that end lies
// within the file.
SngPackage parse_prefix(std::string_view bytes, std::uint64_t& wanted) {
  wanted = 0;
  SngPackage package;
  if (bytes.size() < 42) {
    wanted = 42;
    return package;
  }
  if (core::file_kind(bytes) != core::FileKind::Sng) return package;
  for (std::size_t i = 0; i < 16; ++i) package.mask[i] = static_cast<std::uint8_t>(bytes[10 + i]);

  core::ByteReader reader(bytes, 34);
  auto fits = [&](std::uint64_t count) {
    if (reader.has(count)) return true;
    wanted = reader.pos() + count;
    return false;
  };
  const auto pairs = *reader.u64_le();
  if (pairs > kSngMaxCount) return package;
  for (std::uint64_t i = 0; i < pairs; ++i) {
    if (!fits(4)) return package;
    auto key_len = *reader.u32_le();
    if (!fits(key_len)) return package;
    auto key = *reader.take(key_len);
    if (!fits(4)) return package;
    auto value_len = *reader.u32_le();
    if (!fits(value_len)) return package;
    auto value = *reader.take(value_len);
    package.metadata[core::unicode_lower(core::utf8_lossy(key))] = core::utf8_lossy(value);
  }

  if (!fits(16)) return package;
  reader.skip(8);
  const auto count = *reader.u64_le();
  if (count > kSngMaxCount) return package;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!fits(1)) break;
    auto name_len = *reader.u8();
    if (!fits(name_len)) break;
    auto name = *reader.take(name_len);
    if (!fits(16)) break;
    auto size = *reader.u64_le();
    auto offset = *reader.u64_le();
    package.entries.push_back({core::utf8_lossy(name), size, offset});
  }
  return package;
}

// `start` is the position of data[0] within its entry.
void unmask_in_place(std::string& data, const SngMask& mask, std::uint64_t start) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint64_t at = start + i;
    data[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^
                                static_cast<std::uint8_t>(at & 0xFF) ^ mask[at & 15]);
  }
}

bool entry_in_range(const SngEntry& entry, std::uint64_t size) {
  return entry.offset <= size && entry.size <= size - entry.offset;
}

// Whole-file and chart digests are taken in pieces of this size, so no scan thread holds a
// container (a multiple of 256, so every piece starts the mask afresh).
constexpr std::uint64_t kHashPiece = 1 << 20;

// (MD5, SHA-1) of the chart entry's plain bytes, or of the whole file when there is no usable
// chart; nothing when a read fails.
std::optional<std::pair<std::string, std::string>> container_hashes(const FileRanges& file,
                                                                    const SngPackage& package) {
  // Only notes.chart, then notes.mid: a container names its chart one of these two, and
  // "notes.midi" is a spelling of loose song folders only, so such an entry is not the chart
  // (the hash then covers the whole container, as for one without a chart).
  constexpr auto kContainerCharts = std::span(chart_file_names).first<2>();
  const SngEntry* chart = nullptr;
  for (const auto& wanted : kContainerCharts) {
    if ((chart = sng_find_entry(package, wanted.name))) break;
  }
  const bool plain = chart && entry_in_range(*chart, file.size());
  const std::uint64_t start = plain ? chart->offset : 0;
  const std::uint64_t length = plain ? chart->size : file.size();
  core::Md5Sha1Stream digests;
  std::string piece;
  for (std::uint64_t done = 0; done < length; done += piece.size()) {
    piece.clear();
    if (!file.read(start + done, std::min(kHashPiece, length - done), piece)) return std::nullopt;
    if (plain) unmask_in_place(piece, package.mask, done);
    digests.update(piece);
  }
  return digests.finish();
}

}  // namespace

SngPackage sng_parse(std::string_view bytes) {
  std::uint64_t wanted = 0;
  return parse_prefix(bytes, wanted);
}

std::optional<SngPackage> sng_read_package(const FileRanges& file, std::size_t first_read) {
  // A header that runs past the bound is read as one cut short there: a metadata value of a
  // gigabyte is not held.
  const std::uint64_t size = std::min<std::uint64_t>(file.size(), kSongTextLimit);
  std::string head;
  std::uint64_t want = std::min<std::uint64_t>(size, first_read);
  for (;;) {
    if (!file.read(head.size(), want - head.size(), head)) return std::nullopt;
    std::uint64_t wanted = 0;
    auto package = parse_prefix(head, wanted);
    if (wanted == 0 || wanted > size || head.size() == size) return package;
    // Doubling keeps the parses of a long header few; `wanted` reaches a long field at once.
    want = std::min<std::uint64_t>(size, std::max<std::uint64_t>(wanted, 2 * head.size()));
  }
}

const SngEntry* sng_find_entry(const SngPackage& package, std::string_view name) {
  for (const auto& entry : package.entries) {
    if (core::ascii_iequals(entry.name, name)) return &entry;
  }
  return nullptr;
}

std::string sng_unmask(std::string_view data, const SngMask& mask) {
  std::string out(data);
  unmask_in_place(out, mask, 0);
  return out;
}

std::optional<std::string> sng_extract(std::string_view bytes, const SngPackage& package,
                                       std::string_view name) {
  const auto* entry = sng_find_entry(package, name);
  if (!entry || !entry_in_range(*entry, bytes.size())) return std::nullopt;
  return sng_unmask(
      bytes.substr(static_cast<std::size_t>(entry->offset), static_cast<std::size_t>(entry->size)),
      package.mask);
}

std::optional<std::string> sng_read_entry(const FileRanges& file, const SngPackage& package,
                                          std::string_view name) {
  const auto* entry = sng_find_entry(package, name);
  if (!entry || !entry_in_range(*entry, file.size())) return std::nullopt;
  auto data = file.read(entry->offset, entry->size);
  if (!data) return std::nullopt;
  unmask_in_place(*data, package.mask, 0);
  return data;
}

std::optional<std::string> sng_read_file(const fs::path& path, std::string_view name,
                                         std::size_t first_read) {
  FileRanges file;
  if (!file.open(path) || file.size() > kSongFileLimit) return std::nullopt;
  auto package = sng_read_package(file, first_read);
  if (!package) return std::nullopt;
  return sng_read_entry(file, *package, name);
}

std::optional<std::pair<std::string, std::string>> split_audio_name(std::string_view name) {
  auto lower = core::ascii_lower(name);
  auto dot = lower.rfind('.');
  if (dot == std::string::npos || !is_audio_extension(std::string_view(lower).substr(dot + 1))) {
    return std::nullopt;
  }
  return std::make_pair(lower.substr(0, dot), std::string(name));
}

std::string audio_extension(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : core::ascii_lower(name.substr(dot + 1));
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

  // Header, index and chart are read by range; a read that fails leaves the record as for a
  // file that cannot be read at all.
  SngPackage package;
  FileRanges file;
  if (file.open(path) && file.size() <= kSongFileLimit) {
    auto read = sng_read_package(file);
    auto hashes = read ? container_hashes(file, *read) : std::nullopt;
    if (hashes) {
      package = std::move(*read);
      apply_metadata(song, package.metadata);
      song.hash = std::move(hashes->first);
      song.hash_sha1 = std::move(hashes->second);
    }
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
  if (song.name.empty()) song.name = core::path_display_text(path.stem());
  return song;
}

}  // namespace tarravel::library
