/*
 * Builds byte images of SNG and STFS containers for tests. build_sng lays out a header, metadata,
 * a file index and masked data. write_sparse_sng patches hole entries to point past the end and
 * grows the file with resize_file, so large entries cost no written bytes. build_stfs places a
 * file table, data blocks and level-0 hash tables at offsets from stfs_test_block_offset, and
 * write_sparse_stfs patches holes the same way. build_plain_stfs writes a one-table image with no
 * hashes.
 */
#include "support/builders.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace tarravel::testing {

namespace fs = std::filesystem;

// Appends the low byte first; put_le(out, 0x1234, 2) appends 0x34 then 0x12, and bits beyond width
// are dropped.
void put_le(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads width bytes little-endian starting at at; the caller keeps at + width inside bytes.
std::uint64_t get_le(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i)
    v |= std::uint64_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  return v;
}

namespace {

void set_le(std::string& out, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Overwrites in place, high byte first; set_be(out, at, 0x0102, 2) writes 0x01 then 0x02. The
// range must already exist in out.
void set_be(std::string& out, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i)
    out[at + i] = static_cast<char>((v >> (8 * (width - 1 - i))) & 0xFF);
}

// Strips only spaces, tabs, CR and LF from both ends.
std::string trim(std::string s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && ws(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

// The layout is: "SNGPKG", a 4-byte version 1 and the 16-byte mask. Then come the metadata length,
// pair count and pairs, followed by the index length, file count and entries (name length byte,
// name, size, offset). Last are the data length and the masked data.
std::string build_sng(const SngSpec& spec) {
  std::string meta;
  for (const auto& [key, value] : spec.metadata) {
    put_le(meta, key.size(), 4);
    meta += key;
    put_le(meta, value.size(), 4);
    meta += value;
  }
  std::string out = "SNGPKG";
  put_le(out, 1, 4);
  out.append(reinterpret_cast<const char*>(spec.mask.data()), 16);
  // The length includes the 8-byte pair count that follows it.
  put_le(out, meta.size() + 8, 8);
  put_le(out, spec.metadata.size(), 8);
  out += meta;

  std::size_t index_size = 8;
  // Each entry is 1 length byte, the name, an 8-byte size and an 8-byte offset.
  for (const auto& f : spec.files) index_size += 1 + f.name.size() + 16;
  put_le(out, index_size, 8);
  put_le(out, spec.files.size(), 8);
  // The first data byte follows the entries and the data length field. With no metadata and one
  // 3-byte file "a": the header is 42 bytes and index_size is 26, so out.size() is 58 here and the
  // offset is 58 + 18 + 8 = 84.
  std::uint64_t offset = out.size() + (index_size - 8) + 8;  // entries, then the data length
  for (const auto& f : spec.files) {
    out += static_cast<char>(f.name.size());
    out += f.name;
    put_le(out, f.data.size(), 8);
    put_le(out, offset, 8);
    offset += f.data.size();
  }
  std::uint64_t data_size = 0;
  for (const auto& f : spec.files) data_size += f.data.size();
  put_le(out, data_size, 8);
  for (const auto& f : spec.files) {
    for (std::size_t i = 0; i < f.data.size(); ++i) {
      // Each byte is XORed with its position within its own file (low byte) and with mask[position
      // % 16]; byte 17 of a file, for example, uses 17 and mask[1].
      out +=
          static_cast<char>(static_cast<std::uint8_t>(f.data[i]) ^ (i & 0xFF) ^ spec.mask[i & 15]);
    }
  }
  return out;
}

void write_sparse_sng(const fs::path& path, SngSpec spec,
                      const std::vector<std::pair<std::string, std::uint64_t>>& holes) {
  std::uint64_t data = 0;
  for (const auto& f : spec.files) data += f.data.size();
  // Holes are added with empty data so build_sng reserves their index entries; their sizes and
  // offsets are patched below.
  for (const auto& [name, size] : holes) spec.files.push_back({name, ""});
  auto bytes = build_sng(spec);
  // The index ends with the holes' entries, just before the data length field.
  const std::size_t data_length_at = bytes.size() - data - 8;
  std::size_t entry_end = data_length_at;
  std::vector<std::size_t> size_at(holes.size());
  // Walks back from the end of the index. Each hole's size field sits 16 bytes before its entry's
  // end, and each entry spans 1 + name + 16 bytes.
  for (std::size_t k = holes.size(); k-- > 0;) {
    size_at[k] = entry_end - 16;
    entry_end -= 1 + holes[k].first.size() + 16;
  }
  // Holes lie back to back after the written bytes. For a 100-byte image with holes of 10 and 20,
  // the offsets are 100 and 110 and the file grows to 130.
  std::uint64_t offset = bytes.size(), hole_bytes = 0;
  auto patch = [&](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
  };
  for (std::size_t k = 0; k < holes.size(); ++k) {
    patch(size_at[k], holes[k].second);
    patch(size_at[k] + 8, offset);
    offset += holes[k].second;
    hole_bytes += holes[k].second;
  }
  patch(data_length_at, data + hole_bytes);
  write_file(path, bytes);
  // resize_file extends the file with zero bytes up to the last hole's end.
  fs::resize_file(path, offset);
}

std::string build_sng(const std::vector<std::pair<std::string, std::string>>& metadata,
                      const std::vector<SngFile>& files, std::array<std::uint8_t, 16> mask) {
  return build_sng(SngSpec{metadata, files, mask});
}

std::string make_sng(const std::vector<std::pair<std::string, std::string>>& metadata,
                     const std::vector<std::pair<std::string, std::string>>& files) {
  SngSpec spec{metadata, {}, {}};
  // A fixed mask 0x03, 0x14, 0x25, and so on, stepping by 0x11.
  for (int i = 0; i < 16; ++i) spec.mask[i] = static_cast<std::uint8_t>(0x11 * i + 3);
  for (const auto& [name, data] : files) spec.files.push_back({name, data});
  return build_sng(spec);
}

// song.ini becomes metadata pairs, skipping blank, "[", ";" and "#" lines and lines without "=".
// Every other regular file becomes an entry in sorted path order; subfolders are ignored.
SngSpec sng_spec_from_folder(const fs::path& folder) {
  SngSpec spec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto name = file.filename().string();
    if (name == "song.ini") {
      std::istringstream lines(read_file(file));
      std::string line;
      while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '[' || line[0] == ';' || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        spec.metadata.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
      }
      continue;
    }
    spec.files.push_back({name, read_file(file)});
  }
  return spec;
}

// Maps data block b to its byte offset: 0xC000 plus 4096 per block, plus adj blocks for the hash
// tables laid between data. adj grows by one per 170 blocks, per 28900 and per 4913000, and is
// doubled when shift is 1. With shift 0, block 0 is at 0xC000, block 169 at 0xC000 + 4096*169, and
// block 170 at 0xC000 + 4096*172.
std::uint64_t stfs_test_block_offset(std::uint64_t b, unsigned shift) {
  std::uint64_t adj = 0;
  if (b >= 4913000) {
    adj = (b / 170 + b / 28900 + b / 4913000 + 3) << shift;
  } else if (b >= 28900) {
    adj = (b / 170 + b / 28900 + 2) << shift;
  } else if (b >= 170) {
    adj = (b / 170 + 1) << shift;
  }
  return 0xC000 + 4096 * (b + adj);
}

std::string build_stfs(const StfsSpec& spec) {
  if (spec.magic.size() != 4) throw std::invalid_argument("magic must be four bytes");
  // shift is 0 only when header_size rounded up to 4 KiB is 0xB000. For example, 0xAD0E gives
  // 0xB000 and shift 0, while 0x971A gives 0xA000 and shift 1.
  unsigned shift = ((spec.header_size + 0xFFFu) & 0xF000u) == 0xB000u ? 0 : 1;

  struct Entry {
    std::string name;
    bool folder = false;
    std::uint16_t parent = 0xFFFF;
    const std::string* data = nullptr;
    std::uint32_t first = 0, count = 0;
  };
  std::vector<Entry> entries;
  std::map<std::string, std::uint16_t> folders;
  // Each "/" prefix makes one folder entry the first time it is seen. "songs/a/x.mid" creates
  // "songs" (parent 0xFFFF), then "a" under it, then x.mid under "a", so a parent always has a
  // lower index.
  for (const auto& file : spec.files) {
    std::uint16_t parent = 0xFFFF;
    std::string prefix;
    std::size_t start = 0;
    for (auto slash = file.path.find('/'); slash != std::string::npos;
         slash = file.path.find('/', start)) {
      prefix = file.path.substr(0, slash);
      auto it = folders.find(prefix);
      if (it == folders.end()) {
        Entry folder;
        folder.name = file.path.substr(start, slash - start);
        folder.folder = true;
        folder.parent = parent;
        it = folders.emplace(prefix, static_cast<std::uint16_t>(entries.size())).first;
        entries.push_back(folder);
      }
      parent = it->second;
      start = slash + 1;
    }
    Entry e;
    e.name = file.path.substr(start);
    e.parent = parent;
    e.data = &file.data;
    entries.push_back(e);
  }

  // A table block holds 64 entries of 64 bytes each, and at least one block is used even with no
  // files.
  std::uint32_t table_blocks = static_cast<std::uint32_t>((entries.size() + 63) / 64);
  if (table_blocks == 0) table_blocks = 1;
  // Data blocks follow the table directly, each file's blocks consecutive and in entry order.
  std::uint32_t next = spec.first_table_block + table_blocks;
  for (auto& e : entries) {
    if (e.folder) continue;
    e.first = next;
    e.count = static_cast<std::uint32_t>((e.data->size() + 4095) / 4096);
    next += e.count;
  }
  // The count runs from block 0, so blocks below first_table_block are included.
  std::uint32_t total_blocks = next;

  std::string out(stfs_test_block_offset(total_blocks - 1, shift) + 4096, '\0');
  std::copy(spec.magic.begin(), spec.magic.end(), out.begin());
  // Header fields: the header size big-endian at 0x340, the table block count as 2 bytes
  // little-endian at 0x37C, and the first table block as 3 bytes at 0x37E.
  set_be(out, 0x340, spec.header_size, 4);
  set_le(out, 0x37C, table_blocks, 2);
  set_le(out, 0x37E, spec.first_table_block, 3);

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    auto block = spec.first_table_block + static_cast<std::uint32_t>(i / 64);
    auto at = stfs_test_block_offset(block, shift) + (i % 64) * 64;
    // Names are cut to 40 bytes.
    std::copy(e.name.begin(), e.name.begin() + std::min<std::size_t>(e.name.size(), 40),
              out.begin() + at);
    auto len = static_cast<std::uint8_t>(std::min<std::size_t>(e.name.size(), 40));
    // The low bits hold the name length; 0x80 marks a folder and 0x40 a file.
    out[at + 0x28] = static_cast<char>(len | (e.folder ? 0x80 : 0x40));
    // The block count is written both at 0x29 and at 0x2C. Then come the first block at 0x2F, the
    // parent big-endian at 0x32 and the size big-endian at 0x34, which is 0 for folders.
    set_le(out, at + 0x29, e.count, 3);
    set_le(out, at + 0x2C, e.count, 3);
    set_le(out, at + 0x2F, e.first, 3);
    set_be(out, at + 0x32, e.parent, 2);
    set_be(out, at + 0x34, e.data ? e.data->size() : 0, 4);
  }
  for (const auto& e : entries) {
    if (e.folder) continue;
    for (std::uint32_t k = 0; k < e.count; ++k) {
      auto at = stfs_test_block_offset(e.first + k, shift);
      auto chunk = std::string_view(*e.data).substr(std::size_t{k} * 4096, 4096);
      std::copy(chunk.begin(), chunk.end(), out.begin() + at);
    }
  }

