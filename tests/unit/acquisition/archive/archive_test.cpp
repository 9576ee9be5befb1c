/*
 * Tests extract_archive and its helpers against archives built in memory, by libarchive, by the
 * hand-written RAR writers or by an installed 7-Zip program, checking cleaned entry paths, entry
 * order, exact error texts and the fallback to external extractor programs. The ArchiveExtraction
 * fixture gives each test a temporary folder and points PATH at its empty bin folder, so an
 * external program is found only after a test writes a fake script or links a real program there.
 * Fake programs append their arguments to a log, which tests compare or require to be absent.
 * write_slowly feeds an ArchiveFileProgress while another thread extracts the growing file. Tests
 * that need a real 7-Zip program skip when none is installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "acquisition/archive/archive.h"
#include "acquisition/archive/seven_zip_layout.h"
#include "support/silent_stdin.h"
#include "support/test_support.h"

namespace tarravel::archive {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveItem;
using testing::list_files;
using testing::noise;
using testing::read_file;
using testing::ScopedPath;
using testing::TempDir;
using testing::write_file;

// Table-driven check of archive_entry_path: each stored name is resolved under a destination and
// compared relative to it. Leading "..", absolute roots and drive letters are dropped. Reserved
// device names get a "_" prefix even with an extension ("lpt9.tar.gz" becomes "_lpt9.tar.gz"), but
// "COM10" and "NULL.txt" are left alone. Forbidden and control characters become "_". Pieces are
// trimmed of spaces and trailing dots, so " ... " shrinks to "_".
TEST(ArchiveEntryPath, CleansEveryPiece) {
  struct Case {
    std::string stored;
    // The expected path is written with '/' so the comparison holds whatever separator the
    // platform uses.
    std::string expected;  // relative, '/' separated
  };
  const Case cases[] = {
      {"..\\..\\Windows\\x.dll", "Windows/x.dll"},
      {" a /. /b. ", "a/b"},
      {"/abs/../../x.txt", "abs/x.txt"},
      {"NUL", "_NUL"},
      {"com1.ini", "_com1.ini"},
      {"dir/con.txt", "dir/_con.txt"},
      {"Aux", "_Aux"},
      {"lpt9.tar.gz", "_lpt9.tar.gz"},
      {"COM10", "COM10"},
      {"NULL.txt", "NULL.txt"},
      {" ... ", "_"},
      {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
      {std::string("ctl\x01name", 8), "ctl_name"},
      {"song/notes.chart", "song/notes.chart"},
      {"\xE3\x80\x80wide\xE3\x80\x80/x", "wide/x"},
      {"C:\\Users\\x.txt", "C_/Users/x.txt"},
  };
  // The destination is never created; only the path is computed, and lexically_relative strips it
  // back off.
  const fs::path destination = "/tmp/dest";
  for (const auto& c : cases) {
    // The stored name is streamed on failure so the failing case can be identified.
    EXPECT_EQ(
        archive_entry_path(destination, c.stored).lexically_relative(destination).generic_string(),
        c.expected)
        << c.stored;
  }
}

// dir_ is declared before path_, so it is built first and path_'s initializer can use it. On
// teardown PATH is restored before the folder is removed.
class ArchiveExtraction : public ::testing::Test {
 protected:
  // No external extractor can be found unless a test puts one into bin_.
  ArchiveExtraction() : path_((dir_ / "bin").string()) { fs::create_directories(dir_ / "bin"); }

  // Writes the bytes under the test folder and returns the path, so each case gets a named archive
  // file to extract.
  fs::path archive(std::string_view name, std::string_view bytes) {
    write_file(dir_ / name, bytes);
    return dir_ / name;
  }

  TempDir dir_;
  ScopedPath path_;
};

// Extracts names meant to escape, reach devices or collide, and checks where each one lands. The
// "../../../escape.txt" entry must stay inside out, not appear in dir_.
TEST_F(ArchiveExtraction, SevenZipInProcessWithHostileNames) {
  const auto bytes = testing::make_7z({
      {"..\\..\\Windows\\x.dll", "dll"},
      {"con.txt", "device"},
      {" a /. /b. ", "spaces"},
      {"../../../escape.txt", "escape"},
      {"/etc/passwd2", "absolute"},
      {"folder", "", true},
      {"song/notes.chart", "[Song]"},
      {"song/notes.chart", "[Song] again"},  // later entry of the same path replaces
      {"Caf\xC3\xA9/\xC3\xB1.txt", "utf8"},
  });
  const fs::path out = dir_ / "out";
  auto status = extract_archive(archive("a.7z", bytes), out, core::FileKind::SevenZip);
  ASSERT_TRUE(status) << status.error();
  // list_files output is compared in sorted order. The empty directory entry "folder" is checked
  // separately below.
  EXPECT_EQ(list_files(out),
            (std::vector<std::string>{"Caf\xC3\xA9/\xC3\xB1.txt", "Windows/x.dll", "_con.txt",
                                      "a/b", "escape.txt", "etc/passwd2", "song/notes.chart"}));
  EXPECT_TRUE(fs::is_directory(out / "folder"));
  // Two entries share "song/notes.chart"; the later one's text is what remains.
  EXPECT_EQ(read_file(out / "song/notes.chart"), "[Song] again");
  EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
}

// One libarchive-written archive per coder, each extracted into its own folder named after the
// coder.
TEST_F(ArchiveExtraction, SevenZipCodersWrittenByLibarchive) {
  std::string data;
  for (int i = 0; i < 20000; ++i) data += "line " + std::to_string(i * 7919 % 1000) + "\n";
  for (const char* coder : {"copy", "lzma1", "lzma2", "bzip2", "deflate", "ppmd"}) {
    const fs::path out = dir_ / coder;
    auto status = extract_archive(
        archive(std::string(coder) + ".7z", testing::make_7z({{"x/data.txt", data}}, coder)), out,
        core::FileKind::SevenZip);
    ASSERT_TRUE(status) << coder << ": " << status.error();
    EXPECT_EQ(read_file(out / "x/data.txt"), data) << coder;
  }
}

// Archives made by the real 7-Zip program with several coders, a filter chain and encryption. No
// fallback program is on PATH, so the encrypted cases must fail in-process with a "7z: " error.
TEST_F(ArchiveExtraction, SevenZipFromTheSevenZipProgram) {
  auto program = testing::seven_zip_program();
  if (!program) GTEST_SKIP() << "no 7-Zip program installed";
  const fs::path input = dir_ / "input";
  std::string payload;
  // A repeating byte pattern; for example i = 2 gives 262 % 251 = 11.
  for (int i = 0; i < 50000; ++i) payload += static_cast<char>((i * 131) % 251);
  write_file(input / "song" / "notes.mid", payload);
  write_file(input / "song" / "song.ini", "[song]\nname = Made By 7z\n");
  struct Case {
    std::string name;
    std::vector<std::string> switches;
    bool ok;
  };
  const Case cases[] = {
      {"lzma", {"-m0=LZMA"}, true},
      {"lzma2", {"-m0=LZMA2"}, true},
      {"bzip2", {"-m0=BZip2"}, true},
      {"ppmd", {"-m0=PPMd"}, true},
      {"bcj", {"-m0=BCJ", "-m1=LZMA"}, true},
      {"encrypted", {"-psecret"}, false},
      {"encrypted-headers", {"-psecret", "-mhe=on"}, false},
  };
  for (const auto& c : cases) {
    const fs::path made = dir_ / (c.name + ".7z");
    std::vector<std::string> command = {program->string(), "a", "-t7z", "-bd"};
    command.insert(command.end(), c.switches.begin(), c.switches.end());
    command.push_back(made.string());
    command.push_back((input / "song").string());
    ASSERT_EQ(testing::run(command), 0) << c.name;
    const fs::path out = dir_ / ("out-" + c.name);
    auto status = extract_archive(made, out, core::FileKind::SevenZip);
    // On failure the error text is appended, so a wrong outcome shows why.
    EXPECT_EQ(bool(status), c.ok) << c.name << (status ? "" : ": " + status.error());
    if (c.ok) {
      EXPECT_EQ(read_file(out / "song" / "notes.mid"), payload) << c.name;
    } else {
      EXPECT_TRUE(status.error().starts_with("7z: ")) << status.error();
    }
  }
}

// Checks that large entries come out whole and that extraction stops at the first entry that
// cannot be written. The local noise lambda shadows testing::noise within this test.
TEST_F(ArchiveExtraction, SevenZipEntriesArriveWholeInOrderAndTheFirstFailureStops) {
  auto noise = [](std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      out[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    return out;
  };
  // Entries larger than the decoder's pieces, and more of them than it keeps in flight.
  const std::string big = noise(3 * 1024 * 1024 + 123, 1);
  const std::string other = noise(1024 * 1024 + 7, 2);
  std::vector<testing::ArchiveItem> items = {
      {"a/big.bin", big}, {"a/empty.txt", ""}, {"b", "", true}, {"b/other.bin", other}};
  // Twenty small entries push the count past what the decoder keeps in flight.
  for (int i = 0; i < 20; ++i) items.push_back({"small/" + std::to_string(i), noise(5000, i)});
  for (const char* coder : {"copy", "lzma2"}) {
    const fs::path out = dir_ / ("whole-" + std::string(coder));
    auto status =
        extract_archive(archive(std::string(coder) + ".7z", testing::make_7z(items, coder)), out,
                        core::FileKind::SevenZip);
    ASSERT_TRUE(status) << coder << ": " << status.error();
    EXPECT_TRUE(read_file(out / "a/big.bin") == big) << coder;
    EXPECT_EQ(read_file(out / "a/empty.txt"), "") << coder;
    EXPECT_TRUE(read_file(out / "b/other.bin") == other) << coder;
    EXPECT_EQ(read_file(out / "small/19"), noise(5000, 19)) << coder;
  }

  // A file entry that meets a folder ends the extraction there: what came before is written
  // whole, nothing after it is.
  const fs::path out = dir_ / "stopped";
  // A directory named like the second entry, so writing that entry as a file must fail.
  fs::create_directories(out / "taken");
  auto status = extract_archive(
      archive("stops.7z",
              testing::make_7z({{"first.bin", big}, {"taken", "x"}, {"after.bin", other}})),
      out, core::FileKind::SevenZip);
  ASSERT_FALSE(status);
  // The exact OS error text is passed through with the "7z: " prefix.
  EXPECT_EQ(status.error(), "7z: Is a directory (os error 21)");
  // The entry before the failure is complete, and the one after it was never started.
  EXPECT_TRUE(read_file(out / "first.bin") == big);
  EXPECT_FALSE(fs::exists(out / "after.bin"));
}

// Archives of several blocks are read by several readers at once; the result must be the one
// a single reader gives in archive order.
class SevenZipBlocks : public ArchiveExtraction {
 protected:
  // Each test in this fixture needs the real 7-Zip program, so it is skipped here when none is
  // found.
  void SetUp() override {
    program_ = testing::seven_zip_program();
    if (!program_) GTEST_SKIP() << "no 7-Zip program installed";
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void.
  fs::path make(const std::string& name, const fs::path& input,
                const std::vector<std::string>& switches) {
    EXPECT_EQ(testing::seven_zip_add(*program_, dir_ / name, input, switches), 0) << name;
    return dir_ / name;
  }

  std::optional<fs::path> program_;
};

// The same tree is packed non-solid, three files per block and fully solid; each result must match
// the input file for file. "con.txt" is expected as "_con.txt".
TEST_F(SevenZipBlocks, ManyBlocksUnpackAsOneReaderWould) {
  const fs::path input = dir_ / "input";
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 12; ++i) {
    const std::string song = "song " + std::to_string(i) + "/";
    files.emplace_back(song + "notes.chart", "[Song]\n" + std::string(3000 + i, 'n'));
    files.emplace_back(song + "audio/song.ogg", noise(200000 + 17 * i, i));
    files.emplace_back(song + "empty.txt", "");
  }
  files.emplace_back("con.txt", "device");
  for (const auto& [name, data] : files) write_file(input / name, data);
  fs::create_directories(input / "empty folder");
  // The loop variable is passed both as the 7-Zip switch and as part of the archive and output
  // names.
  for (const char* blocks : {"-ms=off", "-ms=3f", "-ms=on"}) {
    const fs::path out = dir_ / ("out" + std::string(blocks));
    auto status = extract_archive(make(blocks + std::string(".7z"), input, {blocks}), out,
                                  core::FileKind::SevenZip);
    ASSERT_TRUE(status) << blocks << ": " << status.error();
    std::vector<std::string> expected;
    for (const auto& [name, data] : files) {
      const std::string stored = name == "con.txt" ? "_con.txt" : name;
      expected.push_back(stored);
      EXPECT_TRUE(read_file(out / stored) == data) << blocks << " " << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_files(out), expected) << blocks;
    EXPECT_TRUE(fs::is_directory(out / "empty folder")) << blocks;
  }

  // Two entries in different blocks that clean to one path: the later one in the archive wins.
  const fs::path clash = dir_ / "clash";
  write_file(clash / "x?", "question");
  write_file(clash / "x_", "underscore");
  const fs::path made = make("clash.7z", clash, {"-ms=off"});
  const std::string listing = testing::seven_zip_listing(*program_, made, dir_ / "listing.txt");
  ASSERT_FALSE(listing.empty());
  // The archive order is read from 7-Zip's own listing: the name whose last "Path = " line comes
  // later decides which content must win.
  const bool question_last = listing.rfind("Path = x?") > listing.rfind("Path = x_");
  ASSERT_TRUE(extract_archive(made, dir_ / "clash-out", core::FileKind::SevenZip));
  EXPECT_EQ(read_file(dir_ / "clash-out" / "x_"), question_last ? "question" : "underscore");
}

// 24 files of 700 KiB, packed three per block, give eight blocks. Names are zero-padded (p00 to
// p23) so their order is fixed.
TEST_F(SevenZipBlocks, TheFirstFailingEntryInArchiveOrderIsReported) {
  // Eight blocks of three equal files each: p00-p02, p03-p05, ...
  const fs::path input = dir_ / "input";
  std::vector<std::string> data;
  for (int i = 0; i < 24; ++i) {
    data.push_back(noise(700 * 1024, i));
    write_file(input / ((i < 10 ? "p0" : "p") + std::to_string(i)), data.back());
  }
  const fs::path made = make("blocks.7z", input, {"-ms=3f"});
  // A folder where the archive has a file, and a link that no entry may be written through: the
  // first block that meets one fails; the blocks before it are written whole all the same.
  struct Case {
    std::string folder_at;
    std::string link_at;
    std::string error_start;
  };
  // The two cases swap where the directory and the link sit. Whichever comes first in archive
  // order (p03, in the second block) decides the error text.
  const Case cases[] = {
      {"p03", "p09", "7z: Is a directory (os error 21)"},
      {"p09", "p03", "7z: refusing to write through a link: "},
  };
  for (const auto& c : cases) {
    const fs::path out = dir_ / ("out-" + c.folder_at);
    // Each case gets its own output folder, with a directory at folder_at and a link to the shared
    // "elsewhere" folder at link_at.
    fs::create_directories(out / c.folder_at);
    fs::create_directories(dir_ / "elsewhere");
    fs::create_symlink(dir_ / "elsewhere", out / c.link_at);
    auto status = extract_archive(made, out, core::FileKind::SevenZip);
    ASSERT_FALSE(status) << c.folder_at;
    EXPECT_TRUE(status.error().starts_with(c.error_start)) << status.error();
    // The first block, p00 to p02, precedes both obstacles and must be written in full.
    for (int i = 0; i < 3; ++i) {
      const std::string name = "p0" + std::to_string(i);
      EXPECT_TRUE(read_file(out / name) == data[i]) << c.folder_at << " " << name;
    }
    // p04 shares a block with p03, which fails in both cases, so it must not appear.
    EXPECT_FALSE(fs::exists(out / "p04"));
    // Nothing was written through the link in either case.
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  }
}

// Writes `bytes` to `path` in the order an installing writer does (first 32 bytes, the tail,
// then the rest front to back), in small pieces with pauses, telling `progress`.
void write_slowly(const fs::path& path, const std::string& bytes, ArchiveFileProgress& progress,
                  std::uint64_t fail_at = UINT64_MAX) {
  // Opened "r+b" because the file already exists at its full size; writes only fill it in.
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  // Writes [from, to) in 4096-byte pieces and reports the front's end after each piece. It sleeps
  // about every sixteenth piece, and returns false once a piece ends at or past fail_at.
  auto put = [&](std::uint64_t from, std::uint64_t to, bool front) {
    for (; from < to; from = std::min(to, from + 4096)) {
      const std::uint64_t end = std::min(to, from + 4096);
      std::fseek(file, static_cast<long>(from), SEEK_SET);
      std::fwrite(bytes.data() + from, 1, end - from, file);
      std::fflush(file);
      if (front) progress.wrote_front(end);
      // Pieces start at multiples of 4096 in the front, so the pause comes after every sixteenth
      // piece.
      if (from / 4096 % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      if (end >= fail_at) return false;
    }
    return true;
  };
  // Example: 100000 bytes with the tail at 90000 writes 0 to 32, then 90000 to 100000, calls
  // wrote_tail(), then writes 32 to 90000.
  const std::uint64_t tail = progress.tail_start();
  // min guards a tail that starts within the first 32 bytes. The tail phase always ends at
  // bytes.size(), so a fail_at no greater than the size stops writing there at the latest, before
  // wrote_tail().
  if (put(0, std::min<std::uint64_t>(32, tail), true) && put(tail, bytes.size(), false)) {
    progress.wrote_tail();
    if (put(std::min<std::uint64_t>(32, tail), tail, true)) {
      std::fclose(file);
      return;
    }
  }
  // Any early stop is reported through progress, so the extracting thread can end instead of
  // waiting for bytes that will never come.
  progress.failed();
  std::fclose(file);
}

// Extracts an archive on another thread while this thread writes it slowly into a pre-sized file.
// This is done for a libarchive archive and, when 7-Zip is installed, a two-files-per-block one.
TEST_F(ArchiveExtraction, SevenZipIsReadWhileItIsStillBeingWritten) {
  std::vector<testing::ArchiveItem> items;
  for (int i = 0; i < 8; ++i) {
    items.push_back({"song " + std::to_string(i) + "/song.ogg", noise(150000 + i, i)});
  }
  items.push_back({"empty", "", true});
  std::vector<std::pair<std::string, std::string>> archives = {
      {"libarchive", testing::make_7z(items, "lzma2")}};
  if (auto program = testing::seven_zip_program()) {
    for (const auto& item : items) {
      if (item.directory) {
        fs::create_directories(dir_ / "input" / item.name);
      } else {
        write_file(dir_ / "input" / item.name, item.data);
      }
    }
    ASSERT_EQ(testing::seven_zip_add(*program, dir_ / "blocks.7z", dir_ / "input", {"-ms=2f"}), 0);
    archives.emplace_back("blocks", read_file(dir_ / "blocks.7z"));
  }
  for (const auto& [name, bytes] : archives) {
    ArchiveFileProgress progress(bytes.size(), seven_zip_tail_start(bytes));
    // The tail must begin more than 30 bytes before the end, so there is a front left to fill
    // after the tail.
    EXPECT_LT(progress.tail_start(), bytes.size() - 30) << name;
    const fs::path file = archive("growing-" + name + ".7z", "");
    // The file has its final size before any byte is written, so the reader cannot tell the size
    // apart from the finished file.
    fs::resize_file(file, bytes.size());  // holes read as zeros until written
    const fs::path out = dir_ / ("out-" + name);
    // The lambda captures by reference; get() is called before progress, file or out go out of
    // scope.
    auto extracted = std::async(std::launch::async, [&] {
      return extract_archive(file, out, core::FileKind::SevenZip, &progress);
    });
    write_slowly(file, bytes, progress);
    auto status = extracted.get();
    ASSERT_TRUE(status) << name << ": " << status.error();
    for (const auto& item : items) {
      if (item.directory) {
        EXPECT_TRUE(fs::is_directory(out / item.name)) << name;
      } else {
        EXPECT_TRUE(read_file(out / item.name) == item.data) << name << " " << item.name;
      }
    }
  }

  // A writer that fails ends the extraction, and the external programs never see the half file.
  const fs::path log = dir_ / "log.txt";
  // A fake 7z that would succeed and log its call. The log must not exist afterwards, which shows
  // no fallback ran on the half-written file.
  testing::write_fake_program(dir_ / "bin", "7z", log, 0);
  const std::string& bytes = archives.front().second;
  ArchiveFileProgress progress(bytes.size(), seven_zip_tail_start(bytes));
  const fs::path file = archive("broken.7z", "");
  fs::resize_file(file, bytes.size());
  const fs::path broken = dir_ / "broken";
  auto extracted = std::async(std::launch::async, [&] {
    return extract_archive(file, broken, core::FileKind::SevenZip, &progress);
  });
  // Stops at a third of the size; per write_slowly that happens no later than the tail phase, so
  // wrote_tail() is never reported.
  write_slowly(file, bytes, progress, bytes.size() / 3);
  auto status = extracted.get();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("7z: ")) << status.error();
  EXPECT_FALSE(fs::exists(log));
}

// Damages a stored archive three ways and requires a "7z: " error with text after the prefix each
// time.
TEST_F(ArchiveExtraction, DamagedSevenZipFailsWithTheReadersText) {
  std::string data(100000, 'x');
  // Varied bytes, so the 64-byte slice found below occurs once in the archive.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
  auto bytes = testing::make_7z({{"a.bin", data}}, "copy");
  // With the "copy" coder the data is stored as is, so a slice of it can be found in the archive
  // bytes and changed.
  const std::size_t middle = bytes.find(data.substr(5000, 64));
  ASSERT_NE(middle, std::string::npos);
  bytes[middle] ^= 0x55;  // the stored CRC no longer matches
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"crc", bytes},
      {"truncated", bytes.substr(0, bytes.size() / 2)},
      {"header-only", bytes.substr(0, 12)},
  };
  for (const auto& c : cases) {
    auto status = extract_archive(archive(c.name + ".7z", c.bytes), dir_ / ("out-" + c.name),
                                  core::FileKind::SevenZip);
    ASSERT_FALSE(status) << c.name;
    EXPECT_TRUE(status.error().starts_with("7z: ")) << status.error();
    EXPECT_GT(status.error().size(), 4u);
  }
}

// Stored RAR4 and RAR5 archives must extract in-process to the same cleaned file list. The
// directory entry "Pack" is not in the file list, and "..\\..\\evil.txt" lands as "evil.txt"
// inside out.
TEST_F(ArchiveExtraction, RarStoredEntriesInProcess) {
  const std::vector<ArchiveItem> items = {
      {"Pack", "", true},
      {"Pack/song/song.ini", "[song]\nname = Rar Song\n"},
      {"Pack/song/notes.chart", std::string(5000, 'c')},
      {"..\\..\\evil.txt", "escape"},
      {"nul.txt", "device"},
      {"Caf\xC3\xA9.txt", "utf8 name"},  // read with the UTF-8 locale whatever the process has
  };
  // Both archives go through one loop; name is a const char*, hence std::string(name) when
  // building the file name.
  for (const auto& [name, bytes] : {std::pair{"rar4", testing::make_rar4(items)},
                                    std::pair{"rar5", testing::make_rar5(items)}}) {
    const fs::path out = dir_ / name;
    auto status =
        extract_archive(archive(std::string(name) + ".rar", bytes), out, core::FileKind::Rar);
    ASSERT_TRUE(status) << name << ": " << status.error();
    EXPECT_EQ(list_files(out),
              (std::vector<std::string>{"Caf\xC3\xA9.txt", "Pack/song/notes.chart",
                                        "Pack/song/song.ini", "_nul.txt", "evil.txt"}))
        << name;
    EXPECT_EQ(read_file(out / "Pack/song/song.ini"), "[song]\nname = Rar Song\n");
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
  }
}

// Exact error texts for a damaged body, a damaged header, a bare signature, garbage after a RAR5
// signature, a missing file and a kind with no in-process reader and no program on PATH.
TEST_F(ArchiveExtraction, RarFailuresCarryTheResultTexts) {
  const std::vector<ArchiveItem> items = {{"a.txt", std::string(3000, 'a')}};
  std::string crc_damaged = testing::make_rar4(items);
  // Changes one byte 100 bytes into the stored data, so only the file checksum can catch it.
  crc_damaged[crc_damaged.find(std::string(3000, 'a')) + 100] = 'b';
  std::string header_damaged = testing::make_rar5(items);
  // Overwrites the first byte of the name inside the RAR5 header.
  header_damaged[header_damaged.find("a.txt")] = '\xFF';  // header CRC now wrong
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"crc", crc_damaged, "rar extract: File CRC error"},
      {"header", header_damaged, "rar header: File header damaged"},
      {"not-rar", "Rar!\x1A\x07 but nothing else of a RAR archive", "rar open: Not a RAR archive"},
      {"rar5-garbage", std::string("Rar!\x1A\x07\x01\x00", 8) + testing::noise(3000, 9),
       "rar header: File header damaged"},
  };
  for (const auto& c : cases) {
    auto status =
        extract_archive(archive(c.name + ".rar", c.bytes), dir_ / c.name, core::FileKind::Rar);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
  }
  auto missing = extract_archive(dir_ / "missing.rar", dir_ / "missing", core::FileKind::Rar);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "rar open: Could not open archive");
  // A file of kind Zip with nothing on PATH yields this text.
  auto unknown = extract_archive(archive("x.zip", "PK"), dir_ / "unknown", core::FileKind::Zip);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown archive type");
}

// With fakes on PATH, 7z (exit 2) and bsdtar (exit 1) fail, tar is absent and unar (exit 0)
// succeeds. The log shows each program's argument order, and unrar never runs.
TEST_F(ArchiveExtraction, ExternalProgramsInOrderUntilOneSucceeds) {
  // Solid archives are beyond the in-process reader.
  const fs::path rar =
      archive("pack.rar", testing::make_rar4({{"a.txt", "one"}, {"b.txt", "two"}}, /*solid=*/true));
  const fs::path out = dir_ / "out";
  const fs::path log = dir_ / "log.txt";
  testing::write_fake_program(dir_ / "bin", "7z", log, 2);
  testing::write_fake_program(dir_ / "bin", "bsdtar", log, 1);
  // tar is not installed on this PATH: it is passed over.
  testing::write_fake_program(dir_ / "bin", "unar", log, 0);
  testing::write_fake_program(dir_ / "bin", "unrar", log, 0);
  ASSERT_TRUE(extract_archive(rar, out, core::FileKind::Rar));
  const std::string a = rar.string();
  const std::string d = out.string();
  // Each call's arguments end with "--". 7z takes the destination glued to -o, bsdtar after -C,
  // and unar after -o.
  EXPECT_EQ(read_file(log), "x\n-y\n-o" + d + "\n" + a + "\n--\n" +                   // 7z
                                "-xf\n" + a + "\n-C\n" + d + "\n--\n" +               // bsdtar
                                "-force-overwrite\n-o\n" + d + "\n" + a + "\n--\n");  // unar

  // All of them failing: the in-process text wins.
  fs::remove(log);
  // Now every program fails, so extraction fails and the in-process reader's message is returned.
  testing::write_fake_program(dir_ / "bin", "unar", log, 3);
  testing::write_fake_program(dir_ / "bin", "unrar", log, 9);
  auto status = extract_archive(rar, out, core::FileKind::Rar);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "rar header: File header damaged");
  // Neither 7z, bsdtar nor unar uses this argument form, and tar is still absent, so this logged
  // call must be unrar's, with the destination given as "<dir>/".
  EXPECT_NE(read_file(log).find("x\n-y\n" + a + "\n" + d + "/\n--\n"), std::string::npos);

  // A kind we cannot read in-process still runs the programs.
  testing::write_fake_program(dir_ / "bin", "tar", log, 0);
  EXPECT_TRUE(extract_archive(rar, out, core::FileKind::Zip));
}

