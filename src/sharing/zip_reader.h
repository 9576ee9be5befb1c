#pragma once
// One entry of a zip archive held in memory, read whole with its CRC checked; sizes the stored
// bytes cannot produce are refused before anything is allocated for them.
#include <optional>
#include <string>
#include <string_view>

namespace tarravel::sharing {

// The whole content of the entry named exactly `name`, or nothing when the bytes are not a
// readable zip archive, there is no such entry or it cannot be read (CRC included).
std::optional<std::string> read_zip_entry(std::string_view archive, std::string_view name);

}  // namespace tarravel::sharing
