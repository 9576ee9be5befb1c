#include "acquisition/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "acquisition/rar_headers.h"
#include "acquisition/seven_zip_layout.h"
#include "acquisition/text_rules.h"
#include "core/text.h"
#include "core/unpack_temps.h"
#include "platform/platform.h"

namespace tarravel::acquisition {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 8 * 1024;
constexpr const char* kUnwritten = "the archive file could not be written whole";

constexpr std::array<std::string_view, 22> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

std::string system_error_text(int error) {
  return core::os_error_text(std::error_code(error, std::generic_category()));
}

std::string clean_piece(std::string_view raw) {
  std::string piece(trim_white_space(raw));
  if (piece.empty() || piece == "." || piece == "..") return {};
  for (char& c : piece) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' ||
        c == '|') {
      c = '_';
    }
  }
  while (!piece.empty() && (piece.back() == '.' || piece.back() == ' ')) piece.pop_back();
  if (piece.empty()) return "_";
  const std::string base = core::ascii_lower(piece.substr(0, piece.find('.')));
  for (std::string_view device : kDeviceNames) {
    if (base == core::ascii_lower(device)) return "_" + piece;
  }
  return piece;
}

// Why one entry could not be written; the RAR adapter maps these onto its result texts.
enum class WriteFault { Create, Read, Write, Close, Limit };

struct EntryFailure {
  WriteFault fault;
  std::string text;
};

// Refuses a path whose folders inside the destination include a symbolic link (left behind,
// say, by an external extractor), so that no later entry can be sent outside through it.
bool passes_through_link(const fs::path& destination, const fs::path& target) {
  fs::path walk = destination;
  const fs::path relative = target.lexically_relative(destination);
  for (const auto& piece : relative) {
    walk /= piece;
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(walk, error))) return true;
  }
  return false;
}

tl::expected<void, EntryFailure> write_entry(const fs::path& destination, const ArchiveEntry& entry,
                                             const EntryReader& read, UnpackBudget* budget) {
  const fs::path target = archive_entry_path(destination, entry.name);
  if (passes_through_link(destination, target)) {
    return tl::unexpected(EntryFailure{WriteFault::Create, "refusing to write through a link: " +
                                                               core::path_to_utf8(target)});
  }
  std::error_code error;
  if (entry.is_directory) {
    if (!fs::exists(fs::symlink_status(target, error))) {
      fs::create_directories(target, error);
      if (error) return tl::unexpected(EntryFailure{WriteFault::Create, core::os_error_text(error)});
    }
    return {};
  }
  if (target != destination && !fs::exists(target.parent_path(), error)) {
    fs::create_directories(target.parent_path(), error);
  }
  if (target == destination) {
    return tl::unexpected(EntryFailure{WriteFault::Create, "entry has no name"});
  }
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(EntryFailure{WriteFault::Create, system_error_text(errno)});
  std::array<char, kBufferSize> buffer;
  for (;;) {
    auto got = read(buffer.data(), buffer.size());
    if (!got) {
      ::close(fd);
      return tl::unexpected(EntryFailure{WriteFault::Read, got.error()});
    }
    if (*got == 0) break;
    if (budget != nullptr && !budget->take(*got)) {
      ::close(fd);
      return tl::unexpected(EntryFailure{WriteFault::Limit, budget->text()});
    }
    std::size_t written = 0;
    while (written < *got) {
      ssize_t n = ::write(fd, buffer.data() + written, *got - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int saved = errno;
        ::close(fd);
        return tl::unexpected(EntryFailure{WriteFault::Write, system_error_text(saved)});
      }
      written += static_cast<std::size_t>(n);
    }
  }
  if (::close(fd) != 0) {
    return tl::unexpected(EntryFailure{WriteFault::Close, system_error_text(errno)});
  }
  return {};
}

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
  archive* a = archive_read_new();
  ~ArchiveHandle() {
    if (a != nullptr) archive_read_free(a);
  }
};

