#include "library/media/mogg.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"
#include "library/media/wav.h"

namespace tarravel::library {
namespace {

std::size_t reader_read(void* dst, std::size_t size, std::size_t count, void* source) {
  if (size == 0 || count == 0) return 0;
  const auto& read = *static_cast<const MoggReader*>(source);
  // Whole items only: libvorbisfile asks for single bytes, so nothing is lost in practice.
  std::size_t got = 0, want = size * count;
  auto* out = static_cast<char*>(dst);
  while (got < want) {
    std::size_t n = read(out + got, want - got);
    if (n == 0) break;
    got += n;
  }
  return got / size;
}

MoggReader memory_reader(std::string_view bytes) {
  return [bytes, pos = std::size_t{0}](char* dst, std::size_t size) mutable {
    std::size_t n = std::min(size, bytes.size() - pos);
    std::memcpy(dst, bytes.data() + pos, n);
    pos += n;
    return n;
  };
}

// Reads exactly `size` bytes unless the stream ends first.
std::size_t read_fully(const MoggReader& read, char* dst, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    std::size_t n = read(dst + got, size - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::int16_t clamp16(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
}

}  // namespace

std::optional<std::string_view> mogg_ogg_stream(std::string_view mogg) {
  if (mogg.size() < 8 || static_cast<std::uint8_t>(mogg[0]) != kPlainMoggVersion) {
    return std::nullopt;
  }
  const auto offset = *core::ByteReader::le_at(mogg, 4, 4);
  if (offset > mogg.size()) return std::nullopt;
  return mogg.substr(offset);
}

void mix_to_stereo(std::span<const std::int16_t> frames, int channels,
                   std::vector<std::int16_t>& out) {
  const std::size_t c = static_cast<std::size_t>(std::max(channels, 1));
  for (std::size_t f = 0; f + c <= frames.size(); f += c) {
    std::int32_t left = 0, right = 0;
    for (std::size_t k = 0; k < c; k += 2) left += frames[f + k];
    for (std::size_t k = 1; k < c; k += 2) right += frames[f + k];
    if (c < 2) right = left;
    out.push_back(clamp16(left));
    out.push_back(clamp16(right));
  }
}

std::optional<StereoPcm> decode_ogg_window(std::string_view ogg, std::uint64_t start_ms,
                                           std::uint32_t seconds, std::size_t max_frames) {
  return decode_ogg_stream(memory_reader(ogg), start_ms, seconds, max_frames);
}

std::optional<StereoPcm> decode_ogg_stream(const MoggReader& read, std::uint64_t start_ms,
                                           std::uint32_t seconds, std::size_t max_frames) {
  // Opened as a plain stream: decoding is linear anyway, opening skips the scan of the whole
  // file for chained links, and the seekable open path of libvorbisfile 1.3.7 leaks on some
  // damaged streams.
  ov_callbacks callbacks{reader_read, nullptr, nullptr, nullptr};
  OggVorbis_File vf;
  if (ov_open_callbacks(const_cast<MoggReader*>(&read), &vf, nullptr, 0, callbacks) != 0) {
    return std::nullopt;
  }
  struct Closer {
    OggVorbis_File* f;
    ~Closer() { ov_clear(f); }
  } closer{&vf};

  vorbis_info* info = ov_info(&vf, -1);
  if (!info || info->rate <= 0) return std::nullopt;
  const int channels = std::max(info->channels, 1);
  const auto rate = static_cast<std::uint64_t>(info->rate);
  // A start whose product overflows lies beyond any stream.
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(start_ms, rate, &product)) return std::nullopt;
  const std::uint64_t first = product / 1000;
  const std::uint64_t last = first + std::uint64_t{seconds} * rate;

  StereoPcm pcm;
  pcm.rate = static_cast<std::uint32_t>(rate);
  const std::uint64_t wanted = std::min<std::uint64_t>(last - first, max_frames);
  pcm.samples.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, 1u << 22) * 2));

  // Decoding runs from the beginning and discards frames before the window: seeking in streams
  // with odd granule positions is less predictable than a linear decode.
  char buffer[8192];
  std::vector<std::int16_t> frames;
  std::uint64_t position = 0;
  int bitstream = 0;
  while (position < last && pcm.samples.size() / 2 < max_frames) {
    long got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &bitstream);
    if (got <= 0) break;  // end of stream or the first decoding error
    vorbis_info* now = ov_info(&vf, bitstream);
    if (!now || std::max(now->channels, 1) != channels) break;
    const std::uint64_t count = static_cast<std::uint64_t>(got) / 2 / channels;
    const std::uint64_t begin = std::max(position, first), end = std::min(position + count, last);
    if (begin < end) {
      std::uint64_t take =
          std::min<std::uint64_t>(end - begin, max_frames - pcm.samples.size() / 2);
      frames.resize(static_cast<std::size_t>(take * channels));
      std::memcpy(frames.data(), buffer + (begin - position) * channels * 2, frames.size() * 2);
      mix_to_stereo(frames, channels, pcm.samples);
    }
    position += count;
  }
  if (pcm.samples.empty()) return std::nullopt;
  return pcm;
}

std::optional<std::string> mogg_preview_wav_from(const MoggReader& read, std::uint64_t start_ms,
                                                 std::size_t max_wav_bytes) {
  char header[8];
  if (read_fully(read, header, 8) < 8 ||
      static_cast<std::uint8_t>(header[0]) != kPlainMoggVersion || max_wav_bytes < kWavHeaderSize) {
    return std::nullopt;
  }
  const std::uint64_t offset = *core::ByteReader::le_at(std::string_view(header, 8), 4, 4);
  // Skip to the Ogg data; an offset beyond the end leaves nothing to decode.
  char skip[8192];
  for (std::uint64_t left = offset > 8 ? offset - 8 : 0; left > 0;) {
    std::size_t n = read_fully(
        read, skip, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof skip)));
    if (n == 0) return std::nullopt;
    left -= n;
  }
  // An offset inside the header means the stream starts with the header's own last bytes.
  std::string_view replay(header + std::min<std::uint64_t>(offset, 8),
                          8 - std::min<std::uint64_t>(offset, 8));
  MoggReader stream = [&read, replay](char* dst, std::size_t size) mutable {
    if (replay.empty()) return read(dst, size);
    std::size_t n = std::min(size, replay.size());
    std::memcpy(dst, replay.data(), n);
    replay.remove_prefix(n);
    return n;
  };
  // One frame past the limit tells a window that fits from one that does not.
  const std::size_t max_frames = (max_wav_bytes - kWavHeaderSize) / 4 + 1;
  auto pcm = decode_ogg_stream(stream, start_ms, kPreviewSeconds, max_frames);
  if (!pcm || pcm->samples.size() * 2 + kWavHeaderSize > max_wav_bytes) return std::nullopt;
  return build_wav(pcm->samples, pcm->rate);
}

std::optional<std::string> mogg_preview_wav(std::string_view mogg, std::uint64_t start_ms,
                                            std::size_t max_wav_bytes) {
  if (!mogg_ogg_stream(mogg)) return std::nullopt;
  return mogg_preview_wav_from(memory_reader(mogg), start_ms, max_wav_bytes);
}

}  // namespace tarravel::library
