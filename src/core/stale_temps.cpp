#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/app_state.h"
#include "core/files.h"
#include "core/unpack_temps.h"
#include "platform/platform.h"

namespace tarravel::core {

namespace {

// The files of the data folder that write_file_atomically replaces, each through temporary
// siblings named by temporary_name.
constexpr std::array<std::string_view, 5> kReplacedFiles = {
    "settings.json", "library.json", "setlists.json", "downloads.json", "setlist-catalog.json"};

constexpr std::string_view kUnpackPrefix = ".unpacking-";
constexpr std::string_view kPreviewPrefix = "setlist-preview-";

// The writer's process id when `name` is exactly the temporary name of one of those files.
std::optional<std::uint32_t> temporary_owner(std::string_view name) {
  for (std::string_view file : kReplacedFiles) {
    if (auto owner = temporary_name_owner(name, file)) return owner;
  }
  return std::nullopt;
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    auto owner = temporary_owner(it->path().filename().native());
    if (!owner) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    // A running writer is about to rename its file; only a writer that died leaves one behind.
    if (platform::process_running(*owner)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

std::string unpack_folder_name(std::uint32_t pid, std::uint64_t n) {
  return std::string(kUnpackPrefix) + std::to_string(pid) + "-" + std::to_string(n);
}

std::optional<std::uint32_t> unpack_folder_owner(std::string_view name) {
  if (!name.starts_with(kUnpackPrefix)) return std::nullopt;
  return pid_and_count_owner(name.substr(kUnpackPrefix.size()));
}

std::string preview_folder_prefix(std::uint32_t pid, std::uint64_t n) {
  return std::string(kPreviewPrefix) + std::to_string(pid) + "-" + std::to_string(n) + "-";
}

std::optional<std::uint32_t> preview_folder_owner(std::string_view name) {
  if (!name.starts_with(kPreviewPrefix)) return std::nullopt;
  name.remove_prefix(kPreviewPrefix.size());
  const std::size_t last = name.rfind('-');
  if (last == std::string_view::npos || last + 1 == name.size()) return std::nullopt;
  for (char c : name.substr(last + 1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  return pid_and_count_owner(name.substr(0, last));
}

}  // namespace tarravel::core
