/*
 * Builds archives and runs programs for tests. It decodes base64 data URLs and writes zip files
 * through libzip or byte by byte. It writes 7z files through libarchive and can repack their
 * header with LZMA. It assembles stored RAR4 and RAR5 archives by hand. Every archive builder
 * answers the whole archive as a string, and the builders that need a real file write it in a
 * TempDir and read it back before that folder goes. The hand-built formats share the little-endian
 * and CRC-32 helpers. ScopedPath and write_fake_program let a test put scripts on PATH that log
 * how they were called.
 */
#include "support/test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <lzma.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tarravel::testing {

// Needs the exact "data:<mime>;base64," prefix, otherwise it answers nullopt. Each character adds
// six bits, and a byte comes out whenever eight bits are waiting. For example, "TWE=": T (19) and
// W (22) make 12 bits, which gives 'M' with 4 bits left; E (4) brings that to 10 bits, which gives
// 'a'; then '=' stops, so the answer is "Ma".
std::optional<std::string> data_url_payload(std::string_view url, std::string_view mime) {
  std::string prefix = "data:" + std::string(mime) + ";base64,";
  if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
  url.remove_prefix(prefix.size());
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : url) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    // Padding ends decoding, so anything after it is ignored and the leftover bits, fewer than
    // eight, are dropped.
    if (c == '=') break;
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