// A checksum failure in a stored entry must end extraction without any fallback, even though all
// five programs would report success.
TEST_F(ArchiveExtraction, DamagedRarIsNeverHandedToTheExternalPrograms) {
  // Some fallbacks skip the checksum of stored entries and would install the damage as good.
  const fs::path log = dir_ / "log.txt";
  for (const char* program : {"7z", "bsdtar", "tar", "unar", "unrar"}) {
    testing::write_fake_program(dir_ / "bin", program, log, 0);
  }
  const std::vector<ArchiveItem> items = {{"song/notes.chart", std::string(3000, 'n')}};
  // Bound by value, unlike the loop above, so the archive bytes can be damaged in place.
  for (auto [name, bytes] : {std::pair{"rar4", testing::make_rar4(items)},
                             std::pair{"rar5", testing::make_rar5(items)}}) {
    bytes[bytes.find(std::string(3000, 'n')) + 1234] = 'x';
    auto status = extract_archive(archive(std::string(name) + ".rar", bytes), dir_ / name,
                                  core::FileKind::Rar);
    ASSERT_FALSE(status) << name;
    EXPECT_EQ(status.error(), "rar extract: File CRC error") << name;
  }
  EXPECT_FALSE(fs::exists(log)) << read_file(log);
}

// Each case must finish within a minute with a "7z: " error, whether a fake 7z reads a password or
// the real one meets encrypted headers.
TEST_F(ArchiveExtraction, EncryptedSevenZipDoesNotWaitForAPassword) {
  // The in-process reader has no password to give; a fallback that asks for one on its input
  // must see the end of it, whatever input the program itself was started with.
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<fs::path> program;  // nothing: a fake 7z that asks
  };
  std::vector<Case> cases;
  // Seven signature bytes followed by text, so only the fake program can make anything of it.
  std::string junk = "7z\xBC\xAF\x27\x1C and no archive behind the signature";
  cases.push_back({"fake", junk, std::nullopt});
  if (auto program = testing::seven_zip_program()) {
    write_file(dir_ / "in" / "song.ini", "[song]\nname = Secret\n");
    ASSERT_EQ(testing::run({program->string(), "a", "-t7z", "-bd", "-pSECRET", "-mhe=on",
                            (dir_ / "enc.7z").string(), (dir_ / "in" / "song.ini").string()}),
              0);
    cases.push_back({"7-Zip", read_file(dir_ / "enc.7z"), program});
  }
  for (const auto& c : cases) {
    if (c.program) {
      // The real program is linked in for its case; the link is removed at the end of each pass.
      fs::create_symlink(*c.program, dir_ / "bin" / "7z");
    } else {
      // The fake script tries to read one line and exits 2 when its input ends, so it finishes
      // only if it is not left waiting.
      write_file(dir_ / "bin" / "7z", "#!/bin/sh\nread password || exit 2\nexit 0\n");
      fs::permissions(dir_ / "bin" / "7z", fs::perms::owner_all);
    }
    tarravel::testing::SilentStdin stdin_nobody_writes;
    const fs::path path = archive(c.name + ".7z", c.bytes);
    auto run = std::async(std::launch::async, [&] {
      return extract_archive(path, dir_ / c.name, core::FileKind::SevenZip);
    });
    // After a minute the input is released so that run.get() can return, and the hang is recorded
    // as a failure.
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      stdin_nobody_writes.release();
      ADD_FAILURE() << c.name << ": the extractor waited on the program's input";
    }
    auto status = run.get();
    ASSERT_FALSE(status) << c.name;
    EXPECT_TRUE(status.error().starts_with("7z: ")) << c.name << ": " << status.error();
    fs::remove(dir_ / "bin" / "7z");
  }
}