// Reads an archive file that may still be being written, waiting for each piece it needs.
class GrowingFile {
 public:
  GrowingFile(const fs::path& path, const ArchiveFileProgress& progress)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
        open_error_(fd_ < 0 ? errno : 0),
        progress_(progress) {}
  ~GrowingFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  int open(archive* a) {
    if (fd_ < 0) {
      archive_set_error(a, open_error_, "%s", system_error_text(open_error_).c_str());
      return ARCHIVE_FATAL;
    }
    archive_read_set_callback_data(a, this);
    archive_read_set_read_callback(a, &GrowingFile::read);
    archive_read_set_seek_callback(a, &GrowingFile::seek);
    archive_read_set_skip_callback(a, &GrowingFile::skip);
    return archive_read_open1(a);
  }

 private:
  static la_ssize_t read(archive* a, void* data, const void** out) {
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
    for (;;) {
      const ssize_t n = ::pread(self->fd_, self->buffer_.data(), want,
                                static_cast<off_t>(self->position_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        archive_set_error(a, error, "%s", system_error_text(error).c_str());
        return ARCHIVE_FATAL;
      }
      self->position_ += static_cast<std::uint64_t>(n);
      return n;
    }
  }

  static la_int64_t seek(archive*, void* data, la_int64_t offset, int whence) {
    auto* self = static_cast<GrowingFile*>(data);
    const auto size = static_cast<la_int64_t>(self->progress_.size());
    la_int64_t base = whence == SEEK_SET ? 0
                      : whence == SEEK_CUR ? static_cast<la_int64_t>(self->position_)
                                           : size;
    const la_int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    self->position_ = static_cast<std::uint64_t>(target);
    return target;
  }

  static la_int64_t skip(archive*, void* data, la_int64_t request) {
    auto* self = static_cast<GrowingFile*>(data);
    const std::uint64_t size = self->progress_.size();
    const std::uint64_t left = size - std::min(size, self->position_);
    const auto step = static_cast<std::uint64_t>(std::max<la_int64_t>(0, request));
    const std::uint64_t skipped = std::min(step, left);
    self->position_ += skipped;
    return static_cast<la_int64_t>(skipped);
  }

  int fd_;
  int open_error_;
  const ArchiveFileProgress& progress_;
  std::uint64_t position_ = 0;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

// Opens the archive for reading: straight from the file, or as its writer delivers it.
int open_archive(archive* a, const fs::path& path, const ArchiveFileProgress* progress,
                 std::optional<GrowingFile>& growing) {
  if (progress == nullptr) return archive_read_open_filename(a, path.c_str(), 64 * 1024);
  growing.emplace(path, *progress);
  return growing->open(a);
}

// The reader gives no text for some damage it finds in a header.
std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string("damaged archive");
}

// A declared entry size that would take the unpack past its limit.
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

// Data of the current entry. Warnings and short reads count as failures: a half-written file
// must not pass for a good one.
EntryReader data_reader(archive* a) {
  return [a](char* buffer, std::size_t size) -> Result<std::size_t> {
    for (;;) {
      la_ssize_t n = archive_read_data(a, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (n == ARCHIVE_RETRY) continue;
      return fail(archive_error(a));
    }
  };
}

// The entries of [first, end) in archive order; the reader skips earlier ones without decoding
// them, as long as it has decoded nothing yet. Stops early once `abandon` says so.
template <class Abandon>
Status extract_7z_span(const fs::path& archive_path, const ArchiveFileProgress* progress,
                       const fs::path& destination, std::size_t first, std::size_t end,
                       UnpackBudget& budget, Abandon abandon) {
  Utf8Locale locale;
  std::optional<GrowingFile> growing;
  ArchiveHandle handle;
  if (handle.a == nullptr) return fail("7z: Not enough memory");
  archive_read_support_format_7zip(handle.a);
  if (open_archive(handle.a, archive_path, progress, growing) != ARCHIVE_OK) {
    return fail("7z: " + archive_error(handle.a));
  }
  for (std::size_t index = 0; index < end; ++index) {
    if (abandon()) return {};
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(handle.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail("7z: " + archive_error(handle.a));
    if (index < first) continue;
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFDIR && type != AE_IFREG) continue;  // links and devices are not written
    if (declared_too_large(entry, budget)) {
      budget.refuse();
      return fail(budget.text());
    }
    ArchiveEntry item{entry_name(entry), type == AE_IFDIR};
    if (auto written = write_entry(destination, item, data_reader(handle.a), &budget); !written) {
      return fail("7z: " + written.error().text);
    }
  }
  return {};
}

Status extract_7z_in_order(const fs::path& archive_path, const ArchiveFileProgress* progress,
                           const fs::path& destination, UnpackBudget& budget) {
  return extract_7z_span(archive_path, progress, destination, 0, SIZE_MAX, budget,
                         [] { return false; });
}

// A start header (the 24 bytes after the signature) of zeros is what an archiver leaves when
// it was stopped before it wrote the header: the reader would take it for an empty archive.
bool blank_start_header(const fs::path& archive_path, const ArchiveFileProgress* progress) {
  if (progress != nullptr && !progress->wait_for(0, 32)) return false;
  const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<unsigned char, 32> start{};
  std::size_t got = 0;
  while (got < start.size()) {
    const ssize_t n = ::pread(fd, start.data() + got, start.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == start.size() &&
         std::all_of(start.begin() + 8, start.end(), [](unsigned char b) { return b == 0; });
}

// Runs of consecutive entries that start where a folder starts, each at least `target` bytes
// of folder data (the last may be less), so that no folder is decoded by two readers.
std::vector<std::pair<std::size_t, std::size_t>> plan_spans(const SevenZipLayout& layout,
                                                            std::uint64_t target) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t start = 0;
  std::uint64_t bytes = 0;
  std::int64_t current = -1;
  for (std::size_t i = 0; i < layout.entry_folder.size(); ++i) {
    const std::int64_t folder = layout.entry_folder[i];
    if (folder < 0 || folder == current) continue;
    if (current >= 0 && bytes >= target) {
      spans.emplace_back(start, i);
      start = i;
      bytes = 0;
    }
    current = folder;
    bytes += layout.folder_size[static_cast<std::size_t>(folder)];
  }
  spans.emplace_back(start, layout.entry_folder.size());
  return spans;
}

// Whether the entries can be written in any order with the same result: no two of them meet
// at one path where a file is involved, and no file stands where another entry needs a folder.
// Also checks that the reader sees the entries the layout counted.
bool order_free(const fs::path& archive_path, const ArchiveFileProgress* progress,
                const fs::path& destination, std::size_t entries) {
  Utf8Locale locale;
  std::optional<GrowingFile> growing;
  ArchiveHandle handle;
  if (handle.a == nullptr) return false;
  archive_read_support_format_7zip(handle.a);
  if (open_archive(handle.a, archive_path, progress, growing) != ARCHIVE_OK) {
    return false;
  }
  std::vector<fs::path> paths;
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> seen;
  std::size_t count = 0;
  for (;; ++count) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(handle.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return false;
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFDIR && type != AE_IFREG) continue;
    fs::path target = archive_entry_path(destination, entry_name(entry));
    if (target == destination) return false;
    const bool fresh = seen.insert(target.native()).second;
    if (type == AE_IFREG && !(fresh && files.insert(target.native()).second)) return false;
    if (type == AE_IFDIR && files.contains(target.native())) return false;
    paths.push_back(std::move(target));
  }
  if (count != entries) return false;
  for (const auto& path : paths) {
    for (fs::path up = path.parent_path(); up != destination && up.has_relative_path();
         up = up.parent_path()) {
      if (files.contains(up.native())) return false;
    }
  }
  return true;
}

// The sizes the reader's header walk declares for the file entries, summed until they pass
// `stop`; 0 when the archive does not open (the extraction then reports why).
std::uint64_t declared_7z_total(const fs::path& archive_path, const ArchiveFileProgress* progress,
                                std::uint64_t stop) {
  Utf8Locale locale;
  std::optional<GrowingFile> growing;
  ArchiveHandle handle;
  if (handle.a == nullptr) return 0;
  archive_read_support_format_7zip(handle.a);
  if (open_archive(handle.a, archive_path, progress, growing) != ARCHIVE_OK) return 0;
  std::uint64_t total = 0;
  archive_entry* entry = nullptr;
  while (total <= stop && archive_read_next_header(handle.a, &entry) == ARCHIVE_OK) {
    if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry) &&
        archive_entry_size(entry) > 0) {
      total += std::min(static_cast<std::uint64_t>(archive_entry_size(entry)), UINT64_MAX - total);
    }
  }
  return total;
}

