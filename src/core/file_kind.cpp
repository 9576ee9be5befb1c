/*
 * Tells a file's kind by comparing its first bytes with each known signature in turn, answering
 * Other when none matches.
 */
#include "core/file_kind.h"

namespace tarravel::core {

FileKind file_kind(std::string_view head) {
  if (head.starts_with(std::string_view("PK\x03\x04", 4))) return FileKind::Zip;
  if (head.starts_with("SNGPKG")) return FileKind::Sng;
  if (head.starts_with("CON ") || head.starts_with("LIVE") || head.starts_with("PIRS")) {
    return FileKind::Con;
  }
  if (head.starts_with(std::string_view("7z\xBC\xAF\x27\x1C", 6))) return FileKind::SevenZip;
  if (head.starts_with(std::string_view("Rar!\x1A\x07", 6))) return FileKind::Rar;
  // A head shorter than a signature never starts with it, so a short head lands here.
  return FileKind::Other;
}

}  // namespace tarravel::core