std::string make_zip(const std::vector<ZipItem>& items) {
  TempDir dir;
  const fs::path path = dir / "out.zip";
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& item : items) {
    // Ownership stays with the caller (freep 0): libzip reads the items' buffers only when
    // zip_close writes the archive, and the items outlive that call.
    zip_source_t* source = zip_source_buffer(zip, item.data.data(), item.data.size(), 0);
    zip_int64_t index = zip_file_add(zip, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(zip, at, item.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (item.encrypt) zip_file_set_encryption(zip, at, ZIP_EM_AES_256, "secret");
  }
  // The archive exists on disk only after zip_close; it is read back before the TempDir is
  // removed.
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
}

std::string zip_folder(const fs::path& folder, const std::string& prefix) {
  std::vector<ZipItem> items;
  // list_files answers paths in sorted order, so the entries keep a stable order, each prefixed
  // with `prefix`.
  for (const auto& name : list_files(folder)) {
    items.push_back({prefix + name, read_file(folder / name)});
  }
  return make_zip(items);
}

std::string make_zip_of_empty_files(const std::string& prefix, std::size_t count) {
  // Stored, no data, CRC 0: local header "PK\3\4" + 26 bytes + name; directory entry
  // "PK\1\2" + 42 bytes + name; end record "PK\5\6" + 18 bytes.
  std::string locals, directory;
  // This is the run of fields that the local header and the directory entry share, 26 bytes from
  // "version needed" through "extra length"; the directory entry puts "version made by" in front
  // of it.
  auto fields = [](std::string& out, std::size_t name_size) {
    put_le(out, 20, 2);  // version needed
    put_le(out, 0, 2);   // flags
    put_le(out, 0, 2);   // method: stored
    put_le(out, 0, 4);   // time, date
    put_le(out, 0, 4);   // CRC
    put_le(out, 0, 4);   // packed size
    put_le(out, 0, 4);   // size
    put_le(out, name_size, 2);
    put_le(out, 0, 2);  // extra length
  };
  for (std::size_t n = 0; n < count; ++n) {
    const std::string name = prefix + std::to_string(n);
    // The offset is taken before this entry's local header is appended. With prefix "f", entry
    // "f0" takes 4 + 26 + 2 = 32 bytes, so entry "f1" records offset 32.
    const std::size_t offset = locals.size();
    locals += "PK\x03\x04";
    fields(locals, name.size());
    locals += name;
    directory += "PK\x01\x02";
    put_le(directory, 20, 2);  // version made by
    fields(directory, name.size());
    put_le(directory, 0, 2);  // comment length
    put_le(directory, 0, 4);  // disk, internal attributes
    put_le(directory, 0, 4);  // external attributes
    put_le(directory, offset, 4);
    directory += name;
  }
  std::string out = locals + directory;
  // Past 65535 entries the count lives in a zip64 end record, named by a locator.
  const bool zip64 = count > 0xFFFE;
  if (zip64) {
    // The zip64 record's own offset is kept so that the locator written right after it can point
    // to it; the classic end record still comes last.
    const std::size_t record_at = out.size();
    out += "PK\x06\x06";
    put_le(out, 44, 8);  // size of the rest
    put_le(out, 45, 2);  // version made by
    put_le(out, 45, 2);  // version needed
    put_le(out, 0, 8);   // disk numbers
    put_le(out, count, 8);
    put_le(out, count, 8);
    put_le(out, directory.size(), 8);
    // The central directory starts right after the local headers, so its offset equals their total
    // size.
    put_le(out, locals.size(), 8);
    out += "PK\x06\x07";
    put_le(out, 0, 4);
    put_le(out, record_at, 8);
    put_le(out, 1, 4);  // disks
  }
  out += "PK\x05\x06";
  put_le(out, 0, 4);  // disk numbers
  // In zip64 mode both 16-bit counts are 0xFFFF, which sends readers to the zip64 record for the
  // real count.
  put_le(out, zip64 ? 0xFFFF : count, 2);
  put_le(out, zip64 ? 0xFFFF : count, 2);
  put_le(out, directory.size(), 4);
  put_le(out, locals.size(), 4);
  put_le(out, 0, 2);
  return out;
}

std::string make_7z(const std::vector<ArchiveItem>& items, const std::string& compression) {
  TempDir dir;
  const fs::path path = dir / "out.7z";
  // The writer turns names into UTF-16 through the thread's character set.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // uselocale changes only the calling thread; the previous locale comes back after the writer is
  // freed.
  locale_t previous = uselocale(utf8);
  archive* writer = archive_write_new();
  archive_write_set_format_7zip(writer);
  // The compression string goes to libarchive's 7zip format option unchanged.
  archive_write_set_format_option(writer, "7zip", "compression", compression.c_str());
  if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer));
  }
  for (const auto& item : items) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, item.name.c_str());
    archive_entry_set_filetype(entry, item.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, item.directory ? 0755 : 0644);
    // Directories carry size 0 and no data; files carry exactly their bytes.
    archive_entry_set_size(entry, item.directory ? 0 : static_cast<la_int64_t>(item.data.size()));
    archive_write_header(writer, entry);
    if (!item.directory) archive_write_data(writer, item.data.data(), item.data.size());
    archive_entry_free(entry);
  }
  // The 7z header is written when the archive is closed, so the file is read back only after this.
  archive_write_close(writer);
  archive_write_free(writer);
  uselocale(previous);
  freelocale(utf8);
  return read_file(path);
}

namespace {

// This is zlib's CRC-32 of the bytes, started from 0.
std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// 7z's variable-length number: as many leading one bits in the first byte as bytes follow.
std::string seven_zip_number(std::uint64_t value) {
  // This finds the fewest extra bytes for which the value fits in 7 × (extra + 1) bits. The first
  // byte holds `extra` leading ones and the value's high bits, and the low bytes follow in
  // little-endian order. For example, 300 needs one extra byte, so the first byte is 0x80 | 1 =
  // 0x81, followed by 0x2C.
  for (int extra = 0; extra < 8; ++extra) {
    if (value < (std::uint64_t{1} << (7 * (extra + 1)))) {
      std::string out(1, static_cast<char>((0xFF00 >> extra & 0xFF) | value >> (8 * extra)));
      for (int i = 0; i < extra; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
      return out;
    }
  }
  // Values of 2^56 and more take a 0xFF byte and the full eight bytes.
  std::string out(1, '\xFF');
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  return out;
}

std::string little_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  return out;
}

}  // namespace