  // Level-0 hash tables: one per group of 170 data blocks, in the gap just before the group.
  // Each record is the block's SHA-1, a status byte and the next block of its chain (BE, 24 bits;
  // 0xFFFFFF ends a chain).
  std::vector<std::uint32_t> next_of(total_blocks, 0xFFFFFF);
  // Table blocks chain to one another; the last keeps 0xFFFFFF.
  for (std::uint32_t b = spec.first_table_block; b + 1 < spec.first_table_block + table_blocks;
       ++b) {
    next_of[b] = b + 1;
  }
  for (const auto& e : entries) {
    // Each file's blocks chain in order and its last block keeps 0xFFFFFF, as do blocks below
    // first_table_block.
    for (std::uint32_t k = 0; k + 1 < e.count; ++k) next_of[e.first + k] = e.first + k + 1;
  }
  for (std::uint32_t group = 0; group * 170 < total_blocks; ++group) {
    // A group's table is the 4096 bytes just before its first data block. With shift 0, group 0's
    // table is at 0xB000 and group 1's at 0xC000 + 4096*171.
    auto table = stfs_test_block_offset(group * 170, shift) - 4096;
    for (std::uint32_t k = 0; k < 170 && group * 170 + k < total_blocks; ++k) {
      auto b = group * 170 + k;
      auto data = stfs_test_block_offset(b, shift);
      auto rec = table + k * 24;
      // Hashes run after all data is copied, because each record covers a block's final 4096
      // bytes.
      SHA1(reinterpret_cast<const unsigned char*>(out.data() + data), 4096,
           reinterpret_cast<unsigned char*>(out.data() + rec));
      out[rec + 20] = static_cast<char>(0x80);
      set_be(out, rec + 21, next_of[b], 3);
    }
  }
  return out;
}

