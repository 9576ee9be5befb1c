/*
 * Reads just enough of a 7z archive's header, without an archive library, to tell which folder
 * holds each entry's data. next_header checks the 32-byte signature header and locates the next
 * header. read_7z_layout reads that header and, while it is an encoded one, parses its streams
 * info and LZMA-decodes it with decode_header; read_header then walks the plain header through
 * read_streams_info and the files info. Every parse goes through a Cursor, whose one ok flag turns
 * any overrun into failure, and counts are checked against the bytes left so that no vector grows
 * beyond what the header could describe.
 */
#include "acquisition/archive/seven_zip_layout.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/byte_reader.h"
#include "core/crc32.h"
#include "core/file_kind.h"
#include "core/files.h"

namespace tarravel::archive {

namespace {

// Caps, in bytes, on a stored header and on a decoded one; they bound every header read and the
// output buffer that decode_header allocates.
constexpr std::uint64_t kMaxHeaderBytes = 64ull << 20;
constexpr std::uint64_t kMaxDecodedHeaderBytes = 256ull << 20;

enum Property : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnPackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCRC = 0x0A,
  kFolder = 0x0B,
  kCodersUnPackSize = 0x0C,
  kNumUnPackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEncodedHeader = 0x17,
};

// Exactly `size` bytes from `offset`, or false.
bool read_exact(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
  out.resize(size);
  auto got = core::read_at(fd, out.data(), size, offset);
  return got && *got == size;
}

// A bounds-checked cursor; any read past the end turns `ok` false and yields zeros.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : in_(bytes) {}

  bool ok() const { return ok_; }
  // Reports 0 once faulted, so any later check against left(), as in count() or bits(), fails as
  // well.
  std::size_t left() const { return ok_ ? in_.left() : 0; }

  std::uint8_t byte() {
    const auto b = ok_ ? in_.u8() : std::nullopt;
    return b ? *b : fault();
  }

  std::uint32_t u32() {
    const auto v = ok_ ? in_.u32_le() : std::nullopt;
    if (!v) return fault();
    return *v;
  }

  // 7z's variable-length number: the leading one bits of the first byte count the bytes that
  // follow, little-endian; the rest of the first byte is the top part.
  std::uint64_t number() {
    // E.g. 0x85 0x10: the top bit of 0x85 is set, so 0x10 is the low byte; the next bit is clear,
    // so 0x85 & 0x3F = 5 becomes the byte above it, giving 0x510. A first byte of 0xFF takes eight
    // more bytes whole.
    const std::uint8_t first = byte();
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        return value | (static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i));
      }
      value |= static_cast<std::uint64_t>(byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }

  // A count of things that each take at least one byte of what is left.
  std::uint64_t count() {
    // A count above left() faults and returns 0, which keeps the resize and reserve calls it feeds
    // within the header's own size.
    const std::uint64_t n = number();
    if (n > left()) fault();
    return ok_ ? n : 0;
  }

  std::string_view take(std::uint64_t size) {
    const auto out = ok_ ? in_.take(size) : std::nullopt;
    if (!out) {
      fault();
      return {};
    }
    return *out;
  }

  void skip(std::uint64_t size) { take(size); }

  // Bits run from the high bit of each byte, item 0 being 0x80 of the first; count / 8 is checked
  // before reserving, and byte() faults on a missing final byte.
  std::vector<bool> bits(std::uint64_t count) {
    std::vector<bool> out;
    if (count / 8 > left()) {
      fault();
      return out;
    }
    out.reserve(count);
    std::uint8_t current = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i % 8 == 0) current = byte();
      out.push_back((current & (0x80 >> (i % 8))) != 0);
    }
    return out;
  }

  // "All defined" byte, else a bit per item; then a CRC32 per defined item.
  std::vector<bool> digests(std::uint64_t count, std::vector<std::uint32_t>* values = nullptr) {
    std::vector<bool> defined;
    // A nonzero byte means every item has a CRC; count is checked against left() before a vector
    // of that many flags is built.
    if (byte() != 0) {
      if (count > left()) fault();
      if (ok_) defined.assign(count, true);
    } else {
      defined = bits(count);
    }
    // values gets 0 for each undefined item, so its indices line up with the flags; after a fault
    // nothing more is appended, so it may come out shorter.
    for (bool d : defined) {
      if (!d) {
        if (values != nullptr) values->push_back(0);
        continue;
      }
      const std::uint32_t crc = u32();
      if (values != nullptr && ok_) values->push_back(crc);
    }
    return defined;
  }

  std::uint8_t fault() {
    ok_ = false;
    return 0;
  }

 private:
  core::ByteReader in_;
  bool ok_ = true;
};