// Folders of a 7z archive decode independently: with several of them, readers on several
// threads take runs of folders in archive order. The result is the in-order one, and a failure
// reports the first failing run's error; runs after it are abandoned, runs before it finish.
Status extract_7z(const fs::path& archive_path, const ArchiveFileProgress* progress,
                  const fs::path& destination, UnpackBudget& budget) {
  constexpr std::uint64_t kWindowBudget = 768ull << 20;
  if (blank_start_header(archive_path, progress)) return fail("7z: damaged archive");
  std::optional<SevenZipLayout> layout;
  if (progress == nullptr ||
      (progress->wait_for(0, 32) &&
       progress->wait_for(progress->tail_start(), progress->size() - progress->tail_start()))) {
    layout = read_7z_layout(archive_path);
  }
  std::uint64_t total = 0;
  if (layout) {
    for (auto size : layout->folder_size) total += std::min(size, UINT64_MAX - total);
  }
  if (!budget.fits(layout ? total : declared_7z_total(archive_path, progress, budget.limit()))) {
    budget.refuse();
    return fail(budget.text());
  }
  if (!layout || layout->folder_size.size() < 2) {
    return extract_7z_in_order(archive_path, progress, destination, budget);
  }
  std::size_t workers = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8,
                                               layout->folder_size.size()});
  if (layout->largest_window > 0) {
    workers = std::min<std::uint64_t>(
        workers, std::max<std::uint64_t>(1, kWindowBudget / layout->largest_window));
  }
  // A few runs per reader even out uneven folders; each run costs one more header read.
  const auto spans = plan_spans(*layout, total / (workers * 4) + 1);
  if (workers < 2 || spans.size() < 2 ||
      !order_free(archive_path, progress, destination, layout->entry_folder.size())) {
    return extract_7z_in_order(archive_path, progress, destination, budget);
  }
  workers = std::min(workers, spans.size());

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed_at{SIZE_MAX};
  std::vector<Status> results(spans.size());
  auto work = [&] {
    for (;;) {
      const std::size_t run = next.fetch_add(1);
      if (run >= spans.size() || run > failed_at.load()) return;
      try {
        results[run] = extract_7z_span(archive_path, progress, destination, spans[run].first,
                                       spans[run].second, budget,
                                       [&] { return failed_at.load() < run; });
      } catch (const std::exception& error) {  // out of memory, on a thread of our own
        results[run] = fail(std::string("7z: ") + error.what());
      }
      if (!results[run]) {
        std::size_t seen = failed_at.load();
        while (run < seen && !failed_at.compare_exchange_weak(seen, run)) {
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads, same result
    }
  }
  work();
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    if (!result) return result;
  }
  return {};
}

