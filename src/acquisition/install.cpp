#include "acquisition/install.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "acquisition/archive/archive.h"
#include "acquisition/archive/seven_zip_layout.h"
#include "acquisition/archive/zip_unpack.h"
#include "acquisition/names.h"
#include "core/file_kind.h"
#include "core/files.h"
#include "core/text.h"
#include "library/dta.h"
#include "library/scan.h"
#include "library/sng.h"

namespace tarravel::acquisition {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWritePiece = 256 * 1024;

// Reserves the name, then fills the file.
Result<fs::path> write_numbered_file(const fs::path& wanted, std::string_view bytes) {
  auto written = core::write_new_file(numbered_names(wanted), bytes);
  if (!written) return fail(core::os_error_text(written.error()));
  return std::move(*written);
}

// Unlinking a large archive takes a while (its blocks and cached pages are freed); the scan of
// the unpacked folder need not wait for it.
InstalledDownload remove_archive_and_scan(const fs::path& archive, const fs::path& folder) {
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
  return {std::move(songs), {}, folder};
}

// Writes a 7z download so that its reader can start at once: the signature and the header
// first, then the entry data front to back, telling `progress` as each piece lands.
Status write_7z_ahead(int fd, std::string_view bytes, archive::ArchiveFileProgress& progress) {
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
Result<InstalledDownload> install_7z(std::string_view bytes, const fs::path& wanted,
                                     const fs::path& stem_path) {
  auto reserved = core::reserve_unique_file(numbered_names(wanted));
  if (!reserved) return fail(core::os_error_text(reserved.error()));
  const fs::path* archive = &reserved->path;
  const int fd = reserved->file.release();
  archive::ArchiveFileProgress progress(bytes.size(), archive::seven_zip_tail_start(bytes));
  Status written;
  std::thread writer;
  try {
    writer = std::thread([&] { written = write_7z_ahead(fd, bytes, progress); });
  } catch (const std::system_error&) {
    written = write_7z_ahead(fd, bytes, progress);
  }
  auto folder = reserve_numbered_folder(stem_path);
  Status extracted;
  if (folder) {
    extracted = archive::unpack_archive(*archive, *folder, core::FileKind::SevenZip, &progress);
  }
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

// Notes what a failed install leaves at `path`, when anything is there, for a caller that asked.
void note_left(std::vector<fs::path>* left, const fs::path& path) {
  std::error_code ignored;
  if (left != nullptr && fs::symlink_status(path, ignored).type() != fs::file_type::not_found) {
    left->push_back(path);
  }
}

// Unpacks an archive file that lies whole in the destination into a fresh folder named after
// `stem_path`; the archive is removed once that worked, and kept (noted in `left`) when not.
Result<InstalledDownload> unpack_archive_file(const fs::path& archive, const fs::path& stem_path,
                                              core::FileKind kind, archive::UnpackBudget* shared,
                                              std::vector<fs::path>* left) {
  auto folder = reserve_numbered_folder(stem_path);
  if (!folder) {
    note_left(left, archive);
    return fail(folder.error());
  }
  if (auto extracted = archive::unpack_archive(archive, *folder, kind, nullptr, shared);
      !extracted) {
    note_left(left, archive);
    note_left(left, *folder);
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
    if (!on_disk()) return write_numbered_file(wanted, bytes_);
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
  archive::UnpackBudget* shared;
  std::vector<fs::path>* left;

  fs::path stem_path() const { return destination / core::path_from_utf8(stem); }
  fs::path stem_with(std::string_view extension) const {
    return destination / core::path_from_utf8(stem + "." + std::string(extension));
  }
};

using Route = Result<InstalledDownload> (*)(Incoming& in, const Target& to);

Result<InstalledDownload> zip_route(Incoming& in, const Target& to) {
  std::optional<fs::path> claimed;
  auto claim = [&] {
    auto folder = reserve_numbered_folder(to.stem_path());
    if (folder) claimed = *folder;
    return folder;
  };
  auto folder = in.on_disk() ? archive::unpack_zip_file(in.partial(), claim, to.shared)
                             : archive::unpack_zip_bytes(in.bytes(), claim, to.shared);
  if (!folder) {
    if (claimed) note_left(to.left, *claimed);
    return fail(folder.error());
  }
  if (!*folder) return InstalledDownload{};
  return InstalledDownload{library::scan_folder(core::path_to_utf8(**folder)), {}, **folder};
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
  return InstalledDownload{library::read_con_songs(*path, to.source), *path, {}};
}

Result<InstalledDownload> archive_route(Incoming& in, const Target& to) {
  const std::string_view type = *archive_kind(to.kind);
  if (!in.on_disk() && to.kind == core::FileKind::SevenZip) {
    return install_7z(in.bytes(), to.stem_with(type), to.stem_path());
  }
  auto archive = in.place(to.stem_with(type));
  if (!archive) return fail(archive.error());
  return unpack_archive_file(*archive, to.stem_path(), to.kind, to.shared, to.left);
}

// A plain file is never a container (every signature is tried first), so even under a ".sng"
// name it holds no song; the lenient reader would make a default record of it.
Result<InstalledDownload> plain_route(Incoming& in, const Target& to) {
  auto path = in.place(to.destination / core::path_from_utf8(sanitize_name(to.name)));
  if (!path) return fail(path.error());
  return InstalledDownload{{}, *path, {}};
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
                                sanitize_name(name_stem(name)), source, nullptr, nullptr});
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
  return install(in, {destination, core::file_kind(*head), file.name, stem, source,
                      file.shared_budget, file.left});
}
}  // namespace tarravel::acquisition