// One coder of a folder: its method id bytes, its stream counts (1 and 1 unless flag 0x10 gives
// them) and its raw properties, which coder_window reads.
struct Coder {
  std::string id;
  std::uint64_t in_streams = 1;
  std::uint64_t out_streams = 1;
  std::string properties;
};

struct Folder {
  std::vector<Coder> coders;
  std::uint64_t out_total = 0;
  std::vector<std::uint64_t> bound_out;  // out streams that feed another coder
  std::vector<std::uint64_t> unpack_sizes;
  bool crc_defined = false;
  std::uint32_t crc = 0;

  // The size of the one out stream no coder consumes: the folder's data.
  std::uint64_t size() const {
    // E.g. out_total 2 with bound_out {0} returns unpack_sizes[1]; the result is 0 when every out
    // stream is bound or no sizes were read.
    for (std::uint64_t i = 0; i < unpack_sizes.size(); ++i) {
      bool bound = false;
      for (auto b : bound_out) bound = bound || b == i;
      if (!bound) return unpack_sizes[i];
    }
    return 0;
  }
};

// pack_position counts from byte 32, the end of the signature header; per_folder is set by
// read_substreams_info or defaults to one entry per folder.
struct Streams {
  std::uint64_t pack_position = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
  std::vector<std::uint64_t> per_folder;  // entries with data in each folder
};

bool read_pack_info(Cursor& in, Streams& s) {
  s.pack_position = in.number();
  const std::uint64_t count = in.count();
  for (;;) {
    const std::uint8_t id = in.byte();
    if (!in.ok()) return false;
    if (id == kEnd) return true;
    if (id == kSize) {
      for (std::uint64_t i = 0; i < count; ++i) s.pack_sizes.push_back(in.number());
    } else if (id == kCRC) {
      in.digests(count);
    } else {
      return false;
    }
  }
}

// In each coder's flags, the low four bits give the id length, 0x10 marks explicit stream counts
// and 0x20 a properties block.
bool read_folder(Cursor& in, Folder& folder) {
  const std::uint64_t coders = in.count();
  std::uint64_t in_total = 0;
  for (std::uint64_t i = 0; i < coders && in.ok(); ++i) {
    const std::uint8_t flags = in.byte();
    if ((flags & 0x80) != 0) return false;  // alternative methods: never written
    Coder coder;
    coder.id = std::string(in.take(flags & 0x0F));
    if ((flags & 0x10) != 0) {
      coder.in_streams = in.count();
      coder.out_streams = in.count();
    }
    if ((flags & 0x20) != 0) coder.properties = std::string(in.take(in.number()));
    in_total += coder.in_streams;
    folder.out_total += coder.out_streams;
    folder.coders.push_back(std::move(coder));
  }
  // Each of the out_total - 1 bind pairs below takes at least two bytes, so a larger out_total is
  // refused before the loop.
  if (!in.ok() || folder.out_total == 0 || folder.out_total > in.left() + 1) return false;
  for (std::uint64_t i = 0; i + 1 < folder.out_total; ++i) {
    in.number();  // in index
    folder.bound_out.push_back(in.number());
  }
  // Every out stream but one is bound to an in stream, so the in streams left over are packed; a
  // single one has its index implied, while more list theirs. E.g. in_total 4 and out_total 2 give
  // bound 1 and packed 3, so three numbers follow.
  const std::uint64_t bound = folder.out_total - 1;
  if (in_total < bound) return false;
  const std::uint64_t packed = in_total - bound;
  if (packed > in.left()) return false;
  if (packed > 1) {
    for (std::uint64_t i = 0; i < packed; ++i) in.number();
  }
  return in.ok();
}

