/*
 * Builds a WAV from four 16-bit samples at 22050 Hz and checks each field of the 44-byte header,
 * plus the sample bytes after it.
 */
#include "library/media/wav.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/builders.h"

namespace tarravel::library {
namespace {

std::uint64_t u32_at(std::string_view s, std::size_t i) { return testing::get_le(s, i, 4); }
std::uint64_t u16_at(std::string_view s, std::size_t i) { return testing::get_le(s, i, 2); }

TEST(Wav, HeaderDescribesStereoPcm) {
  std::vector<std::int16_t> samples{1, -2, 300, -32768};
  auto wav = build_wav(samples, 22050);
  ASSERT_EQ(wav.size(), 44u + 8);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // RIFF size is the 36 header bytes after this field plus 8 data bytes.
  EXPECT_EQ(u32_at(wav, 4), 8u + 36);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(wav, 16), 16u);
  EXPECT_EQ(u16_at(wav, 20), 1u);
  EXPECT_EQ(u16_at(wav, 22), 2u);
  EXPECT_EQ(u32_at(wav, 24), 22050u);
  // Byte rate is 22050 × 2 channels × 2 bytes = 88200.
  EXPECT_EQ(u32_at(wav, 28), 88200u);
  EXPECT_EQ(u16_at(wav, 32), 4u);
  EXPECT_EQ(u16_at(wav, 34), 16u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32_at(wav, 40), 8u);
  // Offset 48 is the third sample: 44 + 2 × 2.
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 48)), 300);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 50)), -32768);
}

}  // namespace
}  // namespace tarravel::library