bool mentions(const std::string& text, std::string_view part) {
  return core::ascii_lower(text).find(part) != std::string::npos;
}

// The RAR result texts, by what libarchive reported at each step.
std::string rar_open_text(archive* a) {
  const int error = archive_errno(a);
  if (error == ENOMEM) return "Not enough memory";
  if (error == ENOENT || error == EACCES || error == EISDIR || error == EIO) {
    return "Could not open archive";
  }
  const std::string text = archive_error(a);
  if (mentions(text, "encrypt")) return "Password for encrypted archive not specified";
  if (mentions(text, "unrecognized") || mentions(text, "format")) return "Not a RAR archive";
  return "Archive header damaged";
}

std::string rar_header_text(archive* a) {
  const std::string text = archive_error(a);
  if (archive_errno(a) == ENOMEM) return "Not enough memory";
  if (mentions(text, "encrypt") || mentions(text, "passphrase")) {
    return "Password for encrypted archive not specified";
  }
  if (mentions(text, "volume")) return "Could not open archive";
  if (mentions(text, "truncated") || mentions(text, "premature")) return "Read error";
  return "File header damaged";
}

std::string rar_extract_text(const EntryFailure& failure) {
  switch (failure.fault) {
    case WriteFault::Create: return "Could not create file";
    case WriteFault::Write: return "Write error";
    case WriteFault::Close: return "Could not close file";
    case WriteFault::Limit: return failure.text;
    case WriteFault::Read: break;
  }
  if (mentions(failure.text, "encrypt") || mentions(failure.text, "passphrase")) {
    return "Password for encrypted archive not specified";
  }
  if (mentions(failure.text, "volume")) return "Could not open next volume";
  if (mentions(failure.text, "unsupported") || mentions(failure.text, "not supported") ||
      mentions(failure.text, "unknown")) {
    return "Unknown archive format";
  }
  return "File CRC error";
}

