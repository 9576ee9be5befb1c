#pragma once
// Which solid block ("folder") of a 7z archive holds each entry's data, read from the archive's
// header with bounds checks. Blocks decode independently of one another, so an archive of
// several blocks can be unpacked on several threads; this walker only plans that, the archive
// reader still reads every entry.
//
// Signature header: 0 "7z\xBC\xAF\x27\x1C" | 6 version | 8 CRC32 | 12 next-header offset u64
//   | 20 next-header size u64 | 28 next-header CRC32; the header lies at 32 + offset.
// Header: kHeader, then main streams info (pack info, folders with their coders and unpacked
// sizes, sub-streams: entries per folder) and files info (count, empty-stream bits); or
// kEncodedHeader, streams info of one LZMA folder whose data is that header.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarravel::archive {

struct SevenZipLayout {
  // One per entry in archive order: the folder that holds its data, or -1 for an entry without
  // data (folders, empty files).
  std::vector<std::int64_t> entry_folder;
  std::vector<std::uint64_t> folder_size;  // unpacked bytes of each folder
  // The largest dictionary or model any folder's coders need to decode (0 when none is known).
  std::uint64_t largest_window = 0;
};

// Nothing for archives this walker does not follow (encrypted or unusual headers, damage).
// Reads only the first 32 bytes and those from seven_zip_tail_start on.
std::optional<SevenZipLayout> read_7z_layout(const std::filesystem::path& path);

// Where the bytes a reader needs before any entry data begin: the header, and the packed form
// of an encoded header, which archivers write last. The size of `bytes` when not known.
std::uint64_t seven_zip_tail_start(std::string_view bytes);

}  // namespace tarravel::archive
