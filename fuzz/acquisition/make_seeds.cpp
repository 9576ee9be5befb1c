// Writes small seed archives for the zip directory fuzzer into the folder given as argument:
// a plain zip, a zip64 end record, counts and sizes that lie, entries that share their data
// and a name given twice.
#include <filesystem>
#include <iostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace {

std::string u16(std::size_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string u32(std::size_t v) { return u16(v & 0xFFFF) + u16(v >> 16 & 0xFFFF); }
std::string u64(std::uint64_t v) { return u32(v & 0xFFFFFFFF) + u32(v >> 32); }

// Stored entries: `locals` are written in order; the directory lists `entries` as (name,
// offset of its local header, size of its data). The end record says `count` entries.
std::string hand_zip(const std::vector<std::pair<std::string, std::string>>& locals,
                     const std::vector<std::tuple<std::string, std::size_t, std::size_t>>& entries,
                     std::size_t count) {
  auto fields = [](const std::string& name, std::size_t size) {
    // version, flags, method, time, date, CRC, packed, unpacked, name length, extra length
    return u16(10) + u16(0) + u16(0) + u16(0) + u16(0x21) + u32(0) + u32(size) + u32(size) +
           u16(name.size()) + u16(0);
  };
  std::string out;
  for (const auto& [name, data] : locals) {
    out += "PK\x03\x04" + fields(name, data.size()) + name + data;
  }
  const std::size_t directory = out.size();
  for (const auto& [name, offset, size] : entries) {
    out += "PK\x01\x02" + u16(20) + fields(name, size) + u16(0) + u16(0) + u16(0) + u32(0) +
           u32(offset) + name;
  }
  out += "PK\x05\x06" + u16(0) + u16(0) + u16(count) + u16(count) + u32(out.size() - directory) +
         u32(directory) + u16(0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds OUTDIR\n";
    return 2;
  }
  namespace t = tarravel::testing;
  const std::filesystem::path out = std::filesystem::path(argv[1]) / "zip";
  t::write_file(out / "plain.zip", t::make_zip({{"Song/song.ini", "[song]\nname = x\n"},
                                                {"Song/notes.chart", std::string(300, 'n')},
                                                {"Song/", ""}}));
  const std::string a = "a.bin", b = "b.bin";
  const std::string data(64, 'd');
  const std::size_t b_at = 30 + a.size() + data.size();
  const std::vector<std::pair<std::string, std::string>> two = {{a, data}, {b, data}};
  t::write_file(out / "apart.zip", hand_zip(two, {{a, 0, data.size()}, {b, b_at, data.size()}}, 2));
  // b's stored form lies inside a's data.
  t::write_file(
      out / "overlap.zip",
      hand_zip(two, {{a, 0, data.size() * 2 + 30 + b.size()}, {b, b_at, data.size()}}, 2));
  t::write_file(out / "twice.zip", hand_zip(two, {{a, 0, data.size()}, {a, b_at, data.size()}}, 2));
  // The end record counts more entries than the directory holds, and fewer.
  t::write_file(out / "more-than-listed.zip",
                hand_zip(two, {{a, 0, data.size()}, {b, b_at, data.size()}}, 900));
  t::write_file(out / "fewer-than-listed.zip",
                hand_zip(two, {{a, 0, data.size()}, {b, b_at, data.size()}}, 1));
  // A directory offset past the end record.
  std::string past = hand_zip(two, {{a, 0, data.size()}}, 1);
  past.replace(past.size() - 6, 4, u32(past.size() + 100));
  t::write_file(out / "offset-past-end.zip", past);
  // zip64: 0xFFFF in the count, the true count in the zip64 end record the locator names.
  std::string zip64 = hand_zip(two, {{a, 0, data.size()}, {b, b_at, data.size()}}, 0xFFFF);
  const std::size_t end_at = zip64.size() - 22;
  const std::string record = "PK\x06\x06" + u64(44) + u16(45) + u16(45) + u32(0) + u32(0) + u64(2) +
                             u64(2) + u64(0) + u64(0);
  const std::string locator = "PK\x06\x07" + u32(0) + u64(end_at) + u32(1);
  zip64.insert(end_at, record + locator);
  t::write_file(out / "zip64.zip", zip64);
  // A zip64 locator that points past the file.
  std::string lost = zip64;
  lost.replace(end_at + record.size() + 8, 8, u64(1ull << 40));
  t::write_file(out / "zip64-lost.zip", lost);
  return 0;
}
