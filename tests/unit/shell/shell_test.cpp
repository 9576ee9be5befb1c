/*
 * Tests the shell's page-side pieces by calling its functions directly: the embedded asset tables
 * and their lookup, decompression and content types, the invoke key, and the bridge script put
 * into the page. One test writes the pushed bridge to a temporary folder and runs it under Node
 * with a driver whose fake fetch answers fixed routes, and it skips when Node is absent. The last
 * test builds the app context and checks that its window page is among its assets and that its
 * capability grants exactly the three dialog kinds tried.
 */
#include "shell/shell.h"

#include "core/app_state.h"
#include "shell/app_context.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"

namespace tarravel::shell {
namespace {

namespace fs = std::filesystem;

// Every entry must start with '/', appear once, and decompress to exactly its recorded
// original_size. The index page must then hold the title and an element with id root.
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
  // The first 8 bytes must be the PNG file signature, so the entry decompresses to a real PNG and
  // not just to some bytes of the right length.
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// Lookup sends "" and "/" to the index and drops a query or fragment before matching. It is
// case-sensitive and refuses a ".." segment and any unknown path.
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
  // Bytes that form no valid stream are refused, whatever size they claim to have.
  EXPECT_FALSE(decompress_asset({"/x.js", garbage, sizeof garbage, 10}));
  // A valid stream whose stated size is wrong is refused too.
  const auto* index = find_asset(page_assets(), "/index.html");
  ASSERT_NE(index, nullptr);
  // A copy of a valid entry is set 1 byte over its true size and then, after subtracting 2, 1 byte
  // under it, so a claim that is too long and one that is too short both fail.
  EmbeddedAsset wrong = *index;
  wrong.original_size += 1;
  EXPECT_FALSE(decompress_asset(wrong));
  wrong.original_size -= 2;
  EXPECT_FALSE(decompress_asset(wrong));
}

// The type comes from the extension of the last path segment and ignores case, as "FONT.WOFF2"
// shows. A dot in a directory name does not count, as "/dir.js/file" shows. No extension or an
// unknown one gives application/octet-stream.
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

// A fresh key is 32 lowercase hex digits, and two keys in a row must differ.
TEST(InvokeKey, FreshKeysAreHexAndDiffer) {
  std::string first = make_invoke_key();
  std::string second = make_invoke_key();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
}

// Matching is exact: a change in the first or last digit, a 31-character prefix, one extra
// character, an empty string and uppercase digits are all refused.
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
  // An empty expected key matches nothing, not even an empty key presented.
  EXPECT_FALSE(invoke_key_matches("", ""));
}

// The script goes right after the opening head tag, found without regard to case or attributes and
// not confused with a tag such as header that only begins the same way. With no head tag it goes
// at the very front of the page.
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

// The pushed variant carries the key, the base and a global event entry point and never opens an
// EventSource. The streamed variant, with an empty base, uses an EventSource instead. Neither may
// keep a '%' placeholder.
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

// The window program's bridge script (events pushed by the shell) run in Node with a fake
// fetch, so the page-side half of the GTK bridge is checked without a display.
constexpr const char* kDriver = R"JS(
const assert = require("node:assert/strict");
const fs = require("node:fs");
globalThis.window = globalThis;
const posts = [];
const answers = {
  "/__tarravel/invoke/get_settings": [200, '{"previewVolume":1.0}'],
  "/__tarravel/invoke/open_url": [200, ""],
  "/__tarravel/invoke/get%20settings": [400, '"Command get settings not found"'],
  "/__tarravel/invoke/delete_song": [400, '"Could not delete: gone"'],
  "/__tarravel/dialog/message": [200, '"Ok"'],
  "/__tarravel/dialog/open": [200, '["/a","/b"]'],
  "/__tarravel/dialog/save": [200, "null"],
};
globalThis.fetch = async (url, init) => {
  posts.push({ url, init });
  const [status, text] = answers[url] ?? [404, "no route " + url];
  return { ok: status >= 200 && status < 300, status, text: async () => text };
};
eval(fs.readFileSync(process.argv[2], "utf8"));

(async () => {
  const shell = window.__TARRAVEL__;
  assert.deepEqual(await shell.invoke("get_settings", {}), { previewVolume: 1 });
  assert.equal(posts[0].init.method, "POST");
  assert.equal(posts[0].init.headers["X-Invoke-Key"], "k3y");
  assert.equal(posts[0].init.body, "{}");
  assert.equal(await shell.invoke("open_url", { url: "u" }), null);
  assert.equal(posts[1].init.body, '{"url":"u"}');
  await assert.rejects(shell.invoke("get settings", {}), (e) => e === "Command get settings not found");
  await assert.rejects(shell.invoke("delete_song", {}), (e) => e === "Could not delete: gone");

  const seen = [];
  const first = await shell.listen("scan-progress", (p) => seen.push(p));
  const second = await shell.listen("scan-progress", () => seen.push("second"));
  assert.notEqual(first, second);
  window.__TARRAVEL_EVENT__("scan-progress", { done: 1 });
  await shell.unlisten("scan-progress", second);
  window.__TARRAVEL_EVENT__("scan-progress", { done: 2 });
  window.__TARRAVEL_EVENT__("rv-progress", { done: 3 });
  assert.deepEqual(seen, [{ done: 1 }, "second", { done: 2 }]);

  assert.equal(await shell.dialog.message("Delete?", { title: "Delete song", buttons: "OkCancel" }), "Ok");
  assert.deepEqual(JSON.parse(posts.at(-1).init.body),
                   { title: "Delete song", buttons: "OkCancel", message: "Delete?" });
  assert.deepEqual(await shell.dialog.open({ multiple: true }), ["/a", "/b"]);
  assert.equal(await shell.dialog.save({}), null);

  // The page cannot swap the bridge out.
  window.__TARRAVEL__ = null;
  assert.equal(window.__TARRAVEL__, shell);
  console.log("bridge ok");
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
)JS";

// std::system returns 0 only when "node --version" runs and succeeds; its output is discarded.
bool have_node() { return std::system("node --version >/dev/null 2>&1") == 0; }

// Writes the pushed bridge and the driver to a temporary folder and runs the driver with the
// bridge's path as its argument. stderr is merged into stdout, so a failed assertion prints its
// trace into the test message.
TEST(BridgeScript, PushedBridgeCallsAnswersAndEventsInNode) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  const testing::TempDir dir;
  const fs::path bridge = dir.write("bridge.js", bridge_script({"k3y", "/__tarravel", false}));
  const fs::path driver = dir.write("driver.js", kDriver);
  std::string command = "node " + driver.string() + " " + bridge.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  int status = ::pclose(pipe);
  // The driver exits 1 on any failed assertion, and prints "bridge ok" only after every one of
  // them has passed.
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("bridge ok"), std::string::npos) << output;
}

// The dialog grant is case-sensitive: "Open" and "" are refused, just like kinds never granted.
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
