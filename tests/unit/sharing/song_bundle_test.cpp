/*
 * Checks that bundle_extension picks an extension from a bundle's leading bytes alone: exact,
 * case-sensitive prefixes map to sng, zip or con, trailing bytes are ignored, and short, empty or
 * unknown heads fall back to bin.
 */
#include "sharing/song_bundle.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tarravel::sharing {
namespace {

TEST(BundleExtension, DecidesByFirstBytes) {
  struct Case {
    std::string head;
    std::string_view ext;
  };
  const Case cases[] = {
      {"SNGPKG", "sng"},
      {"SNGPK", "bin"},
      {std::string("PK\3\4"), "zip"},
      {std::string("PK\5\6"), "bin"},
      {"CON x", "con"},
      {"LIVE", "con"},
      {"PIRS", "con"},
      {"PIR", "bin"},
      {"", "bin"},
      {"con ", "bin"},
      {"SNGPKGrest", "sng"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle_extension(c.head), c.ext) << c.head;
}

}  // namespace
}  // namespace tarravel::sharing