void write_sparse_stfs(const fs::path& path, StfsSpec spec,
                       const std::vector<std::pair<std::string, std::uint32_t>>& holes) {
  // Empty files hold the holes' table entries; the blocks after the last written one are theirs.
  for (const auto& [file, size] : holes) spec.files.push_back({file, ""});
  auto out = build_stfs(spec);
  // This must match build_stfs's rule, or the block offsets below would differ from the ones it
  // used.
  const unsigned shift = ((spec.header_size + 0xFFFu) & 0xF000u) == 0xB000u ? 0 : 1;
  // Reads back the table block count build_stfs stored little-endian at 0x37C.
  const auto table_blocks = static_cast<std::uint32_t>(
      static_cast<std::uint8_t>(out[0x37C]) | (static_cast<std::uint8_t>(out[0x37D]) << 8));
  std::uint64_t next = 0;
  while (stfs_test_block_offset(next, shift) + 4096 <= out.size()) ++next;
  for (const auto& [file, size] : holes) {
    const auto name = file.substr(file.rfind('/') + 1);
    const std::uint32_t count = (size + 4095) / 4096;
    bool found = false;
    for (std::uint32_t t = 0; t < table_blocks && !found; ++t) {
      const auto block = stfs_test_block_offset(spec.first_table_block + t, shift);
      for (std::size_t k = 0; k < 64 && !found; ++k) {
        const auto at = block + k * 64;
        // Matches on the low 6 bits of the flag byte and the final path component. The first
        // matching entry is patched, even one in another folder.
        if ((out[at + 0x28] & 0x3F) != static_cast<char>(name.size()) ||
            out.compare(at, name.size(), name) != 0) {
          continue;
        }
        set_le(out, at + 0x29, count, 3);
        set_le(out, at + 0x2C, count, 3);
        set_le(out, at + 0x2F, next, 3);
        set_be(out, at + 0x34, size, 4);
        found = true;
      }
    }
    if (!found) throw std::invalid_argument("hole file not in the table: " + file);
    // Holes take consecutive blocks and get no hash records.
    next += count;
  }
  write_file(path, out);
  // The file is extended to the end of the last hole block, or kept as is when next is 0.
  fs::resize_file(path, next == 0 ? out.size() : stfs_test_block_offset(next - 1, shift) + 4096);
}

