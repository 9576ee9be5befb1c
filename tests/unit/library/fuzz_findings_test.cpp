/*
 * Runs every regular file in the kept-input directory through each reader and throws the results
 * away, so the test passes only if no reader crashes or throws. The readers are SNG parse and
 * extract, STFS open, list and read, CON and DTA parsing, and the path-based song readers.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "library/dta.h"
#include "library/sng.h"
#include "library/song_folder.h"
#include "library/stfs.h"
#include "unit/library/builders.h"

namespace tarravel::library {
namespace {

// Inputs kept from fuzzing: every reader takes each one without fault.
TEST(FuzzFindings, EveryReaderTakesEveryKeptInput) {
  std::filesystem::path dir = TARRAVEL_LIBRARY_TEST_DATA;
  // When the directory is absent, the test is skipped rather than failed.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no kept inputs";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto bytes = testing::read_file(entry.path());
    auto sng = sng_parse(bytes);
    // Each entry named by the parsed index is extracted, so the offsets and sizes read from
    // damaged bytes are used as well as parsed.
    for (const auto& e : sng.entries) (void)sng_extract(bytes, sng, e.name);
    // The listing and reading only run when the bytes open as a package; stfs_open gives an empty
    // result otherwise.
    if (auto package = stfs_open(bytes)) {
      for (const auto& e : stfs_list_files(*package)) (void)stfs_read_file(*package, e);
    }
    (void)con_songs_from_bytes(bytes, "p", 0, "");
    (void)dta_parse(decode_text_bytes(bytes));
    (void)read_sng_song(entry.path(), "");
    (void)read_con_songs(entry.path(), "");
  }
}

}  // namespace
}  // namespace tarravel::library
