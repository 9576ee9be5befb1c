/*
 * Reads named entries from a zip archive: from bytes in memory through read_zip_entry, or from a
 * package file kept open by ZipArchiveFile. Every read goes through find_entry, which treats an
 * entry lacking either declared size as absent. It then uses stream_entry, which refuses declared
 * sizes the archive could not hold, reads in 256 KiB pieces and fails when the bytes read differ
 * from the declared size. read_entry collects a stream into a string under a caller's limit;
 * ZipArchiveFile::stream passes the pieces to a sink instead.
 */
#include "sharing/zip_reader.h"

#include <stdio.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <utility>

#include "acquisition/archive/zip_error.h"
#include "core/files.h"

namespace tarravel::sharing {

namespace {

// Deflate cannot expand data by more than this factor, so a bigger declared size is a lie.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// One buffer of this size is reused for every read of an entry.
constexpr std::size_t kReadPiece = 256 * 1024;

using Archive = std::unique_ptr<zip_t, void (*)(zip_t*)>;

struct Entry {
  zip_uint64_t index = 0;
  zip_stat_t stat{};
};

// The entry named exactly `name` with its declared sizes, when the archive holds one.
std::optional<Entry> find_entry(zip_t* archive, std::string_view name) {
  std::string wanted(name);
  // A name containing a NUL would be cut short by c_str ("a\0b" would look up "a"), so it matches
  // nothing.
  if (wanted.find('\0') != std::string::npos) return std::nullopt;
  // ZIP_FL_ENC_RAW compares the stored name bytes as they are, with no encoding conversion.
  zip_int64_t index = zip_name_locate(archive, wanted.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  Entry entry;
  entry.index = static_cast<zip_uint64_t>(index);
  if (zip_stat_index(archive, entry.index, 0, &entry.stat) < 0) return std::nullopt;
  // Without both sizes an entry cannot be bounded, so it is treated as absent.
  if ((entry.stat.valid & ZIP_STAT_SIZE) == 0 || (entry.stat.valid & ZIP_STAT_COMP_SIZE) == 0) {
    return std::nullopt;
  }
  return entry;
}

// Whether the stored bytes (in an archive of `archive_size` bytes) can produce the declared size.
bool size_possible(const zip_stat_t& st, std::uint64_t archive_size) {
  // comp_size is checked first, so the product is formed only for a compressed size no bigger than
  // the archive. For comp_size 1000 the declared size may be at most 1000 × 1032 + 1024 =
  // 1,033,024.
  return st.comp_size <= archive_size && st.size <= st.comp_size * kMaxDeflateRatio + 1024;
}

// Reads the entry in pieces; an impossible declared size is refused before anything is read, and
// more or fewer bytes than declared fail like a CRC mismatch.
Status stream_entry(zip_t* archive, const Entry& entry, std::uint64_t archive_size,
                    const std::function<Status(std::string_view)>& sink) {
  const zip_stat_t& st = entry.stat;
  if (!size_possible(st, archive_size)) return fail("Zip archive inconsistent");
  zip_file_t* file = zip_fopen_index(archive, entry.index, 0);
  if (file == nullptr) return fail(zip_strerror(archive));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> hold(file, &zip_fclose);
  std::string buffer(kReadPiece, '\0');
  std::uint64_t total = 0;
  for (;;) {
    zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
    if (got < 0) return fail(zip_error_strerror(zip_file_get_error(file)));  // CRC included
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // Checked before the sink is called, so the sink never receives bytes beyond the declared
    // size.
    if (total > st.size) return fail("Zip archive inconsistent");
    // A sink failure ends the read and is returned as it is.
    if (auto taken = sink(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !taken) {
      return taken;
    }
  }
  // Fewer bytes than declared fail here, after the last piece.
  if (total != st.size) return fail("Zip archive inconsistent");
  return {};
}

std::optional<std::string> read_entry(zip_t* archive, std::string_view name,
                                      std::uint64_t archive_size, std::uint64_t limit) {
  auto entry = find_entry(archive, name);
  // Both bounds are checked before reserve, so a declared 1 GiB under a 16 MiB limit is refused
  // with no allocation. Every failure collapses into an empty result.
  if (!entry || entry->stat.size > limit || !size_possible(entry->stat, archive_size)) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(entry->stat.size));
  auto read = stream_entry(archive, *entry, archive_size, [&](std::string_view chunk) -> Status {
    bytes.append(chunk);
    return {};
  });
  if (!read) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> read_zip_entry(std::string_view archive_bytes, std::string_view name) {
  // Empty bytes are refused before libzip is involved.
  if (archive_bytes.empty()) return std::nullopt;
  archive::ZipError ze;
  // The flag 0 tells libzip not to free the bytes. They stay the caller's, and the archive is
  // discarded before this function returns.
  zip_source_t* source =
      zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, ze.get());
  if (source == nullptr) return std::nullopt;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, ze.get());
  if (archive == nullptr) {
    // The archive never took the source, so it is freed here.
    zip_source_free(source);
    return std::nullopt;
  }
  Archive hold(archive, &zip_discard);
  // No size limit beyond the archive's own bounds.
  return read_entry(archive, name, archive_bytes.size(), std::numeric_limits<std::uint64_t>::max());
}

struct ZipArchiveFile::Impl {
  Archive archive{nullptr, &zip_discard};
  std::uint64_t size = 0;
};

tl::expected<std::optional<ZipArchiveFile>, int> ZipArchiveFile::open(
    const std::filesystem::path& path) {
  // OS failures come back as an errno value; an empty file or one that is no zip gives an empty
  // optional instead.
  auto opened = core::open_regular_for_reading(path);
  if (!opened) return tl::unexpected(opened.error());
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return tl::unexpected(errno);
  auto impl = std::make_unique<Impl>();
  impl->size = static_cast<std::uint64_t>(st.st_size);
  // An empty file cannot be a zip and is answered as "no archive", not as an error.
  if (impl->size == 0) return std::optional<ZipArchiveFile>();
  FILE* stream = ::fdopen(opened->get(), "rb");
  // On this failure `opened` still owns the descriptor and closes it.
  if (stream == nullptr) return tl::unexpected(errno);
  (void)opened->release();  // the stream owns the descriptor now
  archive::ZipError ze;
  // Start 0 and length -1 make the source span the whole file.
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, ze.get());
  if (source == nullptr) {
    ::fclose(stream);
    return std::optional<ZipArchiveFile>();
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, ze.get());
  if (archive == nullptr) {
    zip_source_free(source);  // closes the stream
    return std::optional<ZipArchiveFile>();
  }
  // Impl keeps the file size for later checks in stream_entry.
  impl->archive.reset(archive);
  return std::optional<ZipArchiveFile>(ZipArchiveFile(std::move(impl)));
}

ZipArchiveFile::ZipArchiveFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchiveFile::ZipArchiveFile(ZipArchiveFile&&) noexcept = default;
ZipArchiveFile& ZipArchiveFile::operator=(ZipArchiveFile&&) noexcept = default;
ZipArchiveFile::~ZipArchiveFile() = default;

std::uint64_t ZipArchiveFile::size() const { return impl_->size; }

// The declared, uncompressed size, returned without the plausibility check that reads apply.
std::optional<std::uint64_t> ZipArchiveFile::entry_size(std::string_view name) const {
  auto entry = find_entry(impl_->archive.get(), name);
  if (!entry) return std::nullopt;
  return entry->stat.size;
}

std::optional<std::string> ZipArchiveFile::read(std::string_view name, std::uint64_t limit) const {
  return read_entry(impl_->archive.get(), name, impl_->size, limit);
}

Status ZipArchiveFile::stream(std::string_view name,
                              const std::function<Status(std::string_view)>& sink) const {
  auto entry = find_entry(impl_->archive.get(), name);
  // Reported both for a missing name and for an entry without declared sizes.
  if (!entry) return fail("No such file");
  return stream_entry(impl_->archive.get(), *entry, impl_->size, sink);
}

}  // namespace tarravel::sharing
