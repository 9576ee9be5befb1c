/*
 * Tests sync_source_icons against a fake repository: it replaces sources.txt from the repository,
 * walks the paged listing of the icon folder and downloads only the plain files the target folder
 * lacks. The fixture points the service config at the fake and creates an empty source-icons
 * folder. Helpers build listing JSON and read back what landed in the folder or which pages were
 * requested. The cases cover name filtering, when paging stops, the twenty-page cap, an
 * unreachable repository and the limit on parallel downloads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "acquisition/icons/source_icon.h"
#include "fakes/fake_icon_repository.h"
#include "support/test_support.h"

namespace tarravel::acquisition {
namespace {

namespace fs = std::filesystem;
using fakes::FakeIconRepository;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One listing entry of type blob, shaped like a repository tree item, whose path lies under
// public/icons/.
std::string blob(const std::string& name) {
  return R"({"id":"x","name":")" + name + R"(","type":"blob","path":"public/icons/)" + name + "\"}";
}

// A listing page of the given entries.
std::string page_of(const std::vector<std::string>& entries) {
  std::string out = "[";
  // out.size() > 1 means an entry already follows the opening bracket, so a comma goes first;
  // page_of({}) gives "[]".
  for (const auto& entry : entries) out += (out.size() > 1 ? "," : "") + entry;
  return out + "]";
}

// Names go into a set because directory_iterator order is unspecified, so comparisons must not
// depend on it.
std::set<std::string> folder_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class SyncTest : public ::testing::Test {
 protected:
  SyncTest() {
    services_.icon_repository = repo_.base_url();
    services_.connect_to = {"::127.0.0.1:9"};
    folder_ = dir_.path() / "source-icons";
    fs::create_directories(folder_);
  }

  // The page query parameter of every tree-listing request, in the order the requests were made.
  std::vector<std::string> pages_asked() const {
    std::vector<std::string> pages;
    for (const auto& request : repo_.fake().requests()) {
      if (request.path.find("/repository/tree") != std::string::npos) {
        pages.push_back(request.param("page"));
      }
    }
    return pages;
  }

  mutable FakeIconRepository repo_;
  core::ServiceConfig services_;
  TempDir dir_;
  fs::path folder_;
};

TEST_F(SyncTest, RefreshesTitlesAndFetchesOnlyMissingPlainFiles) {
  write_file(folder_ / "sources.txt", "old'='Old\n");
  write_file(folder_ / "empty.png", "");     // present, even if empty
  write_file(folder_ / "Upper.png", "old");  // present only under another letter case
  repo_.set_sources("new'='New\n");
  repo_.set_page("1", page_of({
                          blob("a.png"),
                          blob("empty.png"),
                          blob("upper.png"),
                          blob("missing.png"),  // 404
                          R"({"name":"sub","type":"tree"})",
                          R"({"name":7,"type":"blob"})",
                          R"("not an object")",
                          blob("../evil.png"),
                          blob("c:evil.png"),
                          blob("back\\\\slash.png"),
                          blob(".."),
                          blob(""),
                      }));
  // sub and the two hostile names are served too, so their absence from the requests below shows
  // they were filtered by name and type, not lost to a failed download.
  for (const char* name : {"a.png", "empty.png", "upper.png", "sub", "../evil.png", "c:evil.png"}) {
    repo_.set_icon(name, std::string("icon:") + name);
  }

  sync_source_icons(folder_, services_);

  EXPECT_EQ(read_file(folder_ / "sources.txt"), "new'='New\n");
  EXPECT_EQ(read_file(folder_ / "a.png"), "icon:a.png");
  EXPECT_EQ(read_file(folder_ / "upper.png"), "icon:upper.png");
  EXPECT_EQ(read_file(folder_ / "empty.png"), "");
  // upper.png is fetched beside Upper.png, so presence is judged by exact name. missing.png got a
  // 404 and leaves no file.
  EXPECT_EQ(folder_names(folder_),
            (std::set<std::string>{"sources.txt", "a.png", "empty.png", "Upper.png", "upper.png"}));
  // If "../evil.png" were used as a path, the file would land in dir_ itself, one level above the
  // icon folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "evil.png"));

  std::set<std::string> icons_asked;
  for (const auto& request : repo_.fake().requests()) {
    // Every request, whether for the listing, the sources text or an icon, must carry this
    // User-Agent.
    EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0") << request.target;
    if (request.path.find("/public/icons/") != std::string::npos) icons_asked.insert(request.path);
    if (request.path.find("/repository/tree") != std::string::npos) {
      EXPECT_EQ(request.target,
                "/api/v4/projects/clonehero%2Fsources/repository/tree"
                "?ref=master&path=public/icons&per_page=100&page=1");
    }
  }
  const std::string base = "/clonehero/sources/-/raw/master/public/icons/";
  // Only the three well-formed names absent from the folder are asked for. empty.png is not among
  // them because an existing file counts even at zero bytes.
  EXPECT_EQ(icons_asked,
            (std::set<std::string>{base + "a.png", base + "upper.png", base + "missing.png"}));
}

TEST_F(SyncTest, ListingPagesStopAtAShortPageOrAFailure) {
  std::vector<std::string> full;
  for (int i = 0; i < 100; ++i) full.push_back(blob("p" + std::to_string(i) + ".png"));
  std::vector<std::string> full_of_trees(100, R"({"name":"d","type":"tree"})");
  // asked is the expected page numbers in order. downloaded is the expected file count in a fresh
  // folder; the counts show no sources.txt is written, since these repositories have no sources
  // text set.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pages;
    std::vector<std::string> asked;
    std::size_t downloaded;
  };
  // A page of 100 entries means more may follow, so the next page is asked. A failed page, an
  // empty or short page, or anything but a JSON array ends the listing. In the third case page 3
  // is served but never asked, leaving just z.png.
  const std::vector<Case> cases = {
      {"full page then failure", {{"1", page_of(full)}}, {"1", "2"}, 100},
      {"full page then empty page", {{"1", page_of(full)}, {"2", "[]"}}, {"1", "2"}, 100},
      // A page counts its entries of every kind.
      {"full page of folders then short",
       {{"1", page_of(full_of_trees)}, {"2", page_of({blob("z.png")})}, {"3", page_of(full)}},
       {"1", "2"},
       1},
      {"not an array", {{"1", R"({"message":"404 Project Not Found"})"}}, {"1"}, 0},
      {"broken json", {{"1", "[{"}}, {"1"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIconRepository repo;
    for (const auto& [page, json] : c.pages) repo.set_page(page, json);
    for (int i = 0; i < 100; ++i) repo.set_icon("p" + std::to_string(i) + ".png", "x");
    repo.set_icon("z.png", "z");
    TempDir dir;
    // The fixture's config is shared across cases, so each case points it at its own fake.
    services_.icon_repository = repo.base_url();
    sync_source_icons(dir.path(), services_);
    std::vector<std::string> asked;
    for (const auto& request : repo.fake().requests()) {
      if (request.path.find("/repository/tree") != std::string::npos) {
        asked.push_back(request.param("page"));
      }
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(folder_names(dir.path()).size(), c.downloaded);
  }
}

TEST_F(SyncTest, StopsAfterTwentyPages) {
  // Every one of the 21 pages is full at 100 entries, so only the cap can end the walk, and
  // page20.png is the last icon fetched.
  for (int page = 1; page <= 21; ++page) {
    std::vector<std::string> entries(100, R"({"name":"d","type":"tree"})");
    entries[0] = blob("page" + std::to_string(page) + ".png");
    repo_.set_page(std::to_string(page), page_of(entries));
    repo_.set_icon("page" + std::to_string(page) + ".png", "x");
  }
  sync_source_icons(folder_, services_);
  EXPECT_EQ(pages_asked().size(), 20u);
  EXPECT_TRUE(fs::exists(folder_ / "page20.png"));
  EXPECT_FALSE(fs::exists(folder_ / "page21.png"));
}

TEST_F(SyncTest, NothingChangesWithoutTheRepository) {
  write_file(folder_ / "sources.txt", "keep'='Me\n");
  // An unreachable repository must leave the folder exactly as it was, sources.txt included.
  services_.icon_repository = "http://127.0.0.1:9";
  sync_source_icons(folder_, services_);
  EXPECT_EQ(folder_names(folder_), (std::set<std::string>{"sources.txt"}));
  EXPECT_EQ(read_file(folder_ / "sources.txt"), "keep'='Me\n");

  // A failed sources.txt request keeps the old file; an empty answer empties it.
  services_.icon_repository = repo_.base_url();
  repo_.set_sources(std::nullopt);
  sync_source_icons(folder_, services_);
  EXPECT_EQ(read_file(folder_ / "sources.txt"), "keep'='Me\n");
  repo_.set_sources("");
  sync_source_icons(folder_, services_);
  EXPECT_EQ(read_file(folder_ / "sources.txt"), "");
  // No folder: nothing is asked at all.
  repo_.fake().clear_requests();
  sync_source_icons(std::nullopt, services_);
  EXPECT_TRUE(repo_.fake().requests().empty());
}

TEST_F(SyncTest, AtMostSixteenDownloadsInFlight) {
  std::vector<std::string> entries;
  for (int i = 0; i < 48; ++i) {
    entries.push_back(blob("i" + std::to_string(i) + ".png"));
    repo_.set_icon("i" + std::to_string(i) + ".png", "x");
  }
  repo_.set_page("1", page_of(entries));
  // Each icon answer is held back 60 ms. Done one by one, 48 downloads would take about 2.9 s;
  // with 16 at once it takes at least three rounds, about 180 ms. The peak of concurrent requests
  // must stay at or below 16, yet reach 2 to show that downloads overlap.
  repo_.set_icon_delay(std::chrono::milliseconds(60));
  sync_source_icons(folder_, services_);
  EXPECT_EQ(folder_names(folder_).size(), 48u);
  EXPECT_LE(repo_.peak_in_flight(), 16);
  EXPECT_GE(repo_.peak_in_flight(), 2);
}

}  // namespace
}  // namespace tarravel::acquisition
