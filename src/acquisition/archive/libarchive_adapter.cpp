/*
 * Connects libarchive to the unpack: it opens a reader on the plain file or through a GrowingFile,
 * and turns entry names, declared sizes, errors and data reads into the forms the entry writer
 * takes.
 */
#include "acquisition/archive/libarchive_adapter.h"

#include "acquisition/archive/archive_entry_writer.h"

namespace tarravel::archive {

namespace fs = std::filesystem;

int open_archive(::archive* a, const fs::path& path, const ArchiveFileProgress* progress,
                 std::optional<GrowingFile>& growing) {
  if (progress == nullptr) return archive_read_open_filename(a, path.c_str(), 64 * 1024);
  // The GrowingFile lives in the caller's optional because the reader keeps a pointer to it as
  // callback data, so it must outlive the reading.
  growing.emplace(path, *progress);
  return growing->open(a);
}

// The reader gives no text for some damage it finds in a header.
std::string archive_error(::archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string("damaged archive");
}

bool declared_too_large(archive_entry* entry, UnpackBudget& budget) {
  if (!archive_entry_size_is_set(entry)) return false;
  const auto size = archive_entry_size(entry);
  return size > 0 && !budget.fits(static_cast<std::uint64_t>(size));
}

std::string entry_name(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* plain = archive_entry_pathname(entry)) return plain;
  return {};
}

EntryReader data_reader(::archive* a) {
  return [a](char* buffer, std::size_t size) -> Result<std::size_t> {
    for (;;) {
      la_ssize_t n = archive_read_data(a, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      // Only ARCHIVE_RETRY is read again. Any other negative result becomes a failure carrying the
      // reader's text.
      if (n == ARCHIVE_RETRY) continue;
      return fail(archive_error(a));
    }
  };
}

}  // namespace tarravel::archive
