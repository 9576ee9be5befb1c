#include "acquisition/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>

#include "acquisition/archive/archive.h"
#include "acquisition/archive/seven_zip_layout.h"
#include "acquisition/names.h"
#include "core/byte_reader.h"
#include "core/file_kind.h"
#include "core/files.h"
#include "core/text.h"
#include "library/dta.h"
#include "library/scan.h"
#include "library/sng.h"

namespace tarravel::acquisition {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBufferSize = 8 * 1024;
constexpr std::size_t kWritePiece = 256 * 1024;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Reserves the name, then fills the file.
Result<fs::path> write_new_file(const fs::path& wanted, std::string_view bytes) {
  auto written = core::write_new_file(numbered_names(wanted), bytes);
  if (!written) return fail(core::errno_text(written.error()));
  return std::move(*written);
}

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

// A little-endian field of a zip record (the callers check the record's length first).
std::size_t zip_field(std::string_view bytes, std::size_t at, std::size_t width) {
  return static_cast<std::size_t>(core::ByteReader::le_at(bytes, at, width).value_or(0));
}

struct CentralEntry {
  std::string_view name;  // raw, as stored
  std::size_t local_offset = 0;
  std::size_t packed_size = 0;
};

// The entries of the central directory, index by index, read with bounds checks. The zip
// reader hands names out as C strings, which would hide a NUL inside one. Nothing when the
// directory is not the plain kind (zip64) or does not parse; the checks on it are then skipped.
//   end record: 0 "PK\5\6" | 10 entries u16 | 12 size u32 | 16 offset u32 | 20 comment length
//   entry: 0 "PK\1\2" | 20 packed size u32 | 28 name length | 30 extra length
//     | 32 comment length | 42 local header offset u32 | 46 name
std::optional<std::vector<CentralEntry>> central_directory(std::string_view bytes) {
  auto u16 = [&](std::size_t at) { return zip_field(bytes, at, 2); };
  auto u32 = [&](std::size_t at) { return zip_field(bytes, at, 4); };
  if (bytes.size() < 22) return std::nullopt;
  const std::size_t lowest = bytes.size() > 22 + 65535 ? bytes.size() - 22 - 65535 : 0;
  std::size_t end = bytes.size() - 22;
  while (bytes.compare(end, 4, "PK\x05\x06") != 0) {
    if (end == lowest) return std::nullopt;
    --end;
  }
  const std::size_t count = u16(end + 10);
  std::size_t at = u32(end + 16);
  if (count == 0xFFFF || at == 0xFFFFFFFF) return std::nullopt;
  std::vector<CentralEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    if (at > bytes.size() || bytes.size() - at < 46 || bytes.compare(at, 4, "PK\x01\x02") != 0) {
      return std::nullopt;
    }
    const std::size_t name_length = u16(at + 28);
    const std::size_t rest = name_length + u16(at + 30) + u16(at + 32);
    if (bytes.size() - at - 46 < rest) return std::nullopt;
    const std::size_t packed = u32(at + 20);
    const std::size_t local = u32(at + 42);
    if (packed == 0xFFFFFFFF || local == 0xFFFFFFFF) return std::nullopt;
    entries.push_back({bytes.substr(at + 46, name_length), local, packed});
    at += 46 + rest;
  }
  return entries;
}

// Whether two entries' stored forms (local header, name, extra field, packed data) overlap:
// entries that share data make a small archive unpack to many times its size. An entry whose
// local header cannot be read is left to the zip reader.
bool entries_overlap(std::string_view bytes, const std::vector<CentralEntry>& entries) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& entry : entries) {
    const std::size_t at = entry.local_offset;
    if (at > bytes.size() || bytes.size() - at < 30 || bytes.compare(at, 4, "PK\x03\x04") != 0) {
      continue;
    }
    const std::size_t header = 30 + zip_field(bytes, at + 26, 2) + zip_field(bytes, at + 28, 2);
    spans.emplace_back(at, at + header + entry.packed_size);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return true;
  }
  return false;
}

// The first entry name that an earlier entry has too.
std::optional<std::string_view> name_given_twice(const std::vector<CentralEntry>& entries) {
  std::set<std::string_view> seen;
  for (const auto& entry : entries) {
    if (!seen.insert(entry.name).second) return entry.name;
  }
  return std::nullopt;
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
  if (!out) return fail(core::errno_text(out.error()));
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
      return fail(core::errno_text(wrote.error()));
    }
  }
  if (int error = out->close(); error != 0) return fail(core::errno_text(error));
  return {};
}