// Expects kFolder, the folder count, a 0 byte and the folders, then kCodersUnPackSize with one
// size for each out stream of each folder in order, then optional folder CRCs up to kEnd.
bool read_unpack_info(Cursor& in, Streams& s) {
  if (in.byte() != kFolder) return false;
  const std::uint64_t count = in.count();
  if (in.byte() != 0) return false;  // folders kept in another stream: never written
  s.folders.resize(count);
  for (auto& folder : s.folders) {
    if (!read_folder(in, folder)) return false;
  }
  if (in.byte() != kCodersUnPackSize) return false;
  for (auto& folder : s.folders) {
    if (folder.out_total > in.left()) return false;
    for (std::uint64_t i = 0; i < folder.out_total; ++i) folder.unpack_sizes.push_back(in.number());
  }
  for (;;) {
    const std::uint8_t id = in.byte();
    if (!in.ok()) return false;
    if (id == kEnd) return true;
    if (id != kCRC) return false;
    std::vector<std::uint32_t> values;
    const auto defined = in.digests(count, &values);
    for (std::size_t i = 0; i < defined.size() && i < values.size(); ++i) {
      s.folders[i].crc_defined = defined[i];
      s.folders[i].crc = values[i];
    }
  }
}

bool read_substreams_info(Cursor& in, Streams& s) {
  s.per_folder.assign(s.folders.size(), 1);
  std::uint8_t id = in.byte();
  if (id == kNumUnPackStream) {
    for (auto& n : s.per_folder) n = in.number();
    id = in.byte();
  }
  if (id == kSize) {
    for (auto n : s.per_folder) {
      // A folder of n entries stores n - 1 sizes; none of them is kept, and an n above left() + 1
      // is refused before they are read.
      if (n > in.left() + 1) return false;
      for (std::uint64_t i = 1; i < n; ++i) in.number();
    }
    id = in.byte();
  }
  while (in.ok() && id != kEnd) {
    if (id != kCRC) return false;
    std::uint64_t unknown = 0;
    for (std::size_t f = 0; f < s.folders.size(); ++f) {
      const std::uint64_t n = s.per_folder[f];
      // CRCs are listed only for entries not already covered by their folder's CRC, so a folder of
      // one entry with a defined CRC adds none. E.g. per_folder {1, 3} with folder 0's CRC defined
      // gives 3.
      if (n != 1 || !s.folders[f].crc_defined) unknown += n;
    }
    // Even as bits, the flags need unknown / 8 bytes, so a larger count cannot fit in what is
    // left.
    if (unknown > in.left() * 8 + 8) return false;
    in.digests(unknown);
    id = in.byte();
  }
  return in.ok();
}

bool read_streams_info(Cursor& in, Streams& s) {
  std::uint8_t id = in.byte();
  if (id == kPackInfo) {
    if (!read_pack_info(in, s)) return false;
    id = in.byte();
  }
  if (id == kUnPackInfo) {
    if (!read_unpack_info(in, s)) return false;
    id = in.byte();
  }
  if (id == kSubStreamsInfo) {
    if (!read_substreams_info(in, s)) return false;
    id = in.byte();
  } else {
    s.per_folder.assign(s.folders.size(), 1);
  }
  return in.ok() && id == kEnd;
}

// What a decoder of this coder holds in memory; unknown coders count as large.
std::uint64_t coder_window(const Coder& coder) {
  // For LZMA2 the first property byte p gives (2 | p & 1) << (p / 2 + 11): 18 gives 2 MiB and 19
  // gives 3 MiB, 40 gives 0xFFFFFFFF, and a byte above 40 or none counts as 64 MiB. LZMA or PPMd
  // with fewer than five property bytes falls through to the 64 MiB default.
  const auto* p = reinterpret_cast<const unsigned char*>(coder.properties.data());
  const std::size_t n = coder.properties.size();
  if (coder.id == std::string("\x21", 1)) {  // LZMA2
    if (n < 1 || p[0] > 40) return 64ull << 20;
    if (p[0] == 40) return 0xFFFFFFFFull;
    return static_cast<std::uint64_t>(2 | (p[0] & 1)) << (p[0] / 2 + 11);
  }
  // LZMA and PPMd: the dictionary or model size follows the first property byte.
  if (coder.id == std::string("\x03\x01\x01", 3) || coder.id == std::string("\x03\x04\x01", 3)) {
    if (n >= 5) return *core::ByteReader::le_at(coder.properties, 1, 4);
  }
  if (coder.id == std::string("\x04\x02\x02", 3)) return 8ull << 20;                 // BZip2
  if (coder.id.empty() || coder.id == std::string("\x00", 1)) return 0;              // copy
  if (coder.id.size() >= 3 && coder.id.compare(0, 2, "\x03\x03", 2) == 0) return 0;  // filters
  return 64ull << 20;
}

