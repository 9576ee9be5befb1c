#include "acquisition/install.h"

#include <fcntl.h>
#include <stdio.h>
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
#include "acquisition/zip_error.h"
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
  if (!written) return fail(core::os_error_text(written.error()));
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

// The bytes of a zip archive, wherever they lie: in memory, or in a file read piece by piece
// (a read error is then an error, where a mapping of the file would end the process).
class ZipBytes {
 public:
  static ZipBytes of_memory(std::string_view bytes) { return ZipBytes(bytes, -1, bytes.size()); }
  static ZipBytes of_file(int fd, std::uint64_t size) { return ZipBytes({}, fd, size); }
  std::uint64_t size() const { return size_; }
  // The `length` bytes at `offset`, or nothing when they are not all there.
  std::optional<std::string> read(std::uint64_t offset, std::size_t length) const {
    if (offset > size_ || length > size_ - offset) return std::nullopt;
    if (fd_ < 0) return std::string(memory_.substr(static_cast<std::size_t>(offset), length));
    std::string out(length, '\0');
    auto got = core::read_at(fd_, out.data(), length, offset);
    if (!got || *got != length) return std::nullopt;
    return out;
  }

 private:
  ZipBytes(std::string_view memory, int fd, std::uint64_t size)
      : memory_(memory), fd_(fd), size_(size) {}
  std::string_view memory_;
  int fd_;
  std::uint64_t size_;
};

// A little-endian field of a zip record (the callers check the record's length first).
std::uint64_t zip_field(std::string_view bytes, std::size_t at, std::size_t width) {
  return core::ByteReader::le_at(bytes, at, width).value_or(0);
}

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

std::optional<EndRecord> end_record(const ZipBytes& zip) {
  if (zip.size() < 22) return std::nullopt;
  const std::uint64_t window = std::min<std::uint64_t>(zip.size(), 22 + 65535);
  auto tail = zip.read(zip.size() - window, static_cast<std::size_t>(window));
  if (!tail) return std::nullopt;
  const std::size_t found = tail->rfind("PK\x05\x06", tail->size() - 22);
  if (found == std::string::npos) return std::nullopt;
  EndRecord end;
  end.at = zip.size() - window + found;
  end.bytes = tail->substr(found, 22);
  end.entries = zip_field(end.bytes, 10, 2);
  if (end.entries == 0xFFFF && end.at >= 20) {
    auto locator = zip.read(end.at - 20, 20);
    if (locator && locator->starts_with("PK\x06\x07")) {
      auto record = zip.read(zip_field(*locator, 8, 8), 40);
      if (record && record->starts_with("PK\x06\x06")) {
        end.entries = zip_field(*record, 32, 8);
        end.zip64 = true;
      }
    }
  }
  return end;
}

struct CentralEntry {
  std::string name;  // raw, as stored
  std::uint64_t local_offset = 0;
  std::uint64_t packed_size = 0;
};

// A central directory larger than this is left to the zip reader alone.
constexpr std::uint64_t kMaxCentralDirectory = 64ull << 20;

// The entries of the central directory, index by index, read with bounds checks. The zip
// reader hands names out as C strings, which would hide a NUL inside one. Nothing when the
// directory is not the plain kind (zip64) or does not parse; the checks on it are then skipped.
//   entry: 0 "PK\1\2" | 20 packed size u32 | 28 name length | 30 extra length
//     | 32 comment length | 42 local header offset u32 | 46 name
std::optional<std::vector<CentralEntry>> central_directory(const ZipBytes& zip,
                                                           const EndRecord& end) {
  const std::uint64_t count = end.entries;
  const std::uint64_t size = zip_field(end.bytes, 12, 4);
  const std::uint64_t offset = zip_field(end.bytes, 16, 4);
  if (end.zip64 || count == 0xFFFF || offset == 0xFFFFFFFF || size > kMaxCentralDirectory) {
    return std::nullopt;
  }
  // The directory as its entries lie, up to the end record (its stated size may be wrong).
  if (offset > end.at) return std::nullopt;
  auto directory = zip.read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(
                                        end.at - offset, kMaxCentralDirectory)));
  if (!directory) return std::nullopt;
  const std::string_view bytes = *directory;
  std::vector<CentralEntry> entries;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 46 || bytes.compare(at, 4, "PK\x01\x02") != 0) return std::nullopt;
    const auto name_length = static_cast<std::size_t>(zip_field(bytes, at + 28, 2));
    const auto rest = static_cast<std::size_t>(name_length + zip_field(bytes, at + 30, 2) +
                                               zip_field(bytes, at + 32, 2));
    if (bytes.size() - at - 46 < rest) return std::nullopt;
    const std::uint64_t packed = zip_field(bytes, at + 20, 4);
    const std::uint64_t local = zip_field(bytes, at + 42, 4);
    if (packed == 0xFFFFFFFF || local == 0xFFFFFFFF) return std::nullopt;
    entries.push_back({std::string(bytes.substr(at + 46, name_length)), local, packed});
    at += 46 + rest;
  }
  return entries;
}

