// Writes our own seed inputs for the media fuzzers: small MOGGs (Vorbis-encoded tones with 1, 2
// and 6 channels) and small DXT1 / DXT5 textures, so that every crasher derives from data made
// here. Usage: make_seeds MOGG_DIR TEXTURE_DIR
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace {

// Writes in binary mode so the bytes pass unchanged; a path that cannot be opened yields no file
// and no message.
void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Encodes one sine tone per channel into a whole Ogg Vorbis stream in memory: the three header
// packets first, then audio in chunks of at most 1024 frames, each drained through analysis and
// bitrate management into pages. Returns an empty string when the encoder refuses the channel
// count and rate.
std::string encode_tone(int channels, long rate, double seconds) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  // A quality of 0.1 is low on the VBR scale, which keeps the seeds small.
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.1f) != 0) return {};
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1234);
  std::string out;
  auto flush_pages = [&](bool force) {
    ogg_page og;
    while (force ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
      out.append(reinterpret_cast<char*>(og.header), static_cast<std::size_t>(og.header_len));
      out.append(reinterpret_cast<char*>(og.body), static_cast<std::size_t>(og.body_len));
    }
  };
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  // Forcing the header pages out here keeps audio packets off them, as Vorbis streams require.
  flush_pages(true);
  const long frames = static_cast<long>(rate * seconds);
  for (long done = 0; done <= frames; done += 1024) {
    long n = std::min<long>(1024, frames - done);
    if (n <= 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (int c = 0; c < channels; ++c) {
        for (long i = 0; i < n; ++i) {
          // Channel c runs at (c + 1) times the base frequency, so the channels differ; 0.4 stays
          // below full scale.
          buf[c][i] = static_cast<float>(0.4 * std::sin((done + i) * 0.01 * (c + 1)));
        }
      }
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        flush_pages(false);
      }
    }
  }
  flush_pages(true);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// Puts a 16-byte header, zero except for bytes 0 and 4, before the Ogg stream.
std::string mogg(const std::string& ogg) {
  std::string header(16, '\0');
  header[0] = 10;
  header[4] = 16;
  return header + ogg;
}

// A 32-byte header followed by random block data; with extra, the header fields after byte 0 sit
// four bytes later. Width and height are stored low byte first. bpp 4 gives 8-byte blocks,
// otherwise 16; blocks round each side up to 4 pixels, so 5 by 3 is 2 by 1 blocks, 16 bytes.
std::string texture(std::uint8_t version, std::uint8_t bpp, int width, int height, bool extra) {
  std::string t(32, '\0');
  std::size_t s = extra ? 4 : 0;
  t[0] = static_cast<char>(version);
  t[1 + s] = static_cast<char>(bpp);
  t[2 + s] = static_cast<char>(bpp == 4 ? 8 : 24);
  t[7 + s] = static_cast<char>(width & 0xff);
  t[8 + s] = static_cast<char>(width >> 8);
  t[9 + s] = static_cast<char>(height & 0xff);
  t[10 + s] = static_cast<char>(height >> 8);
  // Seeded from the size and bpp, so every run writes the same bytes.
  std::mt19937 rng(static_cast<unsigned>(width * 31 + height + bpp));
  std::size_t blocks = static_cast<std::size_t>((width + 3) / 4) * ((height + 3) / 4);
  for (std::size_t i = 0; i < blocks * (bpp == 4 ? 8 : 16); ++i) t += static_cast<char>(rng());
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string moggs = argv[1], textures = argv[2];
  write(moggs + "/mono.mogg", mogg(encode_tone(1, 22050, 0.3)));
  write(moggs + "/stereo.mogg", mogg(encode_tone(2, 44100, 0.3)));
  write(moggs + "/six.mogg", mogg(encode_tone(6, 22050, 0.3)));
  write(textures + "/dxt1.png_xbox", texture(1, 4, 16, 16, false));
  write(textures + "/dxt5.png_xbox", texture(1, 8, 8, 12, false));
  // 5 by 3 leaves partial blocks at the right and bottom edges.
  write(textures + "/odd.png_xbox", texture(1, 4, 5, 3, false));
  write(textures + "/v2.png_ps3", texture(2, 4, 8, 8, true));
  return 0;
}
