#pragma once
// What a downloaded or bundled file is, told from its first bytes alone: every reader that picks
// a route by content (install, chart download, packs, setlist packages) asks here.
#include <cstddef>
#include <string_view>

namespace tarravel::core {

enum class FileKind {
  Other,
  Sng,       // "SNGPKG"
  Con,       // an Xbox 360 package: "CON ", "LIVE" or "PIRS"
  Zip,       // a zip local header, 50 4B 03 04
  SevenZip,  // 37 7A BC AF 27 1C
  Rar,       // "Rar!" 1A 07
};

// The bytes that tell every kind apart; a shorter head is Other unless a kind fits in it.
inline constexpr std::size_t kFileKindHeadSize = 6;

FileKind file_kind(std::string_view head);

}  // namespace tarravel::core