// A solid RAR4 and a RAR5 with its last 2500 bytes removed both fail in-process with a "rar "
// error, but succeed once a fake 7z is on PATH.
TEST_F(ArchiveExtraction, SolidOrTruncatedRarFallsThroughToTheExternalPrograms) {
  std::string truncated =
      testing::make_rar5({{"keep.txt", "kept"}, {"b.txt", std::string(4000, 'b')}});
  truncated.resize(truncated.size() - 2500);
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"solid", testing::make_rar4({{"s1.txt", "one"}, {"s2.txt", "two"}}, /*solid=*/true)},
      {"truncated", truncated},
  };
  const fs::path log = dir_ / "log.txt";
  for (const auto& c : cases) {
    const fs::path rar = archive(c.name + ".rar", c.bytes);
    auto alone = extract_archive(rar, dir_ / c.name, core::FileKind::Rar);
    ASSERT_FALSE(alone) << c.name;
    EXPECT_TRUE(alone.error().starts_with("rar ")) << alone.error();

    // The fake 7z and its log are removed after each case, so the next case starts with nothing on
    // PATH.
    testing::write_fake_program(dir_ / "bin", "7z", log, 0);
    EXPECT_TRUE(extract_archive(rar, dir_ / c.name, core::FileKind::Rar)) << c.name;
    EXPECT_TRUE(read_file(log).starts_with("x\n-y\n")) << c.name;
    fs::remove(dir_ / "bin" / "7z");
    fs::remove(log);
  }
  // What the in-process step wrote before the break stays.
  EXPECT_EQ(read_file(dir_ / "truncated" / "keep.txt"), "kept");
}