// The data of an LZMA-packed header.
std::optional<std::string> decode_header(int fd, std::uint64_t file_size, const Streams& s) {
  // Only one folder with a single LZMA coder and five property bytes is decoded; any other coder
  // chain yields nothing.
  if (s.folders.size() != 1 || s.pack_sizes.size() != 1) return std::nullopt;
  const Folder& folder = s.folders[0];
  if (folder.coders.size() != 1 || folder.coders[0].id != std::string("\x03\x01\x01", 3) ||
      folder.coders[0].properties.size() != 5) {
    return std::nullopt;
  }
  const std::uint64_t packed = s.pack_sizes[0];
  const std::uint64_t size = folder.size();
  // pack_position is checked alone first so that 32 + pack_position + packed cannot wrap, packed
  // being capped already.
  if (packed > kMaxHeaderBytes || size > kMaxDecodedHeaderBytes || s.pack_position > file_size ||
      32 + s.pack_position + packed > file_size) {
    return std::nullopt;
  }
  std::string input;
  if (!read_exact(fd, 32 + s.pack_position, packed, input)) return std::nullopt;

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  const auto& props = folder.coders[0].properties;
  if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t*>(props.data()),
                             props.size()) != LZMA_OK) {
    return std::nullopt;
  }
  // No match reaches further back than the output's start: a window of its size is enough.
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      options->dict_size, std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN)));
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret init = lzma_raw_decoder(&stream, filters);
  // lzma_properties_decode allocated the options; they are released right after the decoder is set
  // up, whether or not that succeeded.
  free(filters[0].options);
  if (init != LZMA_OK) return std::nullopt;
  std::string output(size, '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(input.data());
  stream.avail_in = input.size();
  stream.next_out = reinterpret_cast<uint8_t*>(output.data());
  stream.avail_out = output.size();
  lzma_ret r = LZMA_OK;
  // All input is already in memory, so each call passes LZMA_FINISH; the loop stops on a full
  // buffer, on an error or stream end, or on a call that neither takes input nor gives output.
  while (r == LZMA_OK && stream.avail_out > 0) {
    const std::size_t before = stream.avail_in + stream.avail_out;
    r = lzma_code(&stream, LZMA_FINISH);
    if (stream.avail_in + stream.avail_out == before) break;
  }
  const bool full = stream.avail_out == 0;
  lzma_end(&stream);
  if (!full || (r != LZMA_OK && r != LZMA_STREAM_END)) return std::nullopt;
  if (folder.crc_defined && core::crc32(output) != folder.crc) return std::nullopt;
  return output;
}

bool skip_archive_properties(Cursor& in) {
  for (;;) {
    const std::uint8_t type = in.byte();
    if (!in.ok()) return false;
    if (type == 0) return true;
    in.skip(in.number());
  }
}

std::optional<SevenZipLayout> read_header(Cursor& in) {
  std::uint8_t id = in.byte();
  if (id == kArchiveProperties) {
    if (!skip_archive_properties(in)) return std::nullopt;
    id = in.byte();
  }
  if (id == kAdditionalStreamsInfo) {
    Streams ignored;
    if (!read_streams_info(in, ignored)) return std::nullopt;
    id = in.byte();
  }
  Streams main;
  if (id == kMainStreamsInfo) {
    if (!read_streams_info(in, main)) return std::nullopt;
    id = in.byte();
  }
  std::vector<bool> empty;
  std::uint64_t files = 0;
  if (id == kFilesInfo) {
    files = in.count();
    for (;;) {
      const std::uint8_t type = in.byte();
      if (!in.ok()) return std::nullopt;
      if (type == kEnd) break;
      const std::uint64_t size = in.number();
      if (type == kEmptyStream) {
        // A cursor over just this property's bytes keeps the bit read from running into the next
        // property.
        Cursor bits(in.take(size));
        empty = bits.bits(files);
        if (!bits.ok()) return std::nullopt;
      } else {
        in.skip(size);
      }
    }
    id = in.byte();
  }
  if (!in.ok() || id != kEnd) return std::nullopt;
  if (empty.empty()) empty.assign(files, false);

  SevenZipLayout layout;
  std::uint64_t streams = 0;
  for (auto n : main.per_folder) streams += n;
  for (const auto& folder : main.folders) {
    layout.folder_size.push_back(folder.size());
    for (const auto& coder : folder.coders) {
      layout.largest_window = std::max(layout.largest_window, coder_window(coder));
    }
  }
  // Entries with data take the folders' streams in order.
  std::size_t folder = 0;
  std::uint64_t used = 0;
  std::uint64_t with_data = 0;
  for (std::uint64_t i = 0; i < files; ++i) {
    if (empty[i]) {
      layout.entry_folder.push_back(-1);
      continue;
    }
    // Folders whose entries are used up, or that hold none, are passed over. E.g. per_folder {2,
    // 1} and empty {F, T, F, F} give entry_folder {0, -1, 0, 1}: the fourth entry finds folder 0
    // full and moves on to folder 1.
    while (folder < main.per_folder.size() && used == main.per_folder[folder]) {
      ++folder;
      used = 0;
    }
    if (folder >= main.per_folder.size()) return std::nullopt;
    layout.entry_folder.push_back(static_cast<std::int64_t>(folder));
    ++used;
    ++with_data;
  }
  if (with_data != streams) return std::nullopt;
  return layout;
}

