#pragma once
// The compiled-in icon manifest text, kept in pieces small enough for every compiler's literal
// limit; joined in order they form one JSON object.
#include <string_view>
#include <vector>

namespace tarravel::acquisition {

const std::vector<std::string_view>& builtin_icon_manifest_pieces();

}  // namespace tarravel::acquisition
