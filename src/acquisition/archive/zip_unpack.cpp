#include "acquisition/archive/zip_unpack.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "acquisition/archive/staging_folder.h"
#include "acquisition/archive/zip_directory.h"
#include "acquisition/archive/zip_error.h"
#include "core/files.h"
#include "core/text.h"

namespace tarravel::archive {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBufferSize = 8 * 1024;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The entry's name as a path under the target, or nothing when it must be skipped: a NUL, a
// drive or root prefix, or a ".." that climbs above the target.
std::optional<fs::path> zip_entry_relative_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && is_separator(name.front())) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    return std::nullopt;
  }
  fs::path relative;
  int level = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view piece = name.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (level == 0) return std::nullopt;
      --level;
      relative = relative.parent_path();
      continue;
    }
    ++level;
    relative /= core::path_from_utf8(piece);
  }
  return relative;
}

struct ZipArchive {
  zip_t* archive = nullptr;
  ~ZipArchive() {
    if (archive != nullptr) zip_discard(archive);
  }
};

struct ZipFile {
  zip_file_t* file = nullptr;
  ~ZipFile() {
    if (file != nullptr) zip_fclose(file);
  }
};

Status copy_zip_entry(zip_file_t* file, const fs::path& output, UnpackBudget& budget) {
  auto out = core::create_or_replace(output);
  if (!out) return fail(core::os_error_text(out.error()));
  std::array<char, kCopyBufferSize> buffer;
  for (;;) {
    zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
    if (got < 0) {
      zip_error_t* error = zip_file_get_error(file);
      if (zip_error_code_zip(error) == ZIP_ER_CRC) return fail("Invalid checksum");
      return fail(zip_error_strerror(error));
    }
    if (got == 0) break;
    if (!budget.take(static_cast<std::uint64_t>(got))) {
      return fail(budget.text());
    }
    auto chunk = std::string_view(buffer.data(), static_cast<std::size_t>(got));
    if (auto wrote = core::write_all(out->get(), chunk); !wrote) {
      return fail(core::os_error_text(wrote.error()));
    }
  }
  if (int error = out->close(); error != 0) return fail(core::os_error_text(error));
  return {};
}

// Opens the zip reader on `source` (taken over, freed on failure), a view of `bytes` whose end
// record is `end`; the error is "Bad zip: ...".
Result<zip_t*> open_zip(zip_source_t* source, const ZipBytes& bytes,
                        const std::optional<EndRecord>& end) {
  ZipError error;
  // The consistency check holds every local header against its directory entry.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, error.get());
  if (archive == nullptr) {
    zip_source_free(source);
    // The zip reader's text for a name given twice speaks of a file on disk.
    if (error.code() == ZIP_ER_EXISTS) {
      const auto entries = end ? central_directory(bytes, *end) : std::nullopt;
      if (auto twice = entries ? name_given_twice(*entries) : std::nullopt) {
        return fail("Bad zip: two entries with the name " + std::string(*twice));
      }
    }
    return fail("Bad zip: " + error.text());
  }
  return archive;
}

