// Runs the window program's bridge script (events pushed by the shell) in Node with a fake
// fetch, so the page-side half of the GTK bridge is checked without a display.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "support/files.h"

namespace tarravel::shell {
namespace {

namespace fs = std::filesystem;

// A Node driver that points window at the global object and replaces fetch with a fixed route
// table, where unknown URLs get 404. It then evals the bridge file passed as argv[2] and checks
// invoke, listen, unlisten, the dialogs, and that window.__TARRAVEL__ cannot be replaced. The
// "get%20settings" route matches only if the bridge URL-encodes the command name. Any failed
// assertion exits with status 1, and reaching the end prints "bridge ok".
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

// std::system returns zero only when node starts and exits cleanly. Its version output is
// discarded.
bool have_node() { return std::system("node --version >/dev/null 2>&1") == 0; }

TEST(BridgeScript, PushedBridgeCallsAnswersAndEventsInNode) {
  // A machine without Node skips the test instead of failing it.
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  const testing::TempDir dir;
  // The key "k3y" and prefix "/__tarravel" must match the driver's header assertion and route
  // table.
  const fs::path bridge = dir.write("bridge.js", bridge_script({"k3y", "/__tarravel", false}));
  const fs::path driver = dir.write("driver.js", kDriver);
  // Node takes the driver as the script and passes the bridge path as argv[2]. Stderr is merged so
  // assertion errors appear in the failure message.
  std::string command = "node " + driver.string() + " " + bridge.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  // Checking the marker as well as the exit status shows that the async body actually reached its
  // end.
  EXPECT_NE(output.find("bridge ok"), std::string::npos) << output;
}

}  // namespace
}  // namespace tarravel::shell