// A checksum mismatch in an entry's data: the reader did read it, so the download is damaged.
bool is_checksum_failure(const EntryFailure& failure) {
  return failure.fault == WriteFault::Read &&
         (mentions(failure.text, "crc") || mentions(failure.text, "checksum"));
}

// `damaged` is set when the archive proved damaged rather than beyond this reader: the external
// programs must not get it then, since some of them skip the check and install the damage.
Status extract_rar(const fs::path& archive_path, const fs::path& destination, bool& damaged,
                   UnpackBudget& budget) {
  // The reader does not check stored entries against their CRC; the headers' own values do.
  const auto headers = read_rar_file_headers(archive_path);
  Utf8Locale locale;
  ArchiveHandle handle;
  if (handle.a == nullptr) return fail("rar open: Not enough memory");
  archive_read_support_format_rar(handle.a);
  archive_read_support_format_rar5(handle.a);
  if (archive_read_open_filename(handle.a, archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail("rar open: " + rar_open_text(handle.a));
  }
  for (std::size_t index = 0;; ++index) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(handle.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail("rar header: " + rar_header_text(handle.a));
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG) {
      // Folders come into being with their files; links and devices are never written.
      if (archive_read_data_skip(handle.a) != ARCHIVE_OK) {
        return fail("rar extract: " + rar_extract_text({WriteFault::Read, archive_error(handle.a)}));
      }
      continue;
    }
    if (archive_entry_is_data_encrypted(entry)) {
      return fail("rar extract: Password for encrypted archive not specified");
    }
    if (declared_too_large(entry, budget)) {
      budget.refuse();
      return fail(budget.text());
    }
    std::optional<std::uint32_t> expected;
    if (headers && index < headers->size() && !(*headers)[index].directory) {
      expected = (*headers)[index].crc;
    }
    uLong crc = crc32(0, nullptr, 0);
    EntryReader reader = [&crc, inner = data_reader(handle.a)](char* buffer,
                                                               std::size_t size) -> Result<std::size_t> {
      auto got = inner(buffer, size);
      if (got && *got > 0) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(*got));
      }
      return got;
    };
    ArchiveEntry item{entry_name(entry), false};
    if (auto written = write_entry(destination, item, reader, &budget); !written) {
      damaged = is_checksum_failure(written.error());
      return fail("rar extract: " + rar_extract_text(written.error()));
    }
    if (expected && static_cast<std::uint32_t>(crc) != *expected) {
      damaged = true;
      return fail("rar extract: File CRC error");
    }
  }
  return {};
}

