#include "shell/shell.h"

#include "core/app_state.h"
#include "shell/app_context.h"

#include <set>

#include <gtest/gtest.h>

namespace tarravel::shell {
namespace {

TEST(PageAssets, EveryEntryDecompressesToItsSizeAndIndexIsThere) {
  auto table = page_assets();
  ASSERT_FALSE(table.empty());
  std::set<std::string_view> paths;
  for (const auto& asset : table) {
    EXPECT_EQ(asset.path.front(), '/') << asset.path;
    EXPECT_TRUE(paths.insert(asset.path).second) << "duplicate " << asset.path;
    auto content = decompress_asset(asset);
    ASSERT_TRUE(content) << asset.path;
    EXPECT_EQ(content->size(), asset.original_size);
  }
  const auto* index = find_asset(table, "/index.html");
  ASSERT_NE(index, nullptr);
  auto html = decompress_asset(*index);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<title>Tarravel</title>"), std::string::npos);
  EXPECT_NE(html->find("id=\"root\""), std::string::npos);
}

TEST(PageAssets, IconTableHoldsThePng) {
  const auto* icon = find_asset(icon_assets(), "/128x128.png");
  ASSERT_NE(icon, nullptr);
  auto png = decompress_asset(*icon);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(PageAssets, LookupNormalisesTheRequestPath) {
  auto table = page_assets();
  const auto* index = find_asset(table, "/index.html");
  EXPECT_EQ(find_asset(table, "/"), index);
  EXPECT_EQ(find_asset(table, ""), index);
  EXPECT_EQ(find_asset(table, "/?x=1"), index);
  EXPECT_EQ(find_asset(table, "/index.html#top"), index);
  EXPECT_EQ(find_asset(table, "/INDEX.HTML"), nullptr);
  EXPECT_EQ(find_asset(table, "/../index.html"), nullptr);
  EXPECT_EQ(find_asset(table, "/missing.js"), nullptr);
}

TEST(PageAssets, CorruptOrMisSizedStreamIsRefused) {
  const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  EXPECT_FALSE(decompress_asset({"/x.js", garbage, sizeof garbage, 10}));
  // A valid stream whose stated size is wrong is refused too.
  const auto* index = find_asset(page_assets(), "/index.html");
  ASSERT_NE(index, nullptr);
  EmbeddedAsset wrong = *index;
  wrong.original_size += 1;
  EXPECT_FALSE(decompress_asset(wrong));
  wrong.original_size -= 2;
  EXPECT_FALSE(decompress_asset(wrong));
}

TEST(PageAssets, ContentTypeByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-BPk7ihiV.js", "text/javascript; charset=utf-8"},
      {"/assets/index-BxOmMOnh.css", "text/css; charset=utf-8"},
      {"/assets/GemunuLibre-SZsp36Az.ttf", "font/ttf"},
      {"/assets/FONT.WOFF2", "font/woff2"},
      {"/logo.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/file.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(InvokeKey, FreshKeysAreHexAndDiffer) {
  std::string first = make_invoke_key();
  std::string second = make_invoke_key();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
}

TEST(InvokeKey, OnlyTheExactKeyMatches) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string presented;
    bool matches;
  };
  const Case cases[] = {
      {key, true},
      {"0123456789abcdef0123456789abcdee", false},  // last digit differs
      {"1123456789abcdef0123456789abcdef", false},  // first digit differs
      {key.substr(0, 31), false},
      {key + "0", false},
      {"", false},
      {"0123456789ABCDEF0123456789ABCDEF", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invoke_key_matches(key, c.presented), c.matches) << c.presented;
  EXPECT_FALSE(invoke_key_matches("", ""));
}

TEST(BridgeScript, InjectedBeforeAnyPageScript) {
  struct Case {
    std::string_view html;
    std::string_view expected;
  };
  const Case cases[] = {
      {"<html><head><title>T</title></head></html>",
       "<html><head><script>S</script><title>T</title></head></html>"},
      {"<HTML><HEAD lang=\"en\"><meta></HEAD>",
       "<HTML><HEAD lang=\"en\"><script>S</script><meta></HEAD>"},
      {"<header></header><head>x", "<header></header><head><script>S</script>x"},
      {"<body>no head</body>", "<script>S</script><body>no head</body>"},
  };
  for (const auto& c : cases) EXPECT_EQ(inject_script(c.html, "S"), c.expected) << c.html;
}

TEST(BridgeScript, CarriesKeyBaseAndTransport) {
  std::string pushed = bridge_script({"k3y", "/__tarravel", false});
  EXPECT_NE(pushed.find("const KEY = \"k3y\""), std::string::npos);
  EXPECT_NE(pushed.find("const BASE = \"/__tarravel\""), std::string::npos);
  EXPECT_NE(pushed.find("__TARRAVEL_EVENT__"), std::string::npos);
  EXPECT_EQ(pushed.find("EventSource"), std::string::npos);
  EXPECT_EQ(pushed.find('%'), std::string::npos) << "placeholder left";

  std::string streamed = bridge_script({"k3y", "", true});
  EXPECT_NE(streamed.find("EventSource"), std::string::npos);
  EXPECT_EQ(streamed.find("__TARRAVEL_EVENT__"), std::string::npos);
  EXPECT_EQ(streamed.find('%'), std::string::npos) << "placeholder left";
}

TEST(AppContext, DescribesTheOneWindowAndItsGrants) {
  auto context = build_app_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_NE(find_asset(context->assets, "/" + context->window.page), nullptr);

  for (std::string_view kind : {"open", "save", "message"}) {
    EXPECT_TRUE(capability_allows_dialog(context->capability, kind)) << kind;
  }
  for (std::string_view kind : {"ask", "confirm", "", "Open"}) {
    EXPECT_FALSE(capability_allows_dialog(context->capability, kind)) << kind;
  }
}

}  // namespace
}  // namespace tarravel::shell
