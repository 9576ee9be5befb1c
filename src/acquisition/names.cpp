#include "acquisition/names.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.h"

namespace tarravel::acquisition {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameChars = 150;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The last path component of a name (both separators, trailing ones ignored), if it has one.
std::optional<std::string_view> last_component(std::string_view name) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view piece = name.substr(start, end - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = end + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

// Stem and extension of one component: the extension follows the last '.', unless that dot is
// the first character.
std::pair<std::string_view, std::optional<std::string_view>> split_extension(
    std::string_view component) {
  std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {component, std::nullopt};
  return {component.substr(0, dot), component.substr(dot + 1)};
}

// The bytes of a bidirectional control character at the start of `text` (U+202A-U+202E,
// U+2066-U+2069: they make "x\u202Egnp.sng" show as "xgns.png"), else 0.
std::size_t bidi_control_length(std::string_view text) {
  if (text.size() < 3 || text[0] != '\xE2') return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  const auto third = static_cast<unsigned char>(text[2]);
  if (second == 0x80 && third >= 0xAA && third <= 0xAE) return 3;
  if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;
  return 0;
}

}  // namespace

fs::path numbered_sibling(const fs::path& path, unsigned long long n) {
  const std::string file = core::path_to_utf8(path.filename());
  auto [stem, extension] = split_extension(file);
  std::string name = std::string(stem) + " (" + std::to_string(n) + ")";
  if (extension) name += "." + std::string(*extension);
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  return parent / core::path_from_utf8(name);
}

std::string name_stem(std::string_view name) {
  auto component = last_component(name);
  if (!component) return std::string(name);
  return std::string(split_extension(*component).first);
}

std::string safe_name(std::string_view name, std::string_view fallback, std::size_t max_chars) {
  std::string replaced;
  replaced.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (const std::size_t length = bidi_control_length(name.substr(i)); length != 0) {
      replaced += '_';
      i += length - 1;
      continue;
    }
    const char c = name[i];
    const auto u = static_cast<unsigned char>(c);
    const bool forbidden = u < 0x20 || u == 0x7F || c == '"' || c == '*' || c == '/' || c == ':' ||
                           c == '<' || c == '>' || c == '?' || c == '\\' || c == '|';
    replaced += forbidden ? '_' : c;
  }
  std::string_view text = core::trim_white_space(replaced);
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  text = core::trim_white_space(text);
  if (text.empty()) return std::string(fallback);
  text = core::first_chars(text, max_chars);
  // Most file systems allow 255 bytes per name; leave room for what the commands append.
  constexpr std::size_t kMaxBytes = kMaxNameBytes - kNameSuffixRoom;
  if (text.size() > kMaxBytes) {
    std::size_t cut = kMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  return std::string(text);
}

std::string sanitize_name(std::string_view name) { return safe_name(name, "chart", kMaxNameChars); }

Result<fs::path> reserve_numbered_file(const fs::path& path) {
  auto reserved = core::reserve_unique_file(numbered_names(path));
  if (!reserved) return fail(core::os_error_text(reserved.error()));
  return std::move(reserved->path);
}

core::CandidateName numbered_names(const fs::path& path) {
  return [path](unsigned long long n) { return n == 1 ? path : numbered_sibling(path, n); };
}

Result<fs::path> reserve_numbered_folder(const fs::path& path) {
  std::error_code ignored;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
  auto reserved = core::reserve_unique_folder(numbered_names(path));
  if (!reserved) return fail(core::os_error_text(reserved.error()));
  return std::move(*reserved);
}

// Moves a finished download onto the first free name of the numbering rule. The move itself
// claims the name (it fails when anything is there), so no other writer can take it in between;
// renaming over a placeholder instead would make ext4 flush the whole file first.
Result<fs::path> move_into_claimed_name(const fs::path& partial, const fs::path& wanted) {
  const auto candidate = numbered_names(wanted);
  for (unsigned long long n = 1;; ++n) {
    fs::path target = candidate(n);
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return fail(core::os_error_text(errno));
    // A file system without the flag: claim the name with an empty file, then replace it.
    auto claimed =
        core::reserve_unique_file([&](unsigned long long k) { return candidate(n + k - 1); });
    if (!claimed) return fail(core::os_error_text(claimed.error()));
    (void)claimed->file.close();
    if (::rename(partial.c_str(), claimed->path.c_str()) != 0) {
      const int error = errno;
      ::unlink(claimed->path.c_str());
      return fail(core::os_error_text(error));
    }
    return std::move(claimed->path);
  }
}

Result<fs::path> download_folder(std::string_view dest_dir) {
  fs::path folder = core::path_from_utf8(dest_dir);
  // A relative folder would be taken from wherever the program happened to start.
  if (!folder.is_absolute()) {
    return fail("The destination folder must be a full path: \"" + std::string(dest_dir) + "\"");
  }
  return folder;
}

Result<fs::path> create_download_folder(const core::Settings& settings, std::string_view dest_dir,
                                        FolderWording wording) {
  auto folder = download_folder(dest_dir);
  if (!folder) return folder;
  // A library folder that is gone is a drive not connected: making it again would put the songs
  // on another disk, where the player's game never looks.
  std::vector<std::string_view> kept(settings.library_paths.begin(), settings.library_paths.end());
  if (settings.download_path) kept.push_back(*settings.download_path);
  for (std::string_view text : kept) {
    const fs::path place = core::path_from_utf8(text);
    std::error_code ignored;
    if (place.is_absolute() &&
        core::path_place(folder->lexically_normal().native(), place.lexically_normal().native()) !=
            core::PathPlace::apart &&
        !fs::is_directory(place, ignored)) {
      return fail("The folder " + std::string(text) + " is not there; is its drive connected?");
    }
  }
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) {
    return fail(std::string(wording == FolderWording::LibraryFolder
                                ? "Cannot write to library folder: "
                                : "Cannot write to folder: ") +
                core::os_error_text(error));
  }
  return folder;
}

}  // namespace tarravel::acquisition