// Long enough for a slow disk (2 MiB of archive a second, and two minutes on top), short
// enough that a program stuck on a question it cannot be asked gives the archive back.
std::chrono::milliseconds extractor_time_limit(const fs::path& archive) {
  std::error_code error;
  const auto size = fs::file_size(archive, error);
  const std::uint64_t mib = error ? 0 : size / (1024 * 1024);
  return std::chrono::seconds(120) + std::chrono::milliseconds(mib * 500);
}

// The bytes of the regular files under a folder, links not followed.
std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
      const auto size = it->file_size(ignored);
      if (!ignored) total += std::min<std::uint64_t>(size, UINT64_MAX - total);
    }
  }
  return total;
}

// Links an external program made could lead later writers, or the scan, out of the library;
// pipes and devices have no place in it either. Only regular files and folders stay.
void remove_links(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    const auto type = it->symlink_status(ignored).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory) {
      found.push_back(it->path());
    }
  }
  for (const auto& path : found) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

// Runs one program by name through the search path; true when it started and ended with
// status 0 within its time limit. It is ended early once what lies in the destination passes
// the unpack limit, and the budget is refused.
bool run_program(const std::vector<std::string>& arguments, std::chrono::milliseconds limit,
                 const fs::path& destination, UnpackBudget& budget) {
  auto within = [&] {
    if (folder_bytes(destination) <= budget.limit()) return true;
    budget.refuse();
    return false;
  };
  const auto run =
      platform::run_program(arguments, limit, std::chrono::milliseconds(250), within);
  remove_links(destination);
  if (!run.started || budget.refused() || !within()) return false;
  return !run.timed_out && !run.stopped && run.exit_status == 0;
}

// What lies under a folder: every entry's relative path with its last-write time, sorted.
using FolderSnapshot = std::vector<std::pair<fs::path, fs::file_time_type>>;

