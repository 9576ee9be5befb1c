/*
 * Tests the setlist catalog from parsing to the file on disk. The cases cover reading the object
 * and array JSON forms and writing the object form back. They also cover merging user entries
 * ahead of built-in ones and turning names into icon keys. Building the title-to-icon map and
 * assigning icons comes next. Last is load_pack_catalog, which reads a user copy from the data
 * folder, writes back the merged lists and falls back to the built-in lists when the copy is
 * broken or not a regular file.
 */
#include "acquisition/packs/pack_catalog.h"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tarravel::acquisition {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(SetlistCatalog, ReadsBothFormsAndRefusesAnyBadEntry) {
  struct Case {
    std::string text;
    bool ok;
    Catalog expected;
  };
  // In the object form, lists are named and unknown keys such as _comment and extra are ignored.
  // In the array form, lists come by position as official, community, csc. An entry may be an
  // object or an array of name, url and icon, and missing fields become empty.
  const Case cases[] = {
      {R"({"_comment":"x","csc":[{"name":"A","url":"u","icon":"i","extra":1}],"official":[["B"]]})",
       true,
       {{{"B", "", ""}}, {}, {{"A", "u", "i"}}}},
      {R"([[["A","u"]],[{"name":"B"}]])", true, {{{"A", "u", ""}}, {{"B", "", ""}}, {}}},
      {R"({})", true, {}},
      {R"({"official":[{"name":"A","url":"u",}]})", false, {}},   // trailing comma
      {R"({"official":[{"name":"A","icon":null}]})", false, {}},  // null for a text
      {R"({"official":[{"url":"u"}]})", false, {}},               // no name
      {R"({"official":[{"name":"A","name":"B"}]})", false, {}},   // a field twice
      {R"({"official":[],"official":[]})", false, {}},            // a list twice
      {R"({"official":[[]]})", false, {}},                        // empty array entry
      {R"({"official":[["a","b","c","d"]]})", false, {}},         // too long
      {R"([[],[],[],[]])", false, {}},
  };
  for (const auto& c : cases) {
    auto got = parse_catalog(c.text);
    // ASSERT rather than EXPECT, so a failed parse never reaches the dereference below.
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.expected) << c.text;
    }
  }
  // A top-level array may hold at most three lists, and the error text reports the length it
  // found.
  EXPECT_EQ(parse_catalog(R"([[],[],[],[]])").error(),
            "invalid length 4, expected at most 3 lists");
  // The output always holds all three lists, writing an empty one as [], and it omits an empty
  // icon field.
  EXPECT_EQ(
      catalog_json({{{"A", "u", ""}}, {{"B", "v", "i"}}, {}}),
      R"({"official":[{"name":"A","url":"u"}],"community":[{"name":"B","url":"v","icon":"i"}],"csc":[]})");
}

// A stand-in for the program's catalog, which ships with empty lists.
const std::string kTestBuiltin =
    R"({"_comment":"c","official":[{"name":"Guitar Hero II","url":"http://x/gh2.zip"},{"name":"Rock Band 3","url":"http://x/rb3.zip"}],"community":[{"name":"Pack A","url":"http://x/a.7z"}],"csc":[{"name":"Q1 2024: Winter","url":"http://x/q1.rar"}]})";

TEST(SetlistCatalog, BuiltInCatalogParsesWithUniqueNames) {
  // The program's own text is checked too, but kTestBuiltin is what gives the pairwise loops
  // entries to compare.
  for (std::string_view text : {builtin_catalog_json(), std::string_view(kTestBuiltin)}) {
    auto builtin = parse_catalog(text);
    ASSERT_TRUE(builtin) << builtin.error();
    // Names need to be unique only within one list; each pair i < j is compared once.
    for (const auto* list : {&builtin->official, &builtin->community, &builtin->csc}) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        for (std::size_t j = i + 1; j < list->size(); ++j)
          EXPECT_NE((*list)[i].name, (*list)[j].name);
      }
    }
  }
}

// User entries keep their order, duplicates among them included, and come first. A built-in entry
// is dropped only when a user entry has exactly its name. Here "Gamma" goes, while "Beta" stays
// because "beta" differs in case.
TEST(SetlistCatalog, MergeKeepsUserEntriesFirstAndComparesNamesExactly) {
  const std::vector<CatalogEntry> builtin = {
      {"Alpha", "b1", ""}, {"Beta", "b2", "x"}, {"Gamma", "b3", ""}};
  const std::vector<CatalogEntry> user = {
      {"Gamma", "u3", ""}, {"beta", "u2", ""}, {"Gamma", "dup", ""}};
  const std::vector<CatalogEntry> expected = {{"Gamma", "u3", ""},
                                              {"beta", "u2", ""},
                                              {"Gamma", "dup", ""},
                                              {"Alpha", "b1", ""},
                                              {"Beta", "b2", "x"}};
  EXPECT_EQ(merge_catalog_entries(user, builtin), expected);
}

