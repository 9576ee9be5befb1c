/*
 * Checks crc32 on empty input, on the standard check string, and continued across two pieces.
 */
#include "core/crc32.h"

#include <gtest/gtest.h>

namespace tarravel::core {
namespace {

TEST(Crc32, MatchesTheCheckValueWholeAndInPieces) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32("56789", crc32("1234")), 0xCBF43926u);
}

}  // namespace
}  // namespace tarravel::core