std::string pack_7z_header(const std::string& archive) {
  // Reads eight little-endian bytes, starting from the most significant one.
  auto u64_at = [&](std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(archive[at + i]);
    return value;
  };
  // The next-header offset (byte 12) and its size (byte 20) both count from the end of the 32-byte
  // start header.
  const std::uint64_t offset = u64_at(12);
  const std::string header = archive.substr(32 + offset, u64_at(20));
  if (header.empty() || header[0] != '\x01') return archive;  // packed already
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t properties[5];
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_properties_encode(&filters[0], properties) != LZMA_OK ||
      lzma_raw_encoder(&stream, filters) != LZMA_OK) {
    throw std::runtime_error("no LZMA encoder");
  }
  // The buffer leaves generous room so that a header that does not shrink still fits in one
  // lzma_code pass.
  std::string packed(header.size() + header.size() / 2 + 4096, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(header.data());
  stream.avail_in = header.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(packed.data());
  stream.avail_out = packed.size();
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) r = lzma_code(&stream, LZMA_FINISH);
  packed.resize(stream.total_out);
  lzma_end(&stream);
  // Any ending other than stream end, such as running out of output room, throws.
  if (r != LZMA_STREAM_END) throw std::runtime_error("LZMA encoding failed");
  // The packed header follows the entry data; the encoded header says where it lies: pack
  // info, one folder of one LZMA coder with its properties, its unpacked size and CRC.
  const std::string encoded = std::string("\x17\x06", 2) + seven_zip_number(offset) +
                              seven_zip_number(1) + "\x09" + seven_zip_number(packed.size()) +
                              std::string("\x00\x07\x0B", 3) + seven_zip_number(1) +
                              std::string("\x00\x01\x23\x03\x01\x01\x05", 7) +
                              std::string(reinterpret_cast<const char*>(properties), 5) + "\x0C" +
                              seven_zip_number(header.size()) + "\x0A\x01" +
                              little_endian(crc32_of(header), 4) + std::string("\x00\x00", 2);
  // The entry data is kept and the plain header is replaced by its packed form, which therefore
  // starts at the old header's offset; that is why `offset` is the pack position in the encoded
  // header.
  const std::string body = archive.substr(32, offset) + packed;
  // The new start header points past the body to the encoded header and carries that header's size
  // and CRC; its own CRC comes right before it.
  const std::string start = little_endian(body.size(), 8) + little_endian(encoded.size(), 8) +
                            little_endian(crc32_of(encoded), 4);
  // The first 8 bytes of the original archive are kept as they are.
  return archive.substr(0, 8) + little_endian(crc32_of(start), 4) + start + body + encoded;
}

