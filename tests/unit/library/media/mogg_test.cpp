/*
 * Checks MOGG handling. The header tests cover when the Ogg stream inside a MOGG is exposed, and
 * the mix tests cover folding any channel count down to clamped stereo. The decode tests turn real
 * fixtures into WAV previews and compare the results with rate and length figures read through
 * libvorbisfile directly, so the expected sizes do not depend on the code under test.
 */
#include <vorbis/vorbisfile.h>

#include <cstring>

#include <gtest/gtest.h>

#include "library/media/mogg.h"
#include "support/test_support.h"

namespace tarravel::library {
namespace {

// Reads a 4-byte little-endian value, as stored in WAV header fields.
std::uint32_t u32_at(std::string_view s, std::size_t i) {
  return static_cast<std::uint32_t>(testing::get_le(s, i, 4));
}

// Builds an 8-byte header with the version in byte 0 and the offset in bytes 4 to 7, copied in
// host byte order, followed by the tail.
std::string mogg_bytes(std::uint8_t version, std::uint32_t offset, std::string_view tail) {
  std::string m(8, '\0');
  m[0] = static_cast<char>(version);
  std::memcpy(m.data() + 4, &offset, 4);
  return m + std::string(tail);
}

// Only version 10 is accepted. An offset of 12 in a 12-byte file gives an empty stream, 13 gives
// nothing, and 7 bytes are too short for the header.
TEST(MoggHeader, OnlyPlainVersionWithOffsetInsideTheFile) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> stream;
  } cases[] = {
      {"plain", mogg_bytes(10, 8, "OggS"), "OggS"},
      {"offset at the end", mogg_bytes(10, 12, "OggS"), ""},
      {"offset beyond the end", mogg_bytes(10, 13, "OggS"), std::nullopt},
      {"encrypted version 11", mogg_bytes(11, 8, "OggS"), std::nullopt},
      {"seven bytes", std::string("\x0a\0\0\0\x08\0\0", 7), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = mogg_ogg_stream(c.bytes);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.stream)
        << c.name;
  }
}