// Some extractors exit 0 having written nothing ("No files extracted"): that is no success, or
// the caller would delete the archive for an empty folder.
TEST_F(ArchiveExtraction, AnExtractorThatWritesNothingHasFailed) {
  // Solid archives are beyond the in-process reader.
  const fs::path rar =
      archive("pack.rar", testing::make_rar4({{"a.txt", "one"}, {"b.txt", "two"}}, /*solid=*/true));
  const fs::path out = dir_ / "out";
  const fs::path log = dir_ / "log.txt";
  for (const char* name : {"7z", "bsdtar", "tar", "unar", "unrar"}) {
    testing::write_fake_program(dir_ / "bin", name, log, 0, /*writes=*/false);
  }
  auto status = extract_archive(rar, out, core::FileKind::Rar);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("rar ")) << status.error();  // the in-process text
  std::size_t runs = 0;
  // Each logged call ends with "--\n", so counting those counts the runs.
  for (std::size_t at = 0; (at = read_file(log).find("--\n", at)) != std::string::npos; at += 3) {
    ++runs;
  }
  EXPECT_EQ(runs, 5u);  // each of them was tried

  // The first one that leaves something new wins, even after a partial in-process attempt.
  testing::write_fake_program(dir_ / "bin", "unar", log, 0);
  ASSERT_TRUE(extract_archive(rar, out, core::FileKind::Rar));
  // Leaving the file again on the next call counts as writing, even though it was already there.
  EXPECT_TRUE(fs::exists(out / "unar.out"));
  // Rewriting what is already there counts as writing.
  EXPECT_TRUE(extract_archive(rar, out, core::FileKind::Rar));
}