// Whether two entries' stored forms (local header, name, extra field, packed data) overlap:
// entries that share data make a small archive unpack to many times its size. An entry whose
// local header cannot be read is left to the zip reader.
bool entries_overlap(const ZipBytes& zip, const std::vector<CentralEntry>& entries) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const auto& entry : entries) {
    auto local = zip.read(entry.local_offset, 30);
    if (!local || !local->starts_with("PK\x03\x04")) continue;
    const std::uint64_t header = 30 + zip_field(*local, 26, 2) + zip_field(*local, 28, 2);
    spans.emplace_back(entry.local_offset, entry.local_offset + header + entry.packed_size);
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

// Unpacks the zip that `zip` reads, once its end record passed the entry limit; `source` is
// the zip reader's view of the same bytes.
Result<std::vector<core::Song>> install_zip(const ZipBytes& bytes, zip_source_t* source,
                                            const fs::path& wanted, UnpackBudget* shared) {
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

Result<std::vector<core::Song>> install_zip_bytes(std::string_view bytes, const fs::path& wanted,
                                                  UnpackBudget* shared) {
  ZipError error;
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, error.get());
  if (source == nullptr) return fail("Bad zip: " + error.text());
  return install_zip(ZipBytes::of_memory(bytes), source, wanted, shared);
}

// A zip on disk is read from its file, never mapped: the pages it passes through stay with the
// page cache, and a failing drive gives a read error instead of ending the process.
Result<std::vector<core::Song>> install_zip_file(const fs::path& path, const fs::path& wanted,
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
  return install_zip(ZipBytes::of_file(opened->get(), static_cast<std::uint64_t>(st.st_size)),
                     source, wanted, shared);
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
        return fail(core::os_error_text(wrote.error()));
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
  if (!reserved) return fail(core::os_error_text(reserved.error()));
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
  if (::close(fd) != 0 && written) written = fail(core::os_error_text(errno));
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
                                                    std::string_view kind, UnpackBudget* shared) {
  auto folder = reserve_unique_folder(stem_path);
  if (!folder) return fail(folder.error());
  if (auto extracted = unpack_archive(archive, *folder, kind, nullptr, shared); !extracted) {
    return fail(extracted.error());
  }
  return remove_archive_and_scan(archive, *folder);
}

std::vector<core::Song> as_list(std::optional<core::Song> song) {
  std::vector<core::Song> songs;
  if (song) songs.push_back(std::move(*song));
  return songs;
}

// One download while it is installed: its bytes in memory, or a partial file of the destination
// that is ours. Whatever happens, the partial file does not stay under its own name; once moved,
// the name may already belong to another download, so it is never unlinked then.
class Incoming {
 public:
  explicit Incoming(std::string_view bytes) : bytes_(bytes) {}
  explicit Incoming(const fs::path& partial) : partial_(&partial) {}
  ~Incoming() {
    if (partial_ != nullptr && !moved_) ::unlink(partial_->c_str());
  }
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;

  bool on_disk() const { return partial_ != nullptr; }
  std::string_view bytes() const { return bytes_; }
  const fs::path& partial() const { return *partial_; }

  // Puts it under the first free name of the numbering rule: the bytes are written there, the
  // partial file is moved there.
  Result<fs::path> place(const fs::path& wanted) {
    if (!on_disk()) return write_new_file(wanted, bytes_);
    auto moved = move_into_claimed_name(*partial_, wanted);
    moved_ = moved.has_value();
    return moved;
  }

 private:
  std::string_view bytes_;
  const fs::path* partial_ = nullptr;
  bool moved_ = false;
};

struct Target {
  fs::path destination;
  core::FileKind kind;
  std::string name;  // as the download calls itself
  std::string stem;  // already safe
  std::string_view source;
  UnpackBudget* shared;

  fs::path stem_path() const { return destination / core::path_from_utf8(stem); }
  fs::path stem_with(std::string_view extension) const {
    return destination / core::path_from_utf8(stem + "." + std::string(extension));
  }
};

using Route = Result<InstalledDownload> (*)(Incoming& in, const Target& to);

Result<InstalledDownload> zip_route(Incoming& in, const Target& to) {
  auto songs = in.on_disk() ? install_zip_file(in.partial(), to.stem_path(), to.shared)
                            : install_zip_bytes(in.bytes(), to.stem_path(), to.shared);
  if (!songs) return fail(songs.error());
  return InstalledDownload{std::move(*songs), {}};
}

Result<InstalledDownload> sng_route(Incoming& in, const Target& to) {
  InstalledDownload out;
  // A container cut short is no song; it is not put under a chart's name either.
  if (in.on_disk() && !library::sng_file_is_whole(in.partial())) return out;
  auto path = in.place(to.stem_with("sng"));
  if (!path) return fail(path.error());
  if (!in.on_disk() && !library::sng_file_is_whole(*path)) {
    ::unlink(path->c_str());
    return out;
  }
  out.single_file = *path;
  out.songs = as_list(library::scan_candidate(*path, to.source));
  return out;
}

Result<InstalledDownload> con_route(Incoming& in, const Target& to) {
  auto path = in.place(to.stem_path());
  if (!path) return fail(path.error());
  return InstalledDownload{library::read_con_songs(*path, to.source), *path};
}

Result<InstalledDownload> archive_route(Incoming& in, const Target& to) {
  const std::string_view type = *archive_kind(to.kind);
  Result<std::vector<core::Song>> songs;
  if (!in.on_disk() && to.kind == core::FileKind::SevenZip) {
    songs = install_7z(in.bytes(), to.stem_with(type), to.stem_path());
  } else {
    auto archive = in.place(to.stem_with(type));
    if (!archive) return fail(archive.error());
    songs = unpack_archive_file(*archive, to.stem_path(), type, to.shared);
  }
  if (!songs) return fail(songs.error());
  return InstalledDownload{std::move(*songs), {}};
}

// A plain file is never a container (every signature is tried first), so even under a ".sng"
// name it holds no song; the lenient reader would make a default record of it.
Result<InstalledDownload> plain_route(Incoming& in, const Target& to) {
  auto path = in.place(to.destination / core::path_from_utf8(sanitize_name(to.name)));
  if (!path) return fail(path.error());
  return InstalledDownload{{}, *path};
}

// What each kind of file becomes, for every caller: downloads, packs, imports and previews.
struct KindRoute {
  core::FileKind kind;
  Route route;
};
constexpr KindRoute kRoutes[] = {
    {core::FileKind::Zip, zip_route},     {core::FileKind::Sng, sng_route},
    {core::FileKind::Con, con_route},     {core::FileKind::SevenZip, archive_route},
    {core::FileKind::Rar, archive_route},
};

Result<InstalledDownload> install(Incoming& in, const Target& to) {
  for (const auto& entry : kRoutes) {
    if (entry.kind == to.kind) return entry.route(in, to);
  }
  return plain_route(in, to);
}

}  // namespace

std::optional<std::string_view> archive_kind(core::FileKind kind) {
  if (kind == core::FileKind::SevenZip) return "7z";
  if (kind == core::FileKind::Rar) return "rar";
  return std::nullopt;
}

Result<std::vector<core::Song>> install_downloaded_file(std::string_view bytes,
                                                        std::string_view name,
                                                        const fs::path& destination,
                                                        std::string_view source) {
  Incoming in(bytes);
  auto installed = install(in, {destination, core::file_kind(bytes), std::string(name),
                                sanitize_name(name_stem(name)), source, nullptr});
  if (!installed) return fail(installed.error());
  return std::move(installed->songs);
}

Result<InstalledDownload> install_downloaded_path(const DownloadedFile& file,
                                                  const fs::path& destination,
                                                  std::string_view source) {
  Incoming in(file.path);
  auto head = core::read_regular_file_head(file.path, core::kFileKindHeadSize);
  if (!head) return fail(core::os_error_text(head.error()));
  const std::string stem = file.stem ? *file.stem : sanitize_name(name_stem(file.name));
  return install(
      in, {destination, core::file_kind(*head), file.name, stem, source, file.shared_budget});
}
}  // namespace tarravel::acquisition
