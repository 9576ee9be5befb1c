/*
 * Checks the audio preview pieces alone and then together: mime types and data URLs by extension,
 * the JSON answer, the total-size budget, which stems are chosen, budgeted reading of stem files,
 * and whole-folder previews from temp folders and a fixture. Folder results are compared after
 * sorting, so only which URLs come back is checked, not their order.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "library/media/preview.h"
#include "support/test_support.h"

namespace tarravel::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(PreviewUrls, MimeTypesByExtension) {
  struct Case {
    const char* extension;
    const char* mime;
  } cases[] = {{"flac", "audio/flac"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
               {"m4a", "audio/mp4"},   {"ogg", "audio/ogg"},  {"opus", "audio/ogg"},
               {"", "audio/ogg"}};
  // Each case streams its extension into the failure text, and an empty extension expects
  // audio/ogg.
  for (const auto& c : cases) EXPECT_EQ(audio_mime_type(c.extension), c.mime) << c.extension;
  EXPECT_EQ(audio_data_url("foo", "mp3"), "data:audio/mpeg;base64,Zm9v");
  EXPECT_EQ(preview_result_json({{"data:a", "data:b"}, 1500}),
            R"({"urls":["data:a","data:b"],"offsetMs":1500})");
  // An empty result still writes both keys, with an empty array and offset 0.
  EXPECT_EQ(preview_result_json({}), R"({"urls":[],"offsetMs":0})");
}

TEST(PreviewBudget, DropsWhatWouldGoBeyondAndKeepsLaterSmallerItems) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // 40 MiB fits. 40 + 30 would pass the budget, so b is dropped, yet 40 + 10 still fits, so the
  // later c is kept.
  EXPECT_EQ(limit_preview_total({{40 * kMiB, "a"}, {30 * kMiB, "b"}, {10 * kMiB, "c"}}),
            (std::vector<std::string>{"a", "c"}));
  // Reaching the budget exactly is allowed and one more byte is not, while a zero-size item after
  // it still fits.
  EXPECT_EQ(limit_preview_total({{kPreviewBudget, "exact"}, {1, "over"}, {0, "empty"}}),
            (std::vector<std::string>{"exact", "empty"}));
}

// With song and guitar present, both are taken and preview is left out. With only other names,
// preview wins alone, and without it only the first candidate is taken.
TEST(PreviewStems, ChoiceRulesLeavePreviewOutUnlessAlone) {
  struct Case {
    const char* name;
    std::vector<PreviewCandidate> candidates;
    std::vector<std::string> chosen;
  } cases[] = {
      {"every stem, preview left out",
       {{"song", "song.ogg"}, {"guitar", "guitar.opus"}, {"preview", "preview.ogg"}},
       {"song.ogg", "guitar.opus"}},
      {"preview among other names",
       {{"other", "other.mp3"}, {"preview", "preview.mp3"}},
       {"preview.mp3"}},
      {"first of unknown names", {{"other", "other.mp3"}, {"extra", "extra.ogg"}}, {"other.mp3"}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_preview_stems(c.candidates), c.chosen) << c.name;
}

TEST(PreviewFiles, BudgetIsCheckedBeforeReadingAndEmptyFilesUseNone) {
  TempDir dir;
  auto a = dir.write("a.ogg", std::string(40, 'a'));
  auto empty = dir.write("empty.ogg", "");
  auto b = dir.write("b.mp3", std::string(30, 'b'));
  auto c = dir.write("c.FLAC", std::string(10, 'c'));
  // Budget 50 traced: a uses 40, the empty file and the missing path add nothing, b would make 70
  // and is skipped, and c makes exactly 50 and is kept.
  auto items = read_stem_files_parallel({a, empty, dir.path() / "missing.ogg", b, c}, 50);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].size, 40u);
  EXPECT_EQ(items[0].url, audio_data_url(std::string(40, 'a'), "ogg"));
  // The upper-case FLAC extension comes out as flac in the URL.
  EXPECT_EQ(items[1].url, audio_data_url(std::string(10, 'c'), "flac"));
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(FolderPreview, SendsStemsAsTheyAreWithTheRequestedOffset) {
  TempDir dir;
  dir.write("song.ogg", "S");
  dir.write("Guitar.OPUS", "G");
  dir.write("preview.ogg", "P");
  dir.write("album.png", "I");
  dir.write("drums.ogg", "");  // empty: dropped without using budget
  // album.png is no audio and the empty drums file is dropped. Preview is left out beside other
  // stems, and Guitar.OPUS counts despite its letter case.
  auto result = folder_preview(dir.path(), 2500);
  EXPECT_EQ(result.offset_ms, 2500u);
  EXPECT_EQ(sorted(result.urls), sorted({audio_data_url("S", "ogg"), audio_data_url("G", "opus")}));

  TempDir only_preview;
  only_preview.write("preview.mp3", "P");
  only_preview.write("other.mp3", "O");
  EXPECT_EQ(folder_preview(only_preview.path(), 0).urls,
            std::vector<std::string>{audio_data_url("P", "mp3")});

  TempDir silent;
  silent.write("notes.chart", "x");
  // A folder without audio keeps the requested offset, while a missing folder gives a default
  // result.
  EXPECT_EQ(build_preview_audio(silent.path(), 700), (PreviewResult{{}, 700}));
  EXPECT_EQ(build_preview_audio(silent.path() / "gone", 700), PreviewResult{});
}

TEST(FolderPreview, RealSongFolderSendsEveryStem) {
  auto folder = testing::fixture_path("song_folders/dk15-Pony Canyon - Boxxle");
  auto result = build_preview_audio(folder, 12000);
  EXPECT_EQ(result.offset_ms, 12000u);
  std::vector<std::string> expected;
  for (const char* stem : {"drums.ogg", "guitar.ogg", "rhythm.ogg"}) {
    expected.push_back(audio_data_url(testing::read_file(folder / stem), "ogg"));
  }
  EXPECT_EQ(sorted(result.urls), sorted(expected));
}

}  // namespace
}  // namespace tarravel::library