// write_archive_entry takes a path and a directory flag plus a read callback. A callback error is
// returned unchanged, and a name taken by a directory fails.
TEST(ArchiveEntryWriter, ReadFailureAndFolderCollisionEndTheExtraction) {
  TempDir dir;
  auto failing = [](char*, std::size_t) -> Result<std::size_t> { return fail("broken data"); };
  auto status = write_archive_entry(dir.path(), {"x/file.bin", false}, failing);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "broken data");

  std::filesystem::create_directories(dir / "taken");
  // A reader that returns 0 at once gives an empty entry; what fails is the path, not the data.
  auto empty = [](char*, std::size_t) -> Result<std::size_t> { return 0; };
  EXPECT_FALSE(write_archive_entry(dir.path(), {"taken", false}, empty));

  // An entry never follows a link that something else left inside the destination.
  TempDir outside;
  std::filesystem::create_symlink(outside.path(), dir / "link");
  // A link to a folder outside, placed in the destination, must stop the entry, and nothing may
  // appear behind it.
  EXPECT_FALSE(write_archive_entry(dir.path(), {"link/evil.txt", false}, empty));
  EXPECT_FALSE(std::filesystem::exists(outside / "evil.txt"));
}

}  // namespace
}  // namespace tarravel::archive

namespace tarravel::archive {
namespace {

// An archive packed with the ARM64 filter fails in-process with an empty PATH, then extracts once
// the real 7z is linked into the search path.
TEST(ArchiveFallback, SevenZipProgramUnpacksWhatTheReaderCannot) {
  // The in-process reader has no ARM64 filter; a `7z` program on the search path has.
  auto program = testing::seven_zip_program();
  if (!program) GTEST_SKIP() << "no 7-Zip program installed";
  TempDir dir;
  write_file(dir / "in" / "song.ini", "[song]\nname = Filtered\n");
  ASSERT_EQ(testing::run({program->string(), "a", "-t7z", "-bd", "-m0=ARM64", "-m1=LZMA2",
                          (dir / "arm.7z").string(), (dir / "in" / "song.ini").string()}),
            0);
  fs::create_directories(dir / "bin");
  // An empty bin folder on PATH, so the first attempt has no program to fall back on.
  ScopedPath path((dir / "bin").string());
  auto alone = extract_archive(dir / "arm.7z", dir / "out", core::FileKind::SevenZip);
  ASSERT_FALSE(alone);
  EXPECT_TRUE(alone.error().starts_with("7z: ")) << alone.error();

  // The same archive and destination as the failed attempt, now with the installed program
  // reachable.
  fs::create_symlink(*program, dir / "bin" / "7z");
  auto status = extract_archive(dir / "arm.7z", dir / "out", core::FileKind::SevenZip);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(read_file(dir / "out" / "song.ini"), "[song]\nname = Filtered\n");
}

}  // namespace
}  // namespace tarravel::archive
