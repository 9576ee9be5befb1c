/*
 * Tests the parts behind source icon lookup: the built-in manifest and its parser, the candidate
 * keys made from an icon name, the MIME type chosen by extension, titles read from sources.txt,
 * and get_source_icon itself. get_source_icon runs in a fixture with a small manifest, a temporary
 * source-icons folder and a fake repository, and its results are compared as JSON from
 * source_icon_json. Lookup takes files and titles from the folder first, then the manifest, then
 * downloads into the folder. Each failure tested still yields the title alone.
 */
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/icons/source_icon.h"
#include "core/json.h"
#include "core/text.h"
#include "fakes/fake_icon_repository.h"
#include "fakes/raw_server.h"
#include "support/test_support.h"

namespace tarravel::acquisition {
namespace {

using fakes::FakeIconRepository;
using testing::read_file;
using testing::shared_icon;
using testing::TempDir;
using testing::write_file;

TEST(IconManifest, BuiltInManifestIsParsedAndLowerCase) {
  const auto& manifest = builtin_icon_manifest();
  ASSERT_FALSE(manifest.empty());
  // The same address on a second call shows the manifest is built once and then shared.
  EXPECT_EQ(&manifest, &builtin_icon_manifest());
  for (const auto& [key, entry] : manifest) EXPECT_EQ(key, core::ascii_lower(key));
  auto hero = manifest.find("311hero");
  ASSERT_NE(hero, manifest.end());
  EXPECT_EQ(hero->second.file, "311hero.png");
  EXPECT_EQ(hero->second.title, "311 Hero");
  // A known source without a picture of its own.
  auto three = manifest.find("3rs");
  ASSERT_NE(three, manifest.end());
  EXPECT_EQ(three->second.file, "");
  EXPECT_FALSE(three->second.title.empty());
}

TEST(IconManifest, EntryFormsObjectOrPairReadStrictly) {
  struct Case {
    const char* json;
    bool ok;
    const char* file;
    const char* title;
  };
  // The object form may carry extra keys, but it must hold file and title as strings, each exactly
  // once. The array form must be exactly [file, title]. Anything else, including a top-level array
  // or cut-off JSON, makes the whole parse fail.
  const std::vector<Case> cases = {
      {R"({"k":{"file":"a.png","title":"A","extra":1}})", true, "a.png", "A"},
      {R"({"k":["b.jpg","B"]})", true, "b.jpg", "B"},
      {R"({"k":{"title":"A","file":""}})", true, "", "A"},
      {R"({"k":{"file":"a.png","file":"c.png","title":"A"}})", false, "", ""},
      {R"({"k":{"file":"a.png"}})", false, "", ""},
      {R"({"k":["a.png"]})", false, "", ""},
      {R"({"k":["a.png","A","x"]})", false, "", ""},
      {R"({"k":{"file":null,"title":"A"}})", false, "", ""},
      {R"(["k"])", false, "", ""},
      {R"({"k":)", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto parsed = parse_icon_manifest(c.json);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!c.ok) continue;
    ASSERT_EQ(parsed->count("k"), 1u);
    EXPECT_EQ(parsed->at("k").file, c.file);
    EXPECT_EQ(parsed->at("k").title, c.title);
  }
}

TEST(SourceIconKeys, CandidatesInOrder) {
  struct Case {
    const char* icon;
    std::vector<std::string> candidates;
  };
  // The first candidate is the name trimmed and lowercased. A second follows only when a fallback
  // applies, such as c3customs to ccc, or the name with its underscores dropped. A ugc prefix in
  // any letter case, or a blank name, gives no candidates at all.
  const std::vector<Case> cases = {
      {"  C3Customs \t", {"c3customs", "ccc"}},
      {"UGC_thing", {}},
      {"ugc", {}},
      {"   ", {}},
      {"", {}},
      {"gh_hero", {"gh_hero", "ghhero"}},
      {"\xC2\xA0\xC3\x84rger\xE3\x80\x80", {"\xC3\xA4rger"}},  // NBSP, Ä, ideographic space
      {"c3_customs", {"c3_customs", "c3customs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    EXPECT_EQ(icon_key_candidates(c.icon), c.candidates);
  }
}

TEST(SourceIconKeys, MimeTypeFromExtension) {
  // Only png, jpg, jpeg and gif are known, in any letter case, and only the last extension counts.
  // Anything else, including no extension or a bare trailing dot, falls back to image/png.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a.png", "image/png"},  {"A.PNG", "image/png"},     {"b.JPEG", "image/jpeg"},
      {"b.jpg", "image/jpeg"}, {"c.Gif", "image/gif"},     {"d.webp", "image/png"},
      {"noext", "image/png"},  {"x.jpg.png", "image/png"}, {"e.", "image/png"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(icon_mime_type(name), mime) << name;
}

TEST(SourceIconKeys, SourcesTxtTitles) {
  // The separator is = between single quotes. Keys are trimmed and matched without regard to case,
  // and may contain spaces. The title is whatever follows the first separator, trimmed.
  const std::string text =
      "no separator here\r\n"
      "empty '='   \r\n"
      "  Empty '=' Second Empty\r\n"
      "abc'='First'='Part\n"
      "ABC '=' Later\n"
      "spaced key '=' Spaced\n"
      "last'=' No newline";
  struct Case {
    const char* key;
    std::optional<std::string> title;
  };
  // The first line for a key with a non-empty title wins: the blank title on the empty line is
  // passed over, and abc keeps its first title over the later ABC line. A line without the
  // separator defines nothing, and CR endings or a missing final newline never reach a title.
  const std::vector<Case> cases = {
      {"empty", "Second Empty"},
      {"abc", "First'='Part"},
      {"spaced key", "Spaced"},
      {"last", "No newline"},
      {"no separator here", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(sources_txt_title(text, c.key), c.title);
  }
}

class SourceIconTest : public ::testing::Test {
 protected:
  SourceIconTest() {
    services_.icon_repository = repo_.base_url();
    services_.connect_to = {"::127.0.0.1:9"};
    // The keys cover a file with a title, a title alone, a file alone, a file the repository will
    // not have, and an all-empty entry whose key equals the stem of sources.txt.
    manifest_ = {
        {"hero", {"311hero.png", "Manifest Hero"}},
        {"ccc", {"ccc.png", "C3 from manifest"}},
        {"nofile", {"", "Title only"}},
        {"ghhero", {"gh.png", ""}},
        {"gone", {"gone.png", ""}},
        {"sources", {"", ""}},
    };
    folder_ = dir_.path() / "source-icons";
    std::filesystem::create_directories(folder_);
  }

  // Looks the icon up in folder_, or with no folder at all when with_folder is false, and returns
  // the reply as JSON.
  std::string ask(std::string_view icon, bool with_folder = true) {
    return source_icon_json(get_source_icon(
        icon, with_folder ? std::optional(folder_) : std::nullopt, manifest_, services_));
  }

  // Expected replies go through the same serializer, so the tests compare results and not JSON
  // formatting.
  static std::string answer(const std::optional<std::string>& data_url, std::string_view title) {
    return source_icon_json(SourceIcon{data_url, std::string(title)});
  }

  FakeIconRepository repo_;
  core::ServiceConfig services_;
  IconManifest manifest_;
  TempDir dir_;
  std::filesystem::path folder_;
};

TEST_F(SourceIconTest, CachedFileAndTitlesComeFromTheFolderFirst) {
  const std::string png = shared_icon("311hero.png");
  ASSERT_FALSE(png.empty());
  // The folder holds Hero.PNG while the manifest names 311hero.png for hero, so a match can only
  // come from the folder.
  write_file(folder_ / "Hero.PNG", png);
  write_file(folder_ / "sources.txt",
             "HERO '=' Folder Hero\r\nccc'=' Folder C3\r\nlisted'='Listed\n");
  write_file(folder_ / "ccc.jpeg", "jpegbytes");
  const std::string hero_url = "data:image/png;base64," + core::base64_encode(png);
  struct Case {
    const char* icon;
    std::string expected;
  };
  // listed exists only in sources.txt and nofile only in the manifest, so each answers its title
  // with no picture.
  const std::vector<Case> cases = {
      // A folder file whose stem differs only in case; its title beats the manifest's.
      {" hero ", answer(hero_url, "Folder Hero")},
      // c3customs falls back to ccc for both title and file.
      {"  C3CUSTOMS ", answer(core::data_url("image/jpeg", "jpegbytes"), "Folder C3")},
      {"listed", answer(std::nullopt, "Listed")},
      {"nofile", answer(std::nullopt, "Title only")},
      {"nowhere", "null"},
      {"UGC_hero", "null"},
      {"   ", "null"},
      // sources.txt is never an icon, even for its own stem.
      {"sources", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    EXPECT_EQ(ask(c.icon), c.expected);
  }
  // No case reaches the repository: listed and nofile have no file to fetch, and the rest resolve
  // from the folder or not at all.
  EXPECT_TRUE(repo_.fake().requests().empty());
}

TEST_F(SourceIconTest, MissingOrEmptyFilesAreFetchedAndKept) {
  const std::string png = shared_icon("3up.png");
  repo_.set_icon("311hero.png", png);
  repo_.set_icon("gh.png", "gh-bytes");
  write_file(folder_ / "311hero.png", "");  // a broken earlier write

  // The zero-byte file counts as missing, so it is fetched again and overwritten with the
  // downloaded bytes.
  EXPECT_EQ(ask("hero"), answer(core::data_url("image/png", png), "Manifest Hero"));
  EXPECT_EQ(read_file(folder_ / "311hero.png"), png);
  // Underscores are dropped for the second try; no title anywhere gives "".
  EXPECT_EQ(ask("gh_hero"), answer(core::data_url("image/png", "gh-bytes"), ""));
  EXPECT_EQ(read_file(folder_ / "gh.png"), "gh-bytes");

  auto requests = repo_.fake().requests();
  // Exactly one download per icon, in the order asked.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/clonehero/sources/-/raw/master/public/icons/311hero.png");
  EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0");
  EXPECT_EQ(requests[1].path, "/clonehero/sources/-/raw/master/public/icons/gh.png");

  // Cached now: asked again without the repository.
  repo_.fake().clear_requests();
  EXPECT_EQ(ask("hero"), answer(core::data_url("image/png", png), "Manifest Hero"));
  EXPECT_TRUE(repo_.fake().requests().empty());
}

// A named pipe where an icon file belongs is neither read nor written: both would wait for good.
TEST_F(SourceIconTest, APipeInTheFolderIsPassedOver) {
  repo_.set_icon("311hero.png", "fetched");
  // mkfifo puts a named pipe at the exact name the download would be saved under.
  ASSERT_EQ(::mkfifo((folder_ / "311hero.png").c_str(), 0600), 0);
  std::promise<std::string> answered;
  auto answer_of = answered.get_future();
  // The lookup runs on a detached thread, so a hang on the pipe fails the bounded wait below
  // instead of freezing the test.
  std::thread([this, promise = std::move(answered)]() mutable {
    promise.set_value(ask("hero"));
  }).detach();
  ASSERT_EQ(answer_of.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The picture comes from the repository, and the pipe is still a pipe afterwards, so nothing was
  // written over it.
  EXPECT_EQ(answer_of.get(), answer(core::data_url("image/png", "fetched"), "Manifest Hero"));
  EXPECT_TRUE(std::filesystem::is_fifo(folder_ / "311hero.png"));
}

TEST_F(SourceIconTest, FailedFetchesAnswerTheTitleAlone) {
  repo_.set_icon("311hero.png", "bytes");
  // 404 from the repository.
  EXPECT_EQ(ask("gone"), answer(std::nullopt, ""));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gone.png"));
  // An empty body is no picture.
  repo_.set_icon("gh.png", "");
  EXPECT_EQ(ask("ghhero"), answer(std::nullopt, ""));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gh.png"));
  // Without a folder: manifest and repository only, nothing written.
  EXPECT_EQ(ask("hero", false), answer(core::data_url("image/png", "bytes"), "Manifest Hero"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "311hero.png"));
  // Nobody listening.
  services_.icon_repository = "http://127.0.0.1:9";
  EXPECT_EQ(ask("ccc"), answer(std::nullopt, "C3 from manifest"));
}

TEST_F(SourceIconTest, StalledOrOversizedRepositoryAnswersGiveTheTitleAlone) {
  // One server for every icon: a file too large for an icon, and one that stops sending.
  fakes::RawServer repository([](int fd, fakes::RawServer& raw) {
    auto head = raw.read_request_head(fd);
    if (head.find("/311hero.png ") != std::string::npos) {
      raw.send_all(
          fd, "HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\n" + std::string(16777217, 'p'));
    } else {
      // Ten bytes are promised but only three are sent, so the client waits for the rest until the
      // stall limit runs out.
      raw.send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npng");
    }
    // Keeping the connection open stops a close from ending the stalled read early.
    raw.wait_for_close(fd);
  });
  services_.icon_repository = repository.base_url();
  // With a one-second stall limit, each lookup must give up well within the 5 s checked below.
  services_.stall_seconds = 1;
  struct Case {
    const char* icon;
    const char* file;
    const char* title;
  };
  const Case cases[] = {{"hero", "311hero.png", "Manifest Hero"},
                        {"ccc", "ccc.png", "C3 from manifest"}};
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(c.icon), answer(std::nullopt, c.title)) << c.icon;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.icon;
    // Neither the oversized body nor the partial one is saved to the folder.
    EXPECT_FALSE(std::filesystem::exists(folder_ / c.file)) << c.icon;
  }
}

TEST(SourceIconDir, UnderTheApplicationFolder) {
  TempDir dir;
  // The folder is created along with any missing parents, including deeper.
  auto folder = source_icons_dir(dir.path() / "deeper" / "com.tarravel.app");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, dir.path() / "deeper" / "com.tarravel.app" / "source-icons");
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
  // An empty base path gives no folder.
  EXPECT_FALSE(source_icons_dir(std::filesystem::path()));
  // A file in the way cannot become the folder.
  write_file(dir.path() / "blocked", "x");
  EXPECT_FALSE(source_icons_dir(dir.path() / "blocked"));

  // Commands take the folder from the state alone: none without one or without a local folder.
  core::AppState state;
  // A default state has an empty local_data_dir, which gives no folder, and so does a null state.
  EXPECT_FALSE(source_icons_dir(&state));
  EXPECT_FALSE(source_icons_dir(nullptr));
  state.local_data_dir = dir.path() / "started" / "com.tarravel.app";
  EXPECT_EQ(source_icons_dir(&state), state.local_data_dir / "source-icons");
}

}  // namespace
}  // namespace tarravel::acquisition