// Even-numbered channels add into left and odd ones into right. Six channels 1..6 give 1+3+5 = 9
// and 2+4+6 = 12. For 20000, -20000, ... the sums 40001 and -40001 are clamped to 32767 and
// -32768. Mono is copied to both sides, and a trailing incomplete frame is dropped.
TEST(MoggMix, EvenChannelsLeftOddChannelsRightClamped) {
  struct Case {
    const char* name;
    int channels;
    std::vector<std::int16_t> in, out;
  } cases[] = {
      {"mono copies to both sides", 1, {5, -7}, {5, 5, -7, -7}},
      {"stereo passes through", 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"three channels", 3, {1, 10, 100}, {101, 10}},
      {"six channels", 6, {1, 2, 3, 4, 5, 6}, {9, 12}},
      {"six channels clamped", 6, {20000, -20000, 20000, -20000, 1, -1}, {32767, -32768}},
      {"partial frame ignored", 2, {1, 2, 3}, {1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<std::int16_t> out;
    mix_to_stereo(c.in, c.channels, out);
    EXPECT_EQ(out, c.out) << c.name;
  }
}

struct StreamFacts {
  long rate = 0;
  int channels = 0;
  std::int64_t frames = 0;
};

// Facts read straight from libvorbisfile, independent of the code under test.
StreamFacts facts_of(const std::string& ogg_file_bytes) {
  OggVorbis_File vf;
  StreamFacts f;
  // fmemopen takes a non-const buffer, so it is given a copy of the bytes.
  auto copy = ogg_file_bytes;
  FILE* mem = fmemopen(copy.data(), copy.size(), "rb");
  if (!mem) return f;
  // When ov_open fails, the FILE still belongs to the caller and must be closed here.
  if (ov_open(mem, &vf, nullptr, 0) != 0) {
    std::fclose(mem);
    return f;
  }
  f.rate = ov_info(&vf, -1)->rate;
  f.channels = ov_info(&vf, -1)->channels;
  f.frames = ov_pcm_total(&vf, -1);
  ov_clear(&vf);  // closes the FILE
  return f;
}

const char* const kPlainMoggs[] = {
    "mogg/dxsl-button_error.mogg",
    "mogg/dxsl-button_select_guitar_04.mogg",
    "song_folders/dk15-Pony Canyon - Boxxle/RBN/boxxle.mogg",
};

// Expected frames are min(35 s of frames, frames left after the start). For example, at 44100 Hz
// starting at 1000 ms, the first frame is 44100. A start at or past the end must give nothing.
TEST(RealMoggs, PlainMoggsGiveWavOfTheStreamsRateAndLength) {
  for (const char* file : kPlainMoggs) {
    auto mogg = testing::read_file(testing::fixture_path(file));
    auto ogg = mogg_ogg_stream(mogg);
    ASSERT_TRUE(ogg) << file;
    auto facts = facts_of(std::string(*ogg));
    ASSERT_GT(facts.rate, 0) << file;
    for (std::uint64_t start_ms : {0, 1000}) {
      auto first = static_cast<std::int64_t>(start_ms) * facts.rate / 1000;
      auto expected = std::min<std::int64_t>(35 * facts.rate, facts.frames - first);
      auto wav = mogg_preview_wav(mogg, start_ms, 67108864);
      if (expected <= 0) {
        EXPECT_FALSE(wav) << file << " from " << start_ms;
        continue;
      }
      ASSERT_TRUE(wav) << file << " from " << start_ms;
      EXPECT_EQ(wav->substr(0, 4), "RIFF");
      // WAV byte 24 holds the sample rate and byte 40 the data size, which is frames × 4 for
      // 16-bit stereo. The whole file is that size plus the 44-byte header.
      EXPECT_EQ(u32_at(*wav, 24), static_cast<std::uint32_t>(facts.rate)) << file;
      EXPECT_EQ(u32_at(*wav, 40), static_cast<std::uint32_t>(expected * 4)) << file;
      EXPECT_EQ(wav->size(), 44 + static_cast<std::size_t>(expected) * 4) << file;
    }
  }
}

TEST(RealMoggs, LaterStartShiftsTheSameAudio) {
  auto mogg = testing::read_file(testing::fixture_path(kPlainMoggs[2]));
  auto from0 = mogg_preview_wav(mogg, 0, 67108864);
  auto from10 = mogg_preview_wav(mogg, 10000, 67108864);
  ASSERT_TRUE(from0 && from10);
  std::uint32_t rate = u32_at(*from0, 24);
  // Skips the 44-byte header plus ten seconds of 4-byte stereo frames, so this point in the 0 ms
  // decode should line up with the start of the 10000 ms decode.
  std::size_t shift = 44 + std::size_t{rate} * 4 * 10;
  constexpr std::size_t kSpan = 400000;
  ASSERT_GT(from0->size(), shift + kSpan);
  auto window = from10->substr(44, kSpan);
  EXPECT_TRUE(from0->substr(shift, kSpan) == window);
  // Real audio, not silence.
  EXPECT_TRUE(window.find_first_not_of('\0') != std::string::npos);
}

// Each case must give no WAV. The maximum start makes start times rate overflow. A limit of 44 +
// 100 is smaller than the WAV the fixture would produce.
TEST(RealMoggs, EncryptedDamagedAndOutOfRangeGiveNothing) {
  auto plain = testing::read_file(testing::fixture_path(kPlainMoggs[0]));
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t start_ms;
    std::size_t limit;
  } cases[] = {
      {"encrypted", testing::read_file(testing::fixture_path("mogg/dxsl-shellmusic_daylate.mogg")),
       0, 67108864},
      {"LFS pointer text",
       testing::read_file(testing::fixture_path("negatives/lfs-pointer-smoothcriminal.mogg")), 0,
       67108864},
      {"start beyond the end", plain, 3600000, 67108864},
      {"start whose product overflows", plain, ~std::uint64_t{0}, 67108864},
      {"Ogg data cut after the first page", plain.substr(0, 28 + 58), 0, 67108864},
      {"WAV over the limit", plain, 0, 44 + 100},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(mogg_preview_wav(c.bytes, c.start_ms, c.limit)) << c.name;
  }
}

}  // namespace
}  // namespace tarravel::library