Result<std::vector<core::Song>> install_zip(std::string_view bytes, const fs::path& wanted) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("Bad zip: " + text);
  }
  ZipArchive zip;
  // The consistency check holds every local header against its directory entry.
  zip.archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip.archive == nullptr) {
    zip_source_free(source);
    // The zip reader's text for a name given twice speaks of a file on disk.
    if (zip_error_code_zip(&error) == ZIP_ER_EXISTS) {
      const auto entries = central_directory(bytes);
      if (auto twice = entries ? name_given_twice(*entries) : std::nullopt) {
        zip_error_fini(&error);
        return fail("Bad zip: two entries with the name " + std::string(*twice));
      }
    }
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("Bad zip: " + text);
  }
  zip_error_fini(&error);

  // Entries that share their data are the classic way to make a small zip unpack to gigabytes;
  // the zip reader does not look for them.
  const auto raw_entries = central_directory(bytes);
  if (raw_entries && entries_overlap(bytes, *raw_entries)) {
    return fail("Bad zip: Zip archive inconsistent");
  }
  UnpackBudget budget(unpack_limit().bytes_for(bytes.size()));
  const zip_int64_t count = zip_get_num_entries(zip.archive, 0);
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
        (*raw_entries)[at].name.find('\0') != std::string_view::npos) {
      continue;
    }
    auto relative = zip_entry_relative_path(name);
    if (!relative) continue;
    if (!target) {
      auto reserved = reserve_unique_folder(wanted);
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
  if (!target) return std::vector<core::Song>{};
  if (auto placed = place({}); !placed) return fail(placed.error());
  return library::scan_folder(core::path_to_utf8(*target));
}

// Unlinking a large archive takes a while (its blocks and cached pages are freed); the scan of
// the unpacked folder need not wait for it.
std::vector<core::Song> remove_archive_and_scan(const fs::path& archive, const fs::path& folder) {
  auto remove = [&archive] {
    std::error_code ignored;
    fs::remove(archive, ignored);
  };
  std::thread remover;
  try {
    remover = std::thread(remove);
  } catch (const std::system_error&) {
    remove();
  }
  auto songs = library::scan_folder(core::path_to_utf8(folder));
  if (remover.joinable()) remover.join();
  return songs;
}

// Writes a 7z download so that its reader can start at once: the signature and the header
// first, then the entry data front to back, telling `progress` as each piece lands.
Status write_7z_ahead(int fd, std::string_view bytes, ArchiveFileProgress& progress) {
  auto put = [&](std::uint64_t from, std::uint64_t to, bool front) -> Status {
    while (from < to) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kWritePiece, to - from));
      if (auto wrote = core::write_all_at(fd, bytes.substr(from, piece), from); !wrote) {
        return fail(core::errno_text(wrote.error()));
      }
      from += piece;
      if (front) progress.wrote_front(from);
    }
    return {};
  };
  const std::uint64_t tail = progress.tail_start();
  const std::uint64_t head = std::min<std::uint64_t>(32, tail);
  Status written = put(0, head, true);
  if (written) written = put(tail, bytes.size(), false);
  if (written) progress.wrote_tail();
  if (written) written = put(head, tail, true);
  if (!written) progress.failed();
  return written;
}

// The 7z archive is unpacked while it is still being written, so that the disk write and the
// decoding overlap.
Result<std::vector<core::Song>> install_7z(std::string_view bytes, const fs::path& wanted,
                                           const fs::path& stem_path) {
  auto reserved = core::reserve_unique_file(numbered_names(wanted));
  if (!reserved) return fail(core::errno_text(reserved.error()));
  const fs::path* archive = &reserved->path;
  const int fd = reserved->file.release();
  ArchiveFileProgress progress(bytes.size(), seven_zip_tail_start(bytes));
  Status written;
  std::thread writer;
  try {
    writer = std::thread([&] { written = write_7z_ahead(fd, bytes, progress); });
  } catch (const std::system_error&) {
    written = write_7z_ahead(fd, bytes, progress);
  }
  auto folder = reserve_unique_folder(stem_path);
  Status extracted;
  if (folder) extracted = unpack_archive(*archive, *folder, "7z", &progress);
  if (writer.joinable()) writer.join();
  if (::close(fd) != 0 && written) written = fail(core::errno_text(errno));
  if (!written) {
    // As if the write had come first: the folder would not have been made.
    std::error_code ignored;
    if (folder) fs::remove_all(*folder, ignored);
    return fail(written.error());
  }
  if (!folder) return fail(folder.error());
  if (!extracted) return fail(extracted.error());
  return remove_archive_and_scan(*archive, *folder);
}

// Unpacks an archive file that lies whole in the destination into a fresh folder named after
// `stem_path`; the archive is removed once that worked.
Result<std::vector<core::Song>> unpack_archive_file(const fs::path& archive,
                                                    const fs::path& stem_path,
                                                    std::string_view kind) {
  auto folder = reserve_unique_folder(stem_path);
  if (!folder) return fail(folder.error());
  if (auto extracted = unpack_archive(archive, *folder, kind); !extracted) {
    return fail(extracted.error());
  }
  return remove_archive_and_scan(archive, *folder);
}

// A read-only view of a whole file on disk; the pages stay with the page cache, not the heap.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) {
    auto opened = core::open_regular_for_reading(path);
    if (!opened) {
      error_ = opened.error();
      return;
    }
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0) {
      error_ = errno;
      return;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, opened->get(), 0);
    if (at == MAP_FAILED) {
      error_ = errno;
      size_ = 0;
      return;
    }
    data_ = static_cast<const char*>(at);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  int error() const { return error_; }
  std::string_view bytes() const { return {data_ == nullptr ? "" : data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  int error_ = 0;
};

std::vector<core::Song> as_list(std::optional<core::Song> song) {
  std::vector<core::Song> songs;
  if (song) songs.push_back(std::move(*song));
  return songs;
}

}  // namespace