// Unpacks the zip that `bytes` holds; `source` is the zip reader's view of the same bytes.
Result<std::optional<fs::path>> unpack_zip(const ZipBytes& bytes, zip_source_t* source,
                                           const FolderClaim& claim, UnpackBudget* shared) {
  UnpackBudget budget = UnpackBudget::for_archive(bytes.size(), shared);
  // Counted before the zip reader builds its table of a million entries.
  const auto end = end_record(bytes);
  if (end && !budget.admits_entries(end->entries)) {
    zip_source_free(source);
    return fail(budget.text());
  }
  auto opened = open_zip(source, bytes, end);
  if (!opened) return fail(opened.error());
  ZipArchive zip;
  zip.archive = *opened;
  const zip_int64_t count = zip_get_num_entries(zip.archive, 0);
  if (!budget.admits_entries(static_cast<std::uint64_t>(std::max<zip_int64_t>(count, 0)))) {
    return fail(budget.text());
  }

  // Entries that share their data are the classic way to make a small zip unpack to gigabytes;
  // the zip reader does not look for them.
  const auto raw_entries = end ? central_directory(bytes, *end) : std::nullopt;
  if (raw_entries && entries_overlap(bytes, *raw_entries)) {
    return fail("Bad zip: Zip archive inconsistent");
  }
  std::uint64_t declared = 0;
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) != 0) {
      declared += std::min<std::uint64_t>(stat.size, UINT64_MAX - declared);
    }
  }
  if (!budget.fits(declared)) return fail(budget.text());

  // The folder is claimed at the first entry that writes something, so an archive with no
  // usable entries leaves nothing behind. The entries go to a staging folder that takes the
  // claimed name when the last one is written.
  std::optional<fs::path> target;
  std::optional<StagingFolder> staging;
  auto place = [&](Status result) -> Status {
    if (!staging) return result;
    if (budget.refused()) {
      staging->discard();
      return result;
    }
    Status placed = staging->move_into_place();
    return result ? placed : result;
  };
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto at = static_cast<zip_uint64_t>(index);
    ZipFile file;
    file.file = zip_fopen_index(zip.archive, at, 0);
    if (file.file == nullptr) return fail(place(fail(zip_strerror(zip.archive))).error());
    const char* raw_name = zip_get_name(zip.archive, at, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) continue;
    const std::string_view name(raw_name);
    if (raw_entries && at < raw_entries->size() &&
        (*raw_entries)[at].name.find('\0') != std::string::npos) {
      continue;
    }
    auto relative = zip_entry_relative_path(name);
    if (!relative) continue;
    // Counted as written, so that the other archives of a shared budget see what this one used.
    if (!budget.take_entry()) return fail(place(fail(budget.text())).error());
    if (!target) {
      auto reserved = claim();
      if (!reserved) return fail(reserved.error());
      target = *reserved;
      auto created = StagingFolder::create(*target);
      if (!created) return fail(created.error());
      staging.emplace(std::move(*created));
    }
    const fs::path output = staging->path() / *relative;
    std::error_code ignored;
    if (!name.empty() && is_separator(name.back())) {
      fs::create_directories(output, ignored);
      continue;
    }
    fs::create_directories(output.parent_path(), ignored);
    if (auto copied = copy_zip_entry(file.file, output, budget); !copied) {
      return fail(place(copied).error());
    }
  }
  if (!target) return std::nullopt;
  if (auto placed = place({}); !placed) return fail(placed.error());
  return target;
}

}  // namespace

Result<std::optional<fs::path>> unpack_zip_bytes(std::string_view bytes, const FolderClaim& claim,
                                                 UnpackBudget* shared) {
  ZipError error;
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, error.get());
  if (source == nullptr) return fail("Bad zip: " + error.text());
  return unpack_zip(ZipBytes::of_memory(bytes), source, claim, shared);
}

Result<std::optional<fs::path>> unpack_zip_file(const fs::path& path, const FolderClaim& claim,
                                                UnpackBudget* shared) {
  auto opened = core::open_regular_for_reading(path);
  if (!opened) return fail(core::os_error_text(opened.error()));
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return fail(core::os_error_text(errno));
  // The zip reader's stream owns a descriptor of its own; the checks read with pread.
  const int stream_fd = ::fcntl(opened->get(), F_DUPFD_CLOEXEC, 0);
  FILE* stream = stream_fd < 0 ? nullptr : ::fdopen(stream_fd, "rb");
  if (stream == nullptr) {
    const int failure = errno;
    if (stream_fd >= 0) ::close(stream_fd);
    return fail(core::os_error_text(failure));
  }
  ZipError error;
  zip_source_t* source =
      zip_source_filep_create(stream, 0, static_cast<zip_int64_t>(st.st_size), error.get());
  if (source == nullptr) {
    ::fclose(stream);
    return fail("Bad zip: " + error.text());
  }
  return unpack_zip(ZipBytes::of_file(opened->get(), static_cast<std::uint64_t>(st.st_size)),
                    source, claim, shared);
}

}  // namespace tarravel::archive
