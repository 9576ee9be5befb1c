#pragma once
// 16-bit stereo PCM WAV files (44-byte RIFF header, little-endian).
#include <cstdint>
#include <span>
#include <string>

namespace tarravel::library {

inline constexpr std::size_t kWavHeaderSize = 44;

// `samples` holds left and right values alternating; `rate` is in frames per second.
std::string build_wav(std::span<const std::int16_t> samples, std::uint32_t rate);

}  // namespace tarravel::library