FolderSnapshot snapshot_folder(const fs::path& folder) {
  FolderSnapshot entries;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    entries.emplace_back(it->path().lexically_relative(folder), it->last_write_time(ignored));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Whether a run wrote anything: an entry that was not there before, or one rewritten since.
bool wrote_something(const FolderSnapshot& before, const fs::path& folder) {
  for (const auto& entry : snapshot_folder(folder)) {
    if (!std::binary_search(before.begin(), before.end(), entry)) return true;
  }
  return false;
}

bool run_external_extractors(const fs::path& archive_path, const fs::path& destination,
                             UnpackBudget& budget) {
  // Absolute paths, so that neither can be read as an option by the programs.
  std::error_code error;
  fs::path archive_abs = fs::absolute(archive_path, error);
  if (error) archive_abs = archive_path;
  fs::path dest_abs = fs::absolute(destination, error);
  if (error) dest_abs = destination;
  const std::string archive = core::path_to_utf8(archive_abs);
  const std::string dest = core::path_to_utf8(dest_abs);
  const std::vector<std::vector<std::string>> programs = {
      {"7z", "x", "-y", "-o" + dest, archive},
      {"bsdtar", "-xf", archive, "-C", dest},
      {"tar", "-xf", archive, "-C", dest},
      {"unar", "-force-overwrite", "-o", dest, archive},
      {"unrar", "x", "-y", archive, dest + "/"},
  };
  // Status 0 alone is not enough: some extractors exit 0 having written nothing ("No files
  // extracted"), and the caller would then delete the archive.
  const auto limit = extractor_time_limit(archive_path);
  for (const auto& program : programs) {
    const FolderSnapshot before = snapshot_folder(destination);
    if (run_program(program, limit, destination, budget) && wrote_something(before, destination)) {
      return true;
    }
    if (budget.refused()) return false;
  }
  return false;
}

std::uint64_t archive_size(const fs::path& archive, const ArchiveFileProgress* progress) {
  if (progress != nullptr) return progress->size();
  std::error_code error;
  const auto size = fs::file_size(archive, error);
  return error ? 0 : size;
}

Status extract_within(const fs::path& archive, const fs::path& destination,
                      std::string_view kind, const ArchiveFileProgress* progress,
                      UnpackBudget& budget) {
  std::error_code ignored;
  fs::create_directories(destination, ignored);
  bool damaged = false;
  // Only the 7z reader follows a writer; the others start once the file is whole.
  if (progress != nullptr && kind != "7z" && !progress->wait_for(0, progress->size())) {
    return fail(kUnwritten);
  }
  Status in_process = kind == "7z"    ? extract_7z(archive, progress, destination, budget)
                      : kind == "rar" ? extract_rar(archive, destination, damaged, budget)
                                      : Status(fail("unknown archive type"));
  // A refused archive is not handed on: the programs would only write what was refused.
  if (budget.refused()) return fail(budget.text());
  if (in_process || damaged) return in_process;
  if (progress != nullptr && !progress->wait_for(0, progress->size())) return in_process;
  if (run_external_extractors(archive, destination, budget)) return {};
  if (budget.refused()) return fail(budget.text());
  return in_process;
}

std::atomic<std::uint64_t> staging_counter{0};
std::mutex limit_mutex;
UnpackLimit limit_value;

// Moves every entry of `from` into `to`, folder into folder; a file replaces what is there.
void merge_into(const fs::path& from, const fs::path& to) {
  std::error_code error;
  for (fs::directory_iterator it(from, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path target = to / it->path().filename();
    std::error_code ignored;
    if (it->symlink_status(ignored).type() == fs::file_type::directory &&
        fs::symlink_status(target, ignored).type() == fs::file_type::directory) {
      merge_into(it->path(), target);
    } else {
      fs::rename(it->path(), target, ignored);
    }
  }
}

}  // namespace

std::uint64_t UnpackLimit::bytes_for(std::uint64_t archive_size) const {
  const std::uint64_t scaled =
      ratio != 0 && archive_size > UINT64_MAX / ratio ? UINT64_MAX : archive_size * ratio;
  return std::max(scaled, floor);
}

UnpackLimit unpack_limit() {
  std::lock_guard lock(limit_mutex);
  return limit_value;
}

void set_unpack_limit(const UnpackLimit& limit) {
  std::lock_guard lock(limit_mutex);
  limit_value = limit;
}

bool UnpackBudget::take(std::uint64_t bytes) {
  const std::uint64_t before = used_.fetch_add(bytes);
  if (before + bytes > limit_ || before + bytes < before) refused_ = true;
  return !refused_;
}

bool UnpackBudget::fits(std::uint64_t bytes) const {
  const std::uint64_t used = used_.load();
  return bytes <= limit_ && used <= limit_ - bytes;
}

std::string UnpackBudget::text() const {
  // Rounded down, "more than" stays true.
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::string amount = limit_ % (1024 * kMiB) == 0 && limit_ > 0
                                 ? std::to_string(limit_ / (1024 * kMiB)) + " GiB"
                             : limit_ >= kMiB ? std::to_string(limit_ / kMiB) + " MiB"
                                              : std::to_string(limit_) + " bytes";
  return "Archive refused: it unpacks to more than " + amount;
}

Result<StagingFolder> StagingFolder::create(const fs::path& final_folder) {
  fs::path parent = final_folder.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ignored;
  fs::create_directories(parent, ignored);
  for (;;) {
    fs::path candidate =
        parent / core::unpack_folder_name(platform::process_id(), staging_counter.fetch_add(1));
    if (::mkdir(candidate.c_str(), 0755) == 0) return StagingFolder(final_folder, candidate);
    if (errno != EEXIST) return fail(system_error_text(errno));
  }
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : final_(std::move(other.final_)), path_(std::exchange(other.path_, fs::path())) {}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Status StagingFolder::move_into_place() {
  if (path_.empty()) return {};
  // Onto a missing name or an empty folder, the rename replaces it in one step.
  if (::rename(path_.c_str(), final_.c_str()) == 0) {
    path_.clear();
    return {};
  }
  const int error = errno;
  std::error_code ignored;
  if ((error == ENOTEMPTY || error == EEXIST) &&
      fs::symlink_status(final_, ignored).type() == fs::file_type::directory) {
    merge_into(path_, final_);
    fs::remove_all(path_, ignored);
    path_.clear();
    return {};
  }
  fs::remove_all(path_, ignored);
  path_.clear();
  return fail(system_error_text(error));
}

void StagingFolder::discard() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  path_.clear();
  ::rmdir(final_.c_str());  // only when empty: a reservation, never what was there before
}

Status unpack_archive(const fs::path& archive, const fs::path& folder, std::string_view kind,
                      const ArchiveFileProgress* progress) {
  auto staging = StagingFolder::create(folder);
  if (!staging) return fail(staging.error());
  UnpackBudget budget(unpack_limit().bytes_for(archive_size(archive, progress)));
  Status extracted = extract_within(archive, staging->path(), kind, progress, budget);
  if (budget.refused()) {
    staging->discard();
    return fail(budget.text());
  }
  Status placed = staging->move_into_place();
  if (!extracted) return extracted;
  return placed;
}

fs::path archive_entry_path(const fs::path& destination, std::string_view stored_name) {
  fs::path out = destination;
  std::size_t start = 0;
  while (start <= stored_name.size()) {
    std::size_t end = stored_name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = stored_name.size();
    std::string piece = clean_piece(stored_name.substr(start, end - start));
    if (!piece.empty()) out /= core::path_from_utf8(piece);
    start = end + 1;
  }
  return out;
}

Status write_archive_entry(const fs::path& destination, const ArchiveEntry& entry,
                           const EntryReader& read) {
  if (auto written = write_entry(destination, entry, read, nullptr); !written) {
    return fail(written.error().text);
  }
  return {};
}

ArchiveFileProgress::ArchiveFileProgress(std::uint64_t size, std::uint64_t tail_start)
    : size_(size), tail_start_(std::min(tail_start, size)) {}

void ArchiveFileProgress::wrote_tail() {
  {
    std::lock_guard lock(mutex_);
    tail_ = true;
  }
  changed_.notify_all();
}

void ArchiveFileProgress::wrote_front(std::uint64_t end) {
  {
    std::lock_guard lock(mutex_);
    front_ = std::max(front_, std::min(end, size_));
  }
  changed_.notify_all();
}

void ArchiveFileProgress::failed() {
  {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
  changed_.notify_all();
}

bool ArchiveFileProgress::wait_for(std::uint64_t offset, std::uint64_t size) const {
  const std::uint64_t end = std::min(size_, offset + std::min(size, size_));
  std::unique_lock lock(mutex_);
  // Written: [0, front_), and [tail_start_, size_) once the tail is.
  auto written = [&] {
    return end <= front_ || (tail_ && std::min(end, tail_start_) <= std::max(front_, offset));
  };
  changed_.wait(lock, [&] { return failed_ || written(); });
  return written();
}

Status extract_archive(const fs::path& archive, const fs::path& destination,
                       std::string_view kind) {
  return extract_archive(archive, destination, kind, nullptr);
}

Status extract_archive(const fs::path& archive, const fs::path& destination,
                       std::string_view kind, const ArchiveFileProgress* progress) {
  UnpackBudget budget(unpack_limit().bytes_for(archive_size(archive, progress)));
  return extract_within(archive, destination, kind, progress, budget);
}

}  // namespace tarravel::acquisition
