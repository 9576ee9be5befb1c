// Responsiveness while downloads stream: 50,000 synthetic songs in the test host, three pack
// downloads from a loopback file host that never stops sending, measured in Chromium.
//   node bench/download.bench.mjs [count]
// Prints the time from a keystroke in a search box to the frame that shows the new text, for
// a bare <input> on an empty page (the plainest tool doing the same work), for the page idle,
// and for the page while three downloads stream progress events; then the ratios. Typing is
// fast (a key every 30 ms), so the library search also shows what its own filtering costs.
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { makeSongs } from "./gen-library.mjs";
import { launchChromium, startBenchHost } from "./bench-host.mjs";

const count = Number(process.argv[2] ?? 50000);

// A pack that keeps coming: 16 KiB every 4 ms per download (about 4 MB/s), with a length
// beyond the run, so the percentage moves about twice a second.
const chunk = Buffer.alloc(16 * 1024, 7);
const server = createServer((req, res) => {
  res.writeHead(200, { "Content-Type": "application/zip", "Content-Length": 200 * 1024 * 1024 });
  const timer = setInterval(() => res.write(chunk), 4);
  res.on("close", () => clearInterval(timer));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const fileBase = `http://127.0.0.1:${server.address().port}`;

const packs = ["Stream One", "Stream Two", "Stream Three"];
const host = await startBenchHost((root) => {
  const libs = [0, 1, 2].map((i) => path.join(root, `library-${i}`));
  for (const l of libs) mkdirSync(l);
  return {
    "library.json": JSON.stringify(makeSongs(count), null, 2),
    "settings.json": JSON.stringify({ libraryPaths: libs, downloadPath: null, previewVolume: 1 }),
    "setlist-catalog.json": JSON.stringify({
      official: [],
      community: packs.map((name, i) => ({ name, url: `${fileBase}/pack-${i}.zip` })),
      csc: [],
    }),
  };
});
const { baseUrl } = host;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) =>
  [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

// Keystroke (the event's own time stamp, so time spent waiting for a busy page counts) to
// the frame after the box changed.
async function typeTimes(page, selector, words) {
  await page.evaluate((sel) => {
    const input = document.querySelector(sel);
    window.__keyTimes = [];
    if (input.dataset.timed) return;
    input.dataset.timed = "1";
    input.addEventListener("keydown", (e) => (window.__keyAt = e.timeStamp), true);
    input.addEventListener("input", () => {
      const start = window.__keyAt;
      requestAnimationFrame(() =>
        setTimeout(() => window.__keyTimes.push(performance.now() - start), 0),
      );
    });
  }, selector);
  await page.focus(selector);
  for (const word of words) {
    for (const ch of word) {
      await page.keyboard.press(ch === " " ? "Space" : ch);
      await page.waitForTimeout(30);
    }
    for (let i = 0; i < word.length; i++) {
      await page.keyboard.press("Backspace");
      await page.waitForTimeout(30);
    }
  }
  await page.waitForTimeout(200);
  return page.evaluate(() => window.__keyTimes);
}

const words = ["night fire", "beyonce", "ac dc road", "storm"];
const browser = await launchChromium();
try {
  const bare = await browser.newPage({ viewport: { width: 1320, height: 840 } });
  await bare.setContent('<input class="search">');
  const plain = await typeTimes(bare, ".search", words);
  await bare.close();

  const page = await browser.newPage({ viewport: { width: 1320, height: 840 } });
  // Counts the progress events that reach the page.
  await page.addInitScript(() => {
    const Real = window.EventSource;
    window.__progress = 0;
    window.EventSource = class extends Real {
      constructor(...args) {
        super(...args);
        this.addEventListener("catalog-progress", () => window.__progress++);
      }
    };
  });
  await page.goto(baseUrl);
  await page.waitForSelector(".table-body .tr", { timeout: 60000 });
  await typeTimes(page, ".toolbar .search", words); // warm-up
  const idle = await typeTimes(page, ".toolbar .search", words);

  await page.getByRole("button", { name: "Download", exact: true }).click();
  await page.locator(".source-button").click();
  await page.getByRole("option", { name: /Community Setlists/ }).click();
  await page.waitForSelector(".catalog-row");
  const filterIdle = await typeTimes(page, ".catalog-view .search", words);
  for (const name of packs) {
    await page
      .locator(".catalog-row")
      .filter({ hasText: name })
      .getByRole("button", { name: "Download" })
      .click();
  }
  await page.waitForFunction(
    () =>
      document.querySelectorAll(".download-status").length === 3 &&
      [...document.querySelectorAll(".download-status")].every((s) => /%$/.test(s.textContent)),
    null,
    { timeout: 20000 },
  );
  const events = await page.evaluate(async () => {
    const before = window.__progress;
    await new Promise((r) => setTimeout(r, 2000));
    return (window.__progress - before) / 2;
  });
  const filterBusy = await typeTimes(page, ".catalog-view .search", words);
  await page.getByRole("button", { name: /Library/ }).click();
  await page.waitForSelector(".table-body .tr");
  const libraryBusy = await typeTimes(page, ".toolbar .search", words);
  const still = await page.evaluate(() =>
    [...document.querySelectorAll(".download-status")].map((s) => s.textContent),
  );
  await page.close();

  const line = (label, xs) =>
    console.log(
      `${label}: median ${median(xs).toFixed(1)} ms, p95 ${p95(xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms (${xs.length} keys)`,
    );
  console.log(
    `songs: ${count}; progress events per second while streaming: ${events}; downloads at the end: ${still.join(", ")}`,
  );
  line("bare <input> on an empty page", plain);
  line("library search, idle", idle);
  line("catalog filter, idle", filterIdle);
  line("catalog filter, 3 downloads streaming", filterBusy);
  line("library search, 3 downloads streaming", libraryBusy);
  const ratio = (a, b) => (median(a) / median(b)).toFixed(2);
  console.log(
    `ratio to the bare input: filter streaming ${ratio(filterBusy, plain)}, library streaming ${ratio(libraryBusy, plain)}; ` +
      `streaming/idle: filter ${ratio(filterBusy, filterIdle)}, library ${ratio(libraryBusy, idle)}`,
  );
} finally {
  await browser.close();
  host.stop();
  server.closeAllConnections?.();
  server.close();
}
