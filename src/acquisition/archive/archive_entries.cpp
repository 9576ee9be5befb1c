/*
 * Turns a stored entry name into a path under the destination and writes that entry there.
 * archive_entry_path splits the name at either slash and runs each piece through clean_piece.
 * write_entry then refuses a target reached through a symbolic link, creates the folders, and
 * copies the data from the caller's reader into the file, counting bytes against an optional
 * budget. write_archive_entry calls it with no budget and reduces a failure to its text.
 */
#include "acquisition/archive/archive_entries.h"

#include <array>
#include <cerrno>
#include <system_error>

#include "acquisition/archive/archive_entry_writer.h"
#include "core/files.h"
#include "core/text.h"

namespace tarravel::archive {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 8 * 1024;

constexpr std::array<std::string_view, 22> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Returns an empty string for a piece that is to be dropped. Example: "con.txt" gives "_con.txt"
// and "a:b?" gives "a_b_". "..." is not "..", so it is kept, loses its trailing dots and becomes
// "_".
std::string clean_piece(std::string_view raw) {
  std::string piece(core::trim_white_space(raw));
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
  // The device check looks only at the part before the first dot, ignoring case, so "NUL.tar.gz"
  // is prefixed too.
  const std::string base = core::ascii_lower(piece.substr(0, piece.find('.')));
  for (std::string_view device : kDeviceNames) {
    if (base == core::ascii_lower(device)) return "_" + piece;
  }
  return piece;
}

// Refuses a path whose folders inside the destination include a symbolic link (left behind,
// say, by an external extractor), so that no later entry can be sent outside through it.
bool passes_through_link(const fs::path& destination, const fs::path& target) {
  fs::path walk = destination;
  const fs::path relative = target.lexically_relative(destination);
  // The last piece is the target itself, so a link already standing where the entry would go is
  // refused as well as one among its folders. A status error counts as no link.
  for (const auto& piece : relative) {
    walk /= piece;
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(walk, error))) return true;
  }
  return false;
}

}  // namespace

tl::expected<void, EntryFailure> write_entry(const fs::path& destination, const ArchiveEntry& entry,
                                             const EntryReader& read, UnpackBudget* budget) {
  const fs::path target = archive_entry_path(destination, entry.name);
  if (passes_through_link(destination, target)) {
    return tl::unexpected(EntryFailure{
        WriteFault::Create, "refusing to write through a link: " + core::path_to_utf8(target)});
  }
  std::error_code error;
  if (entry.is_directory) {
    // A directory entry whose path already exists, as anything, is left alone. An empty name
    // yields the destination itself, which exists, so it succeeds without work.
    if (!fs::exists(fs::symlink_status(target, error))) {
      fs::create_directories(target, error);
      if (error)
        return tl::unexpected(EntryFailure{WriteFault::Create, core::os_error_text(error)});
    }
    return {};
  }
  if (target != destination && !fs::exists(target.parent_path(), error)) {
    fs::create_directories(target.parent_path(), error);
  }
  // A file entry whose name cleans to nothing would otherwise be written over the destination
  // itself.
  if (target == destination) {
    return tl::unexpected(EntryFailure{WriteFault::Create, "entry has no name"});
  }
  auto out = core::create_or_replace(target);
  if (!out)
    return tl::unexpected(EntryFailure{WriteFault::Create, core::os_error_text(out.error())});
  std::array<char, kBufferSize> buffer;
  for (;;) {
    auto got = read(buffer.data(), buffer.size());
    if (!got) return tl::unexpected(EntryFailure{WriteFault::Read, got.error()});
    if (*got == 0) break;
    // The budget is charged before the chunk is written, so a refused chunk never reaches the
    // file.
    if (budget != nullptr && !budget->take(*got)) {
      return tl::unexpected(EntryFailure{WriteFault::Limit, budget->text()});
    }
    if (auto wrote = core::write_all(out->get(), std::string_view(buffer.data(), *got)); !wrote) {
      return tl::unexpected(EntryFailure{WriteFault::Write, core::os_error_text(wrote.error())});
    }
  }
  if (int closed = out->close(); closed != 0) {
    return tl::unexpected(EntryFailure{WriteFault::Close, core::os_error_text(closed)});
  }
  return {};
}

fs::path archive_entry_path(const fs::path& destination, std::string_view stored_name) {
  fs::path out = destination;
  std::size_t start = 0;
  // Using <= lets the loop see the piece after the last separator, even an empty one: "a/" splits
  // into "a" and "", and the empty piece is dropped.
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

}  // namespace tarravel::archive
