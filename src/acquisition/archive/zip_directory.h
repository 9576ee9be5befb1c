#pragma once
// The zip end record and central directory, read by hand with bounds checks: the zip reader
// trusts both, and the unpack holds them against what it does (entry counts, names with a NUL,
// entries that share data). The bytes are untrusted; every field is checked against what is left.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarravel::archive {

// The bytes of a zip archive, wherever they lie: in memory, or in a file read piece by piece
// (a read error is then an error, where a mapping of the file would end the process).
class ZipBytes {
 public:
  static ZipBytes of_memory(std::string_view bytes) { return ZipBytes(bytes, -1, bytes.size()); }
  static ZipBytes of_file(int fd, std::uint64_t size) { return ZipBytes({}, fd, size); }
  std::uint64_t size() const { return size_; }
  // The `length` bytes at `offset`, or nothing when they are not all there.
  std::optional<std::string> read(std::uint64_t offset, std::size_t length) const;

 private:
  ZipBytes(std::string_view memory, int fd, std::uint64_t size)
      : memory_(memory), fd_(fd), size_(size) {}
  std::string_view memory_;
  int fd_;
  std::uint64_t size_;
};

// The end record: the last "PK\5\6" of the final 22 + 65535 bytes.
//   0 "PK\5\6" | 10 entries u16 | 12 size u32 | 16 offset u32 | 20 comment length
// A zip64 archive puts 0xFFFF in its count and the true one in the zip64 end record, which the
// locator 20 bytes before names: locator 0 "PK\6\7" | 8 offset u64; record 0 "PK\6\6"
// | 32 entries u64.
struct EndRecord {
  std::uint64_t at = 0;
  std::string bytes;  // the record itself, 22 bytes
  std::uint64_t entries = 0;
  bool zip64 = false;
};
// Nothing when no end record is found.
std::optional<EndRecord> end_record(const ZipBytes& zip);

struct CentralEntry {
  std::string name;  // raw, as stored
  std::uint64_t local_offset = 0;
  std::uint64_t packed_size = 0;
};

// The entries of the central directory, index by index. The zip reader hands names out as C
// strings, which would hide a NUL inside one. Nothing when the directory is not the plain kind
// (zip64), is larger than 64 MiB or does not parse; the checks on it are then skipped.
//   entry: 0 "PK\1\2" | 20 packed size u32 | 28 name length | 30 extra length
//     | 32 comment length | 42 local header offset u32 | 46 name
std::optional<std::vector<CentralEntry>> central_directory(const ZipBytes& zip,
                                                           const EndRecord& end);

// Whether two entries' stored forms (local header, name, extra field, packed data) overlap:
// entries that share data make a small archive unpack to many times its size. An entry whose
// local header cannot be read is left to the zip reader.
bool entries_overlap(const ZipBytes& zip, const std::vector<CentralEntry>& entries);

// The first entry name that an earlier entry has too.
std::optional<std::string_view> name_given_twice(const std::vector<CentralEntry>& entries);

}  // namespace tarravel::archive
