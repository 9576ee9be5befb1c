/*
 * Builds a whole 16-bit stereo PCM WAV file in memory: a 44-byte RIFF header written through
 * little-endian helpers, then the samples as given.
 */
#include "library/media/wav.h"

namespace tarravel::library {
namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

std::string build_wav(std::span<const std::int16_t> samples, std::uint32_t rate) {
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(kWavHeaderSize + data_size);
  out += "RIFF";
  // The RIFF size counts everything past the first 8 bytes, so 1000 samples give 2000 + 36 = 2036.
  put32(out, data_size + 36);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 2);  // channels
  put32(out, rate);
  put32(out, 4 * rate);  // bytes per second
  put16(out, 4);         // bytes per frame
  put16(out, 16);        // bits per sample
  out += "data";
  put32(out, data_size);
  // The cast keeps each sample's two's-complement bits.
  for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  return out;
}

}  // namespace tarravel::library
