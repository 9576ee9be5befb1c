#pragma once
// Entries of a zip archive, held in memory or read from a file on disk through libzip's file
// source (only the directory and the entries asked for are read). A whole entry is read with its
// CRC checked; sizes the stored bytes cannot produce are refused before anything is allocated.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarravel::sharing {

// The whole content of the entry named exactly `name`, or nothing when the bytes are not a
// readable zip archive, there is no such entry or it cannot be read (CRC included).
std::optional<std::string> read_zip_entry(std::string_view archive, std::string_view name);

// A zip archive in a regular file, kept open while this lives; move-only.
class ZipArchiveFile {
 public:
  struct Impl;
  // The system's error number when the file cannot be opened (EISDIR for a folder, EINVAL for
  // anything else that is not a regular file); nothing when it is not a readable zip archive.
  static tl::expected<std::optional<ZipArchiveFile>, int> open(const std::filesystem::path& path);
  ZipArchiveFile(ZipArchiveFile&&) noexcept;
  ZipArchiveFile& operator=(ZipArchiveFile&&) noexcept;
  ~ZipArchiveFile();

  // The file's size in bytes.
  std::uint64_t size() const;
  // The uncompressed size the entry named exactly `name` declares; nothing without such entry.
  std::optional<std::uint64_t> entry_size(std::string_view name) const;
  // read_zip_entry of the file; an entry declaring more than `limit` bytes gives nothing.
  std::optional<std::string> read(
      std::string_view name, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) const;
  // The entry's content to `sink`, chunk by chunk, CRC checked at the end. Fails with the zip
  // reader's text, or with the sink's failure, which stops the reading.
  Status stream(std::string_view name,
                const std::function<Status(std::string_view chunk)>& sink) const;

 private:
  explicit ZipArchiveFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarravel::sharing