namespace {
// Seven bits go in each byte, lowest first, and the high bit marks that more bytes follow. For
// example, 300 becomes AC 02, and 0 becomes one zero byte.
void put_vint(std::string& out, std::uint64_t v) {
  do {
    std::uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (v != 0);
}

// RAR4 block: CRC16 (low half of CRC32 from the type byte on), type, flags, size, body.
std::string rar4_block(std::uint8_t type, std::uint16_t flags, const std::string& body) {
  std::string header;
  header.push_back(static_cast<char>(type));
  put_le(header, flags, 2);
  // The size counts the CRC (2 bytes), the type, flags and size fields (3 bytes written plus 2)
  // and the body. The main block's 6-byte body gives 2 + 3 + 2 + 6 = 13.
  put_le(header, static_cast<std::uint32_t>(2 + header.size() + 2 + body.size()), 2);
  header += body;
  std::string out;
  // The CRC is computed after the size is in place, so it covers the size as well.
  put_le(out, crc32_of(header) & 0xFFFF, 2);
  return out + header;
}

// RAR5 header: CRC32 of (size vint + data), size vint, data.
std::string rar5_header(const std::string& data) {
  std::string size;
  put_vint(size, data.size());
  std::string out;
  put_le(out, crc32_of(size + data), 4);
  return out + size + data;
}

}  // namespace

std::string make_rar4(const std::vector<ArchiveItem>& items, bool solid) {
  // Each entry is a file block with method store, followed directly by its raw bytes; the main
  // block has the solid flag only when `solid` is set, and an end block closes the archive.
  std::string out("Rar!\x1A\x07\x00", 7);
  std::string main;
  put_le(main, 0, 2);
  put_le(main, 0, 4);
  out += rar4_block(0x73, solid ? 0x0008 : 0x0000, main);
  bool first = true;
  for (const auto& item : items) {
    std::string body;
    // Binding the temporary to a const reference keeps it alive; directories carry no data, so
    // their sizes are 0 and their CRC is that of an empty string.
    const std::string& data = item.directory ? std::string() : item.data;
    put_le(body, static_cast<std::uint32_t>(data.size()), 4);  // packed size
    put_le(body, static_cast<std::uint32_t>(data.size()), 4);  // unpacked size
    body.push_back(3);                                         // host: Unix
    put_le(body, crc32_of(data), 4);
    put_le(body, 0x5A210000, 4);  // DOS time
    body.push_back(29);           // version needed
    body.push_back(0x30);         // method: store
    put_le(body, static_cast<std::uint32_t>(item.name.size()), 2);
    put_le(body, item.directory ? 040755 : 0100644, 4);
    body += item.name;
    std::uint16_t flags = 0x8000;
    if (item.directory) flags |= 0x00E0;
    // Entries after the first one of a solid archive carry 0x0010; the first entry never does.
    if (solid && !first) flags |= 0x0010;
    out += rar4_block(0x74, flags, body);
    out += data;
    first = false;
  }
  // The end block has an empty body, so its size field is 7.
  out += rar4_block(0x7B, 0x4000, "");
  return out;
}

std::string make_rar5(const std::vector<ArchiveItem>& items, bool solid) {
  std::string out("Rar!\x1A\x07\x01\x00", 8);
  std::string main;
  put_vint(main, 1);                   // type: main
  put_vint(main, 0);                   // header flags
  put_vint(main, solid ? 0x0004 : 0);  // archive flags
  out += rar5_header(main);
  bool first = true;
  for (const auto& item : items) {
    // Directories carry no data; files follow their header unchanged, since method 0 stores them.
    const std::string data = item.directory ? std::string() : item.data;
    std::string file;
    put_vint(file, 2);     // type: file
    put_vint(file, 0x02);  // header flags: data area present
    put_vint(file, data.size());
    put_vint(file, item.directory ? 0x01 : 0x04);  // file flags: directory / CRC32 present
    put_vint(file, data.size());
    put_vint(file, item.directory ? 040755 : 0100644);
    // Only files write a CRC, which matches the file flag chosen just above.
    if (!item.directory) put_le(file, crc32_of(data), 4);
    std::uint64_t compression = 0;  // version 0, method 0 (store), smallest dictionary
    // In a solid archive every entry after the first sets 0x40 in its compression field.
    if (solid && !first) compression |= 0x40;
    put_vint(file, compression);
    put_vint(file, 1);  // host: Unix
    put_vint(file, item.name.size());
    file += item.name;
    out += rar5_header(file);
    out += data;
    first = false;
  }
  std::string end;
  // The end header has type 5, with no header flags and no end flags.
  put_vint(end, 5);
  put_vint(end, 0);
  put_vint(end, 0);
  out += rar5_header(end);
  return out;
}

// argv[0] must be a path, because posix_spawn does not search PATH. Standard output goes to
// /dev/null, while standard input, standard error and the environment are inherited. The answer is
// the exit status, or -1 when the spawn fails or the child did not exit normally.
int run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string run_command(const std::string& command) {
  std::string out;
  // The command runs through the shell and only its standard output is collected; the exit status
  // is discarded, and a failed popen answers empty.
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

std::string python_zip_listing(const fs::path& archive) {
  // For each entry the script prints one line with the name, date, mode bits, method, the UTF-8
  // name flag, creator system, the central extra length and the local extra length (read from
  // local header bytes 28–30). Nested .zip entries are listed under the prefix "outer.zip!".
  static const char* kScript = R"PY(
import io, struct, sys, zipfile
def dump(data, prefix):
    z = zipfile.ZipFile(io.BytesIO(data))
    for i in z.infolist():
        local_extra = struct.unpack('<H', data[i.header_offset + 28:i.header_offset + 30])[0]
        body = z.read(i)
        print('%s%s|%s|%o|%d|%d|%d|%d|%d' % (prefix, i.filename,
              '-'.join(str(x) for x in i.date_time), i.external_attr >> 16, i.compress_type,
              1 if i.flag_bits & 0x800 else 0, i.create_system, len(i.extra), local_extra))
        if i.filename.endswith('.zip'):
            dump(body, prefix + i.filename + '!')
dump(open(sys.argv[1], 'rb').read(), '')
)PY";
  TempDir dir;
  write_file(dir / "dump.py", kScript);
  // Because of 2>&1, a Python error comes back as the answer text.
  return run_command("python3 '" + (dir / "dump.py").string() + "' '" + archive.string() +
                     "' 2>&1");
}

std::optional<fs::path> seven_zip_program() {
  // The first of these fixed paths that is executable wins.
  for (const char* candidate : {"/usr/bin/7zz", "/usr/bin/7z", "/usr/bin/7za"}) {
    if (access(candidate, X_OK) == 0) return fs::path(candidate);
  }
  return std::nullopt;
}

int seven_zip_add(const fs::path& program, const fs::path& archive, const fs::path& input,
                  const std::vector<std::string>& switches) {
  std::vector<std::string> command = {program.string(), "a", "-t7z", "-bd"};
  command.insert(command.end(), switches.begin(), switches.end());
  command.push_back(archive.string());
  command.push_back((input / ".").string());
  return run(command);
}

std::string seven_zip_listing(const fs::path& program, const fs::path& archive,
                              const fs::path& scratch) {
  // The program, archive and scratch paths reach the shell as $0, $1 and $2, so the shell can send
  // the listing to the scratch file even though run() discards standard output.
  if (run({"/bin/sh", "-c", "\"$0\" l -slt \"$1\" > \"$2\"", program.string(), archive.string(),
           scratch.string()}) != 0) {
    return {};
  }
  return read_file(scratch);
}

std::string noise(std::size_t size, unsigned seed) {
  // Fills the string eight bytes at a time from a splitmix64 state, and the last word is cut
  // short. For example, size 10 gives one full word plus 2 bytes. The same seed and size give the
  // same bytes.
  std::string out(size, '\0');
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(out.data() + i, &z, std::min<std::size_t>(8, size - i));
  }
  return out;
}