std::optional<std::string_view> archive_kind(core::FileKind kind) {
  if (kind == core::FileKind::SevenZip) return "7z";
  if (kind == core::FileKind::Rar) return "rar";
  return std::nullopt;
}

std::optional<std::string_view> archive_kind(std::string_view bytes) {
  return archive_kind(core::file_kind(bytes));
}

bool has_zip_signature(std::string_view bytes) {
  return core::file_kind(bytes) == core::FileKind::Zip;
}

Result<std::vector<core::Song>> install_downloaded_file(std::string_view bytes,
                                                        std::string_view name,
                                                        const fs::path& destination,
                                                        std::string_view source) {
  const std::string stem = sanitize_name(name_stem(name));
  const fs::path stem_path = destination / core::path_from_utf8(stem);

  const core::FileKind kind = core::file_kind(bytes);
  if (kind == core::FileKind::Zip) return install_zip(bytes, stem_path);

  if (kind == core::FileKind::Sng) {
    auto path = write_new_file(destination / core::path_from_utf8(stem + ".sng"), bytes);
    if (!path) return fail(path.error());
    return as_list(library::scan_candidate(*path, source));
  }

  if (kind == core::FileKind::Con) {
    auto path = write_new_file(stem_path, bytes);
    if (!path) return fail(path.error());
    return library::read_con_songs(*path, source);
  }

  if (auto archive_type = archive_kind(kind)) {
    const fs::path wanted =
        destination / core::path_from_utf8(stem + "." + std::string(*archive_type));
    if (kind == core::FileKind::SevenZip) return install_7z(bytes, wanted, stem_path);
    auto archive = write_new_file(wanted, bytes);
    if (!archive) return fail(archive.error());
    return unpack_archive_file(*archive, stem_path, *archive_type);
  }

  auto path = write_new_file(destination / core::path_from_utf8(sanitize_name(name)), bytes);
  if (!path) return fail(path.error());
  return as_list(library::scan_candidate(*path, source));
}

}  // namespace tarravel::acquisition

namespace tarravel::acquisition {

Result<InstalledDownload> install_downloaded_path(const DownloadedFile& file,
                                                  const fs::path& destination,
                                                  std::string_view source) {
  // The partial file is ours: whatever happens below, it does not stay under its own name.
  // Once moved, the name may already belong to another download: never unlinked then.
  struct RemovePartial {
    const fs::path& path;
    bool moved = false;
    ~RemovePartial() {
      if (!moved) ::unlink(path.c_str());
    }
  } partial{file.path};

  auto head = core::read_regular_file_head(file.path, core::kFileKindHeadSize);
  if (!head) return fail(core::errno_text(head.error()));
  const core::FileKind kind = core::file_kind(*head);
  const std::string stem = file.stem ? *file.stem : sanitize_name(name_stem(file.name));
  const fs::path stem_path = destination / core::path_from_utf8(stem);

  InstalledDownload out;
  auto move_to = [&](const fs::path& wanted) -> Result<fs::path> {
    auto moved = move_into_claimed_name(file.path, wanted);
    partial.moved = moved.has_value();
    return moved;
  };
  auto single = [&](const fs::path& wanted) -> Result<fs::path> {
    auto moved = move_to(wanted);
    if (moved) out.single_file = *moved;
    return moved;
  };

  if (kind == core::FileKind::Zip) {
    MappedFile mapped(file.path);
    if (mapped.error() != 0) return fail(core::errno_text(mapped.error()));
    auto songs = install_zip(mapped.bytes(), stem_path);
    if (!songs) return fail(songs.error());
    out.songs = std::move(*songs);
    return out;
  }
  if (kind == core::FileKind::Sng) {
    // A container cut short is no song; it is not put under a chart's name either.
    if (!library::sng_file_is_whole(file.path)) return out;
    auto path = single(destination / core::path_from_utf8(stem + ".sng"));
    if (!path) return fail(path.error());
    out.songs = as_list(library::scan_candidate(*path, source));
    return out;
  }
  if (kind == core::FileKind::Con) {
    auto path = single(stem_path);
    if (!path) return fail(path.error());
    out.songs = library::read_con_songs(*path, source);
    return out;
  }
  if (auto archive_type = archive_kind(kind)) {
    auto archive =
        move_to(destination / core::path_from_utf8(stem + "." + std::string(*archive_type)));
    if (!archive) return fail(archive.error());
    auto songs = unpack_archive_file(*archive, stem_path, *archive_type);
    if (!songs) return fail(songs.error());
    out.songs = std::move(*songs);
    return out;
  }
  // A plain file is never a container (that signature was tested above), so even under a
  // ".sng" name it holds no song; the lenient reader would make a default record of it.
  auto path = single(destination / core::path_from_utf8(sanitize_name(file.name)));
  if (!path) return fail(path.error());
  return out;
}

}  // namespace tarravel::acquisition