// Builds a minimal image: "CON " magic, a fixed header size, one table block at block 0 with at
// most 64 entries, and data from block 1 on, with no hash tables.
std::string build_plain_stfs(const std::vector<PlainStfsFile>& files) {
  std::string out(0xC000, '\0');
  out.replace(0, 4, "CON ");
  const std::uint32_t header_size = 0xAD0E;  // one block per hash table
  for (int i = 0; i < 4; ++i) out[0x340 + i] = static_cast<char>(header_size >> (24 - 8 * i));
  out[0x37C] = 1;  // one table block, block number 0
  auto write_block = [&](std::uint64_t block, std::string_view bytes) {
    auto at = stfs_test_block_offset(block);
    // Grows the image to cover the block before writing into it.
    if (out.size() < at + 4096) out.resize(at + 4096, '\0');
    out.replace(at, bytes.size(), bytes);
  };
  std::string table(4096, '\0');
  std::uint32_t next = 1;
  std::vector<std::pair<std::uint32_t, const PlainStfsFile*>> placed;
  // Files beyond the 64th are left out of the image.
  for (std::size_t i = 0; i < files.size() && i < 64; ++i) {
    const auto& f = files[i];
    auto blocks = static_cast<std::uint32_t>((f.data.size() + 4095) / 4096);
    std::string entry(64, '\0');
    entry.replace(0, f.name.size(), f.name);
    // Folders get 0x80 and files no flag bit, unlike build_stfs's 0x40.
    entry[0x28] = static_cast<char>((f.name.size() & 0x3f) | (f.folder ? 0x80 : 0));
    std::string counts;
    put_le(counts, blocks, 3);
    put_le(counts, next, 3);
    // At 0x2C go the 3-byte block count and then the 3-byte first block at 0x2F; the copy at 0x29
    // stays zero.
    entry.replace(0x2C, 6, counts);
    auto size = static_cast<std::uint32_t>(f.data.size());
    // The size is stored big-endian at 0x34.
    for (int k = 0; k < 4; ++k) entry[0x34 + k] = static_cast<char>(size >> (24 - 8 * k));
    table.replace(i * 64, 64, entry);
    placed.push_back({next, &f});
    next += blocks;
  }
  write_block(0, table);
  for (const auto& [first, f] : placed) {
    // A short last block is written as is, and the rest of that block stays zero.
    for (std::size_t k = 0; k * 4096 < f->data.size(); ++k) {
      write_block(first + k, std::string_view(f->data).substr(k * 4096, 4096));
    }
  }
  return out;
}

}  // namespace tarravel::testing
