#pragma once
// The in-process readers' side of libarchive: a per-thread UTF-8 locale for entry names, the
// reader handle, a reader over an archive file still being written, and the entry's name,
// data and declared size as the unpack wants them. Only the unpack's own files include it.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/archive/archive_entries.h"
#include "acquisition/archive/archive_entry_writer.h"
#include "acquisition/archive/archive_file_progress.h"
#include "acquisition/archive/unpack_limit.h"
#include "core/files.h"
#include "core/text.h"

namespace tarravel::archive {

// libarchive converts names with the thread's LC_CTYPE; a per-thread UTF-8 locale keeps that
// right without touching the process-wide locale other threads rely on.
class Utf8Locale {
 public:
  Utf8Locale() {
    static locale_t utf8 = [] {
      locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
      if (loc == static_cast<locale_t>(nullptr)) {
        loc = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
      }
      return loc;
    }();
    if (utf8 != static_cast<locale_t>(nullptr)) previous_ = uselocale(utf8);
  }
  ~Utf8Locale() {
    if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

struct ArchiveHandle {
  ::archive* a = archive_read_new();
  ~ArchiveHandle() {
    if (a != nullptr) archive_read_free(a);
  }
};

// Reads an archive file that may still be being written, waiting for each piece it needs.
class GrowingFile {
 public:
  GrowingFile(const std::filesystem::path& path, const ArchiveFileProgress& progress)
      : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
        open_error_(file_ ? 0 : errno),
        progress_(progress) {}
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  int open(::archive* a) {
    if (!file_) {
      archive_set_error(a, open_error_, "%s", core::os_error_text(open_error_).c_str());
      return ARCHIVE_FATAL;
    }
    archive_read_set_callback_data(a, this);
    archive_read_set_read_callback(a, &GrowingFile::read);
    archive_read_set_seek_callback(a, &GrowingFile::seek);
    archive_read_set_skip_callback(a, &GrowingFile::skip);
    return archive_read_open1(a);
  }

 private:
  static la_ssize_t read(::archive* a, void* data, const void** out) {
    auto* self = static_cast<GrowingFile*>(data);
    const std::uint64_t size = self->progress_.size();
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(self->buffer_.size(), size - std::min(size, self->position_)));
    *out = self->buffer_.data();
    if (want == 0) return 0;
    if (!self->progress_.wait_for(self->position_, want)) {
      archive_set_error(a, EIO, "%s", kUnwritten);
      return ARCHIVE_FATAL;
    }
    const auto got = core::read_at(self->file_.get(), self->buffer_.data(), want, self->position_);
    if (!got) {
      archive_set_error(a, got.error(), "%s", core::os_error_text(got.error()).c_str());
      return ARCHIVE_FATAL;
    }
    self->position_ += *got;
    return static_cast<la_ssize_t>(*got);
  }

  static la_int64_t seek(::archive*, void* data, la_int64_t offset, int whence) {
    auto* self = static_cast<GrowingFile*>(data);
    const auto size = static_cast<la_int64_t>(self->progress_.size());
    la_int64_t base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? static_cast<la_int64_t>(self->position_)
                                           : size;
    const la_int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    self->position_ = static_cast<std::uint64_t>(target);
    return target;
  }

  static la_int64_t skip(::archive*, void* data, la_int64_t request) {
    auto* self = static_cast<GrowingFile*>(data);
    const std::uint64_t size = self->progress_.size();
    const std::uint64_t left = size - std::min(size, self->position_);
    const auto step = static_cast<std::uint64_t>(std::max<la_int64_t>(0, request));
    const std::uint64_t skipped = std::min(step, left);
    self->position_ += skipped;
    return static_cast<la_int64_t>(skipped);
  }

  core::FileHandle file_;
  int open_error_;
  const ArchiveFileProgress& progress_;
  std::uint64_t position_ = 0;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

// Opens the archive for reading: straight from the file, or as its writer delivers it.
int open_archive(::archive* a, const std::filesystem::path& path,
                 const ArchiveFileProgress* progress, std::optional<GrowingFile>& growing);

// The reader's error text, or "damaged archive" where it has none.
std::string archive_error(::archive* a);

// A declared entry size that would take the unpack past its limit.
bool declared_too_large(archive_entry* entry, UnpackBudget& budget);

// The entry's stored name, UTF-8 where the archive has it.
std::string entry_name(archive_entry* entry);

// Data of the current entry. Warnings and short reads count as failures: a half-written file
// must not pass for a good one.
EntryReader data_reader(::archive* a);

}  // namespace tarravel::archive