// The key keeps only ASCII letters, lowercased, and digits, outside brackets. In "a(b]c)d", '('
// opens depth 1 and 'b' is dropped. Then ']' closes back to 0, so 'c' is kept, the ')' at depth 0
// is dropped and 'd' is kept. The non-ASCII bytes, the spaces and the colon are all dropped.
TEST(SetlistCatalog, NormalisesNamesOutsideBrackets) {
  const std::pair<std::string, std::string> cases[] = {
      {"Demo Pack 3: Night Drive [Drums Only] (Remastered)", "demopack3nightdrive"},
      {"Guitar Hero XII Remixed", "guitarheroxiiremixed"},
      {"a(b]c)d", "acd"},  // one shared depth; a closer at depth 0 is dropped
      {"))X((y", "x"},
      {"Caf\xC3\xA9 99", "caf99"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_icon_key(in), out) << in;
}

TEST(SetlistCatalog, AssignsIconsByDefaultAliasThenTitles) {
  // Manifest pairs are read before the text lines. Each title is normalised, and the first key for
  // a title wins. Lines without the '=' separator or with a blank title are skipped, "\r\n"
  // endings are handled and keys are trimmed.
  const auto titles = build_icon_title_map(
      {{"gh3", "Guitar Hero III"}, {"other", "guitar hero iii"}, {"notitle", ""}},
      std::string("rb3 '=' Rock Band 3\r\nnoseparator\nblank'=' \t\nGH3X'='Guitar Hero III\n"
                  "Late'='Rock Band 3\n'='Keyless Pack"));
  // "other" and the GH3X line give titles with the same key, so both lose to the first manifest
  // pair.
  EXPECT_EQ(titles.at("guitarheroiii"), "gh3");  // manifest first, first key wins
  EXPECT_EQ(titles.at("rockband3"), "rb3");      // earlier line wins
  EXPECT_EQ(titles.at("keylesspack"), "");       // an empty key is kept
  EXPECT_FALSE(titles.count(""));                // a blank title is skipped

  struct Case {
    CatalogEntry entry;
    std::optional<std::string> default_icon;
    std::optional<std::string> icon;  // nothing: dropped
  };
  // An entry's own icon is kept and a default icon applies when none is set. The remaining names
  // match built-in aliases or the title map. A name with words added after a mapped title, or with
  // a bracketed suffix, still gets that title's icon. An entry whose url is blank, Unicode spaces
  // included, is dropped.
  const Case cases[] = {
      {{"Guitar Hero XII Remixed", "u", ""}, {}, "ghx2setlist"},
      {{"Guitar Hero X", "u", ""}, {}, "ghx"},
      {{"The A-Z Pack", "u", ""}, {}, "A2Z"},
      {{"Guitar Hero III - DLC", "u", ""}, {}, "gh3"},
      {{"Rock Band 3: Extra Songs [Drums]", "u", ""}, {}, "rb3"},
      {{"Keyless Pack (2020)", "u", ""}, {}, ""},
      {{"Unknown", "u", ""}, {}, ""},
      {{"Guitar Hero III", "u", "mine"}, {}, "mine"},
      {{"June 2024: Heat", " u ", ""}, "csc", "csc"},
      {{"May 2024: Rain", "u", "kept"}, "csc", "kept"},
      {{"Guitar Hero III", "  ", ""}, {}, std::nullopt},
      {{"Guitar Hero III", "\u00a0\u3000", ""}, {}, std::nullopt},
      {{"Guitar Hero III", "", ""}, "csc", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = assign_catalog_icons({c.entry}, c.default_icon, titles);
    if (!c.icon) {
      EXPECT_TRUE(got.empty()) << c.entry.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.entry.name;
    EXPECT_EQ(got[0].icon, *c.icon) << c.entry.name;
    // The url is not trimmed, as the " u " case shows.
    EXPECT_EQ(got[0].url, c.entry.url);  // untrimmed
  }
}

// The data folder does not exist yet, so the first load must create both nested folders before
// writing the copy.
TEST(SetlistCatalog, CommandMergesWritesBackAndSparesABrokenCopy) {
  TempDir dir;
  const auto data = dir / "data" / "nested";
  const auto icons = dir / "icons";
  std::filesystem::create_directories(icons);
  write_file(icons / "sources.txt", "rb3'='Rock Band 3\n");
  const CatalogPlaces places{data, icons, {}, kTestBuiltin};
  auto builtin = *parse_catalog(kTestBuiltin);
  const auto user_file = data / "setlist-catalog.json";

  // First call: the copy is created from the built-in lists, without "_comment" or icons.
  auto first = load_pack_catalog(places);
  // Even though icons are assigned in the returned catalog, the written copy holds the built-in
  // lists only.
  auto written = parse_catalog(read_file(user_file));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, builtin);
  EXPECT_EQ(read_file(user_file).find("_comment"), std::string::npos);
  // The copy is pretty-printed with a two-space indent and starts with the official list.
  EXPECT_EQ(read_file(user_file).substr(0, 17), "{\n  \"official\": [");

  // A user entry replaces the built-in one of its name; an empty link hides it but is stored.
  const auto& hidden = builtin.official.at(0).name;
  // The copy mixes forms: an object entry, the hidden name as a one-element array with no link,
  // and a csc entry as a name-link pair.
  write_file(user_file,
             R"({"official":[{"name":"Rock Band 3 - Custom","url":"http://x/a.zip"},[")" + hidden +
                 R"("]],"csc":[["Mine","http://x/b.zip"]]})");
  auto merged = load_pack_catalog(places);
  ASSERT_FALSE(merged.official.empty());
  // User entries come first, and the new name gets its icon from the sources.txt line because it
  // starts with the mapped title.
  EXPECT_EQ(merged.official[0], (CatalogEntry{"Rock Band 3 - Custom", "http://x/a.zip", "rb3"}));
  for (const auto& e : merged.official) EXPECT_NE(e.name, hidden);
  // A csc entry without its own icon gets the icon "csc".
  EXPECT_EQ(merged.csc.at(0), (CatalogEntry{"Mine", "http://x/b.zip", "csc"}));
  const auto stored = read_file(user_file);
  auto reread = parse_catalog(stored);
  ASSERT_TRUE(reread);
  // The stored copy keeps both user entries and then the built-in entries they did not replace.
  // With kTestBuiltin's two official entries, that is 2 user entries plus 1 remaining built-in
  // entry, 3 in all.
  EXPECT_EQ(reread->official.at(1), (CatalogEntry{hidden, "", ""}));
  EXPECT_EQ(reread->official.size(), builtin.official.size() + 1);
  load_pack_catalog(places);
  // Loading the merged copy again gives the same text, so repeated loads do not grow the file.
  EXPECT_EQ(read_file(user_file), stored);  // a second call rewrites the same content

  // A broken copy contributes nothing and keeps its text.
  const std::string broken = R"({"official":[{"name":"Mine","url":"http://x/a.zip",}]})";
  write_file(user_file, broken);
  // The result is compared with a load that has no data folder at all, so the broken copy adds
  // nothing.
  auto fallback = load_pack_catalog(places);
  EXPECT_EQ(read_file(user_file), broken);
  const CatalogPlaces nowhere{std::nullopt, icons, {}, kTestBuiltin};
  EXPECT_EQ(fallback, load_pack_catalog(nowhere));
}

// Named pipes in place of the copy or of sources.txt would block the window's thread for good;
// they count as unreadable and are left where they are.
TEST(SetlistCatalog, CommandPassesOverFilesThatAreNotRegular) {
  TempDir dir;
  const auto data = dir / "data";
  const auto icons = dir / "icons";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(icons);
  ASSERT_EQ(::mkfifo((data / "setlist-catalog.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((icons / "sources.txt").c_str(), 0600), 0);
  const CatalogPlaces places{data, icons, {}, kTestBuiltin};
  const CatalogPlaces nowhere{std::nullopt, std::nullopt, {}, kTestBuiltin};

  std::promise<Catalog> answered;
  auto answer = answered.get_future();
  std::thread([places, promise = std::move(answered)]() mutable {
    promise.set_value(load_pack_catalog(places));
  }).detach();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Matching a load with neither folder shows that the sources.txt pipe added no icon titles
  // either.
  EXPECT_EQ(answer.get(), load_pack_catalog(nowhere));
  EXPECT_TRUE(std::filesystem::is_fifo(data / "setlist-catalog.json"));
}

}  // namespace
}  // namespace tarravel::acquisition