struct NextHeader {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// Where the signature header says the header lies; nothing unless it is inside the file.
std::optional<NextHeader> next_header(std::string_view start, std::uint64_t file_size) {
  if (start.size() < 32 || file_size < 32) return std::nullopt;
  if (core::file_kind(start) != core::FileKind::SevenZip) return std::nullopt;
  //   0 signature | 6 version (2 bytes) | 8 CRC of bytes 12..32 u32
  //   | 12 header offset past byte 32 u64 | 20 header size u64 | 28 header CRC u32
  core::ByteReader in(start, 8);
  const std::uint32_t start_crc = *in.u32_le();
  // The start CRC covers bytes 12 to 32: the offset, the size and the header CRC.
  if (core::crc32(start.substr(12, 20)) != start_crc) return std::nullopt;
  NextHeader next;
  next.offset = *in.u64_le();
  next.size = *in.u64_le();
  next.crc = *in.u32_le();
  // An empty or oversized header is refused, and offset is checked alone so that 32 + offset +
  // size cannot wrap.
  if (next.size == 0 || next.size > kMaxHeaderBytes || next.offset > file_size ||
      32 + next.offset + next.size > file_size) {
    return std::nullopt;
  }
  return next;
}

}  // namespace

// The size of bytes is passed as the file size. For an encoded header the answer is where its
// packed data starts, which must not lie past the header: offset 1000 and pack_position 900 give
// 932.
std::uint64_t seven_zip_tail_start(std::string_view bytes) {
  const auto next = next_header(bytes.substr(0, 32), bytes.size());
  if (!next) return bytes.size();
  const std::uint64_t header_at = 32 + next->offset;
  const std::string_view header = bytes.substr(header_at, next->size);
  if (core::crc32(header) != next->crc) return bytes.size();
  Cursor in(header);
  if (in.byte() != kEncodedHeader) return header_at;
  Streams packed;
  if (!read_streams_info(in, packed) || packed.pack_position > header_at - 32) return bytes.size();
  return 32 + packed.pack_position;
}

std::optional<SevenZipLayout> read_7z_layout(const std::filesystem::path& path) {
  const core::FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  std::string start;
  if (file_size < 32 || !read_exact(file.get(), 0, 32, start)) return std::nullopt;
  const auto next = next_header(start, file_size);
  if (!next) return std::nullopt;
  std::string header;
  if (!read_exact(file.get(), 32 + next->offset, next->size, header)) return std::nullopt;
  if (core::crc32(header) != next->crc) return std::nullopt;

  // Each pass unwraps one encoded header and checks the result; a plain header is accepted after
  // at most three layers, and deeper nesting yields nothing.
  for (int depth = 0; depth < 4; ++depth) {
    Cursor in(header);
    const std::uint8_t id = in.byte();
    if (id == kHeader) return read_header(in);
    if (id != kEncodedHeader) return std::nullopt;
    Streams packed;
    if (!read_streams_info(in, packed)) return std::nullopt;
    auto decoded = decode_header(file.get(), file_size, packed);
    if (!decoded) return std::nullopt;
    header = std::move(*decoded);
  }
  return std::nullopt;
}

}  // namespace tarravel::archive
