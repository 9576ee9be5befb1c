/*
 * Parses the zip end record and central directory from ZipBytes, checking each offset and length
 * against the bytes that remain. `end_record` locates the last end signature in the file's tail
 * and, for zip64, follows the locator to the true entry count. `central_directory` walks entries
 * from the end record's offset. Its entries feed `entries_overlap` and `name_given_twice`. Any
 * field that does not parse yields nothing rather than an error.
 */
#include "acquisition/archive/zip_directory.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/byte_reader.h"
#include "core/files.h"

namespace tarravel::archive {

namespace {

// A little-endian field of a zip record (the callers check the record's length first).
std::uint64_t zip_field(std::string_view bytes, std::size_t at, std::size_t width) {
  // Out-of-range fields read as 0.
  return core::ByteReader::le_at(bytes, at, width).value_or(0);
}

// A central directory larger than this is left to the zip reader alone.
constexpr std::uint64_t kMaxCentralDirectory = 64ull << 20;

}  // namespace

std::optional<std::string> ZipBytes::read(std::uint64_t offset, std::size_t length) const {
  // Written as a subtraction so that offset + length cannot overflow.
  if (offset > size_ || length > size_ - offset) return std::nullopt;
  if (fd_ < 0) return std::string(memory_.substr(static_cast<std::size_t>(offset), length));
  std::string out(length, '\0');
  auto got = core::read_at(fd_, out.data(), length, offset);
  // A short read counts the same as bytes that are not there.
  if (!got || *got != length) return std::nullopt;
  return out;
}

std::optional<EndRecord> end_record(const ZipBytes& zip) {
  if (zip.size() < 22) return std::nullopt;
  // The record is 22 bytes, and its comment can add at most 65535 more, so the window is at most
  // 65557 bytes.
  const std::uint64_t window = std::min<std::uint64_t>(zip.size(), 22 + 65535);
  auto tail = zip.read(zip.size() - window, static_cast<std::size_t>(window));
  if (!tail) return std::nullopt;
  // The search starts at size − 22, so any match has a full record after it. In a 100-byte file,
  // the window is 100 bytes and the last possible match is at 78.
  const std::size_t found = tail->rfind("PK\x05\x06", tail->size() - 22);
  if (found == std::string::npos) return std::nullopt;
  EndRecord end;
  end.at = zip.size() - window + found;
  end.bytes = tail->substr(found, 22);
  end.entries = zip_field(end.bytes, 10, 2);
  // `end.at >= 20` keeps the locator read from starting before the file.
  if (end.entries == 0xFFFF && end.at >= 20) {
    auto locator = zip.read(end.at - 20, 20);
    if (locator && locator->starts_with("PK\x06\x07")) {
      // 40 bytes reach past the u64 count at 32. A locator offset that is out of range makes read
      // return nothing, and the 16-bit count stays.
      auto record = zip.read(zip_field(*locator, 8, 8), 40);
      if (record && record->starts_with("PK\x06\x06")) {
        end.entries = zip_field(*record, 32, 8);
        end.zip64 = true;
      }
    }
  }
  return end;
}

std::optional<std::vector<CentralEntry>> central_directory(const ZipBytes& zip,
                                                           const EndRecord& end) {
  const std::uint64_t count = end.entries;
  const std::uint64_t size = zip_field(end.bytes, 12, 4);
  const std::uint64_t offset = zip_field(end.bytes, 16, 4);
  // Any of these leaves the directory unparsed, and the checks that use it are skipped.
  if (end.zip64 || count == 0xFFFF || offset == 0xFFFFFFFF || size > kMaxCentralDirectory) {
    return std::nullopt;
  }
  // The directory as its entries lie, up to the end record (its stated size may be wrong).
  if (offset > end.at) return std::nullopt;
  // The length comes from where the end record sits, capped at 64 MiB, rather than from the size
  // field.
  auto directory = zip.read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(
                                        end.at - offset, kMaxCentralDirectory)));
  if (!directory) return std::nullopt;
  const std::string_view bytes = *directory;
  std::vector<CentralEntry> entries;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 46 || bytes.compare(at, 4, "PK\x01\x02") != 0) return std::nullopt;
    const auto name_length = static_cast<std::size_t>(zip_field(bytes, at + 28, 2));
    // The three 16-bit lengths sum to at most 196605.
    const auto rest = static_cast<std::size_t>(name_length + zip_field(bytes, at + 30, 2) +
                                               zip_field(bytes, at + 32, 2));
    if (bytes.size() - at - 46 < rest) return std::nullopt;
    const std::uint64_t packed = zip_field(bytes, at + 20, 4);
    const std::uint64_t local = zip_field(bytes, at + 42, 4);
    // These values mean the real size or offset lies in a zip64 extra field, which is not read.
    if (packed == 0xFFFFFFFF || local == 0xFFFFFFFF) return std::nullopt;
    entries.push_back({std::string(bytes.substr(at + 46, name_length)), local, packed});
    at += 46 + rest;
  }
  return entries;
}

bool entries_overlap(const ZipBytes& zip, const std::vector<CentralEntry>& entries) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const auto& entry : entries) {
    auto local = zip.read(entry.local_offset, 30);
    if (!local || !local->starts_with("PK\x03\x04")) continue;
    // Uses the local header's own name and extra lengths, which may differ from the central
    // entry's.
    const std::uint64_t header = 30 + zip_field(*local, 26, 2) + zip_field(*local, 28, 2);
    spans.emplace_back(entry.local_offset, entry.local_offset + header + entry.packed_size);
  }
  // Once spans are sorted by start, any overlap shows between neighbours. If span i overlaps a
  // later span j, then span i+1 starts no later than j, so it also starts before span i ends.
  // Spans that only touch do not count.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return true;
  }
  return false;
}

std::optional<std::string_view> name_given_twice(const std::vector<CentralEntry>& entries) {
  // The views point into `entries`, so the returned name is valid only while `entries` lives.
  std::set<std::string_view> seen;
  for (const auto& entry : entries) {
    if (!seen.insert(entry.name).second) return entry.name;
  }
  return std::nullopt;
}

}  // namespace tarravel::archive
