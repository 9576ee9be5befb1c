#include "core/file_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace tarravel::core {
namespace {

// Each kind by its whole signature and nothing short of it: a signature cut a byte early, or
// another zip record, is no kind at all.
TEST(FileKindSniff, EachKindByItsWholeSignatureOnly) {
  struct Case {
    std::string head;
    FileKind kind;
  };
  const Case cases[] = {
      {"SNGPKG\x01", FileKind::Sng},
      {"SNGPK", FileKind::Other},
      {"sngpkg", FileKind::Other},
      {"CON xx", FileKind::Con},
      {"LIVE", FileKind::Con},
      {std::string("PIRS\0\0", 6), FileKind::Con},
      {"CONX", FileKind::Other},
      {std::string("PK\x03\x04", 4), FileKind::Zip},
      {std::string("PK\x05\x06\0\0", 6), FileKind::Other},  // an empty zip has no entry to unpack
      {std::string("PK\x03", 3), FileKind::Other},
      {std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8), FileKind::SevenZip},
      {std::string("7z\xBC\xAF\x27", 5), FileKind::Other},
      {std::string("Rar!\x1A\x07\x01\x00", 8), FileKind::Rar},
      {std::string("Rar!\x1A\x07", 6), FileKind::Rar},
      {std::string("Rar!\x1A", 5), FileKind::Other},
      {"<!DOCTYPE html>", FileKind::Other},
      {"", FileKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_kind(c.head), c.kind) << testing::PrintToString(c.head);
    // The install routine reads no more than this before it picks a route.
    EXPECT_EQ(file_kind(c.head.substr(0, kFileKindHeadSize)), c.kind);
  }
}

}  // namespace
}  // namespace tarravel::core
