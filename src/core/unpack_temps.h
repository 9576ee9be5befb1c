#pragma once
// The names of the program's scratch folders. Archives are unpacked into a hidden folder beside
// the one they become, renamed into place when the unpack ends: ".unpacking-<pid>-<n>". A kill
// mid-unpack leaves only such a folder, which the library scan passes over and the next start
// removes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarravel::core {

// The temporary unpack folder name for process `pid` and its `n`th unpack.
std::string unpack_folder_name(std::uint32_t pid, std::uint64_t n);

// The writer's process id when `name` is exactly such a name.
std::optional<std::uint32_t> unpack_folder_owner(std::string_view name);

// A preview unpacks into a folder of the temporary folder named
// "setlist-preview-<pid>-<n>-<random>": the start for process `pid` and its `n`th preview, to
// which the random part is added.
std::string preview_folder_prefix(std::uint32_t pid, std::uint64_t n);
// The writer's process id when `name` is such a name (a random part of letters and digits).
std::optional<std::uint32_t> preview_folder_owner(std::string_view name);

// Removes the temporary unpack folders that processes which no longer run left directly inside
// any of `folders` (only the top level is listed). This process's own id counts as dead: it has
// unpacked nothing yet when this runs at start.
void remove_stale_unpack_folders(const std::vector<std::filesystem::path>& folders);

}  // namespace tarravel::core