ScopedPath::ScopedPath(const std::string& value) {
  // The old value is kept only when PATH was set, so the destructor unsets PATH when it had none.
  if (const char* old = std::getenv("PATH")) old_ = old;
  setenv("PATH", value.c_str(), 1);
}

ScopedPath::~ScopedPath() {
  if (old_) {
    setenv("PATH", old_->c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}

void write_fake_program(const fs::path& folder, const std::string& name, const fs::path& log,
                        int status, bool writes) {
  const fs::path path = folder / name;
  std::string output;
  // On success the script looks for a destination among its arguments: the value after -C or -o, a
  // glued -o<dir>, or any argument ending in '/'; the last match wins. It then writes its PID to
  // "<dest>/<name>.out".
  if (status == 0 && writes) {
    output =
        "dest=; prev=\n"
        "for a in \"$@\"; do\n"
        "  case \"$prev\" in -C|-o) dest=\"$a\";; esac\n"
        "  case \"$a\" in -o?*) dest=\"${a#-o}\";; */) dest=\"$a\";; esac\n"
        "  prev=\"$a\"\n"
        "done\n"
        "[ -n \"$dest\" ] && echo \"$$\" > \"$dest/" +
        name + ".out\"\n";
  }
  // Each call appends its arguments to the log one per line, then a "--" line that separates
  // calls, and exits with `status`.
  write_file(path, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + log.string() +
                       "'; done\necho -- >> '" + log.string() + "'\n" + output + "exit " +
                       std::to_string(status) + "\n");
  // The script gets read, write and execute rights for the owner only, which makes it runnable.
  fs::permissions(path, fs::perms::owner_all);
}

}  // namespace tarravel::testing
