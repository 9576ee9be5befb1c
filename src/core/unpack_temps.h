#pragma once
// The names of the program's scratch folders. Archives are unpacked into a hidden folder beside
// the one they become, renamed into place when the unpack ends: ".unpacking-<pid>-<n>". A kill
// mid-unpack leaves only such a folder, which the library scan passes over and the next start
// removes when the run's journal names it (core/leftovers.h): a process id alone says nothing of
// an unpack of another computer sharing the folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace tarravel::core
