#pragma once
// MOGG audio: a small header in front of an Ogg Vorbis stream.
//
//   offset  size  field
//   0       1     version: 10 = plain Ogg Vorbis; other versions are encrypted
//   4       4     offset of the Ogg data from the start of the file, little-endian
//
// and the Ogg Vorbis decoding of a preview window into 16-bit stereo WAV.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarravel::library {

inline constexpr std::uint8_t kPlainMoggVersion = 10;
inline constexpr std::uint32_t kPreviewSeconds = 35;

// The Ogg Vorbis bytes of a plain MOGG (a view into `mogg`); nothing for a file shorter than
// 8 bytes, another version, or an offset beyond the end.
std::optional<std::string_view> mogg_ogg_stream(std::string_view mogg);

// Folds interleaved frames of `channels` samples into stereo: left sums the even channels,
// right the odd ones (a mono frame is copied to both), each clamped to 16 bits. Appends to `out`.
void mix_to_stereo(std::span<const std::int16_t> frames, int channels,
                   std::vector<std::int16_t>& out);

struct StereoPcm {
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;  // left, right alternating
};

// Decodes frames [start, start + seconds x rate) of an Ogg Vorbis stream held in memory, where
// start = start_ms x rate / 1000, stopping early at the end of the stream, at a decoding error,
// or when `max_frames` have been gathered. Nothing when the stream cannot be opened or no frame
// lies in the window.
std::optional<StereoPcm> decode_ogg_window(std::string_view ogg, std::uint64_t start_ms,
                                           std::uint32_t seconds, std::size_t max_frames);

// Hands out a MOGG's bytes in order: fills up to `size` bytes of `dst` and answers how many it
// wrote, 0 at the end.
using MoggReader = std::function<std::size_t(char* dst, std::size_t size)>;

// As decode_ogg_window, for an Ogg stream read in order through `read`.
std::optional<StereoPcm> decode_ogg_stream(const MoggReader& read, std::uint64_t start_ms,
                                           std::uint32_t seconds, std::size_t max_frames);

// As mogg_preview_wav, reading the MOGG through `read`, so a file spread over package blocks
// is decoded in place without a copy.
std::optional<std::string> mogg_preview_wav_from(const MoggReader& read, std::uint64_t start_ms,
                                                 std::size_t max_wav_bytes);

// The preview WAV of a MOGG: 35 s from `start_ms`, at most `max_wav_bytes` long (nothing when
// it would be longer, or for any unreadable or encrypted input).
std::optional<std::string> mogg_preview_wav(std::string_view mogg, std::uint64_t start_ms,
                                            std::size_t max_wav_bytes);

}  // namespace tarravel::library
