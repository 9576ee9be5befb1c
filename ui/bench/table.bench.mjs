// Table benchmark: 50,000 synthetic songs in the test host, measured in Chromium.
//   node bench/table.bench.mjs [count] [page loads]
// Prints the time from the get_cached_songs answer to the first painted table rows, and
// from a keystroke in the search box to the repainted rows, each beside its floor measured
// in the same page: JSON.parse of the same answer, and a plain filter of the same rows; then
// the longest task of a bulk delete of 1,000 songs out of 26,000 (its own library).
import { mkdirSync } from "node:fs";
import path from "node:path";
import { makeSongs } from "./gen-library.mjs";
import { launchChromium, startBenchHost } from "./bench-host.mjs";

const count = Number(process.argv[2] ?? 50000);
const runs = Number(process.argv[3] ?? 5);

const host = await startBenchHost({
  "library.json": JSON.stringify(makeSongs(count), null, 2),
  "settings.json": JSON.stringify({
    libraryPaths: ["/music/library-0", "/music/library-1", "/music/library-2"],
    downloadPath: null,
    previewVolume: 1,
  }),
});
const { baseUrl, key: invokeKey } = host;

// The floors run in a fresh blank page of the same origin once the app's page has closed, so
// that the benchmark's own work never takes the app's idle time: that page fetches the same answer,
// times JSON.parse of it (the load's floor) and keeps each song's searchable fields as one
// lower-case text for the keystroke's floor, a plain filter of the same rows.
async function openFloor() {
  const page = await browser.newPage();
  await page.route(`${baseUrl}/__floor`, (r) =>
    r.fulfill({ contentType: "text/html", body: "<!doctype html><title>floor</title>" }),
  );
  await page.goto(`${baseUrl}/__floor`);
  const ms = await page.evaluate(async (key) => {
    const res = await fetch("/invoke/get_cached_songs", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Invoke-Key": key },
      body: "{}",
    });
    const body = await res.text();
    const start = performance.now();
    window.__songs = JSON.parse(body);
    const parsed = performance.now() - start;
    window.__plainRows = window.__songs.map((s) =>
      [s.name, s.artist, s.album, s.charter, s.genre].join(" ").toLowerCase(),
    );
    window.__songs = undefined;
    return parsed;
  }, invokeKey);
  return { page, ms };
}

const plainFilter = (page, text) =>
  page.evaluate((next) => {
    const words = next
      .toLowerCase()
      .split(" ")
      .filter((w) => w !== "");
    const start = performance.now();
    window.__kept = window.__plainRows.filter((r) => words.every((w) => r.includes(w)));
    return performance.now() - start;
  }, text);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const browser = await launchChromium();
try {
  const loads = [];
  const parses = [];
  const keys = [];
  const filters = [];
  for (let run = 0; run < runs; run++) {
    const timed = [];
    const page = await browser.newPage({ viewport: { width: 1320, height: 840 } });
    // The shell's primitives are frozen; time the answer where it arrives, at fetch.
    await page.addInitScript(() => {
      const realFetch = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const res = await realFetch(input, init);
        if (String(input).endsWith("/invoke/get_cached_songs")) {
          const text = res.text.bind(res);
          res.text = async () => {
            const body = await text();
            window.__songsAt = performance.now();
            return body;
          };
        }
        return res;
      };
      new MutationObserver((_, obs) => {
        if (document.querySelector(".table-body .tr")) {
          obs.disconnect();
          requestAnimationFrame(() =>
            setTimeout(() => (window.__paintedAt = performance.now()), 0),
          );
        }
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(baseUrl);
    await page.waitForFunction(() => window.__paintedAt !== undefined, null, { timeout: 60000 });
    loads.push(await page.evaluate(() => window.__paintedAt - window.__songsAt));
    // A person looks at the table before typing; the first keystroke comes half a second later.
    await page.waitForTimeout(500);

    await page.focus(".search");
    for (const text of [
      "n",
      "ni",
      "nigh",
      "night f",
      "night",
      "",
      "z",
      "",
      "beyonce",
      "",
      "ac dc r",
      "",
    ]) {
      const ms = await page.evaluate(
        (next) =>
          new Promise((resolve) => {
            const input = document.querySelector(".search");
            const countEl = document.querySelector(".toolbar .count");
            const before = countEl.textContent;
            const start = performance.now();
            let settled = false;
            const done = (changed) => {
              if (settled) return;
              settled = true;
              requestAnimationFrame(() =>
                setTimeout(() => resolve(changed ? performance.now() - start : null), 0),
              );
            };
            const obs = new MutationObserver(() => {
              if (countEl.textContent !== before) {
                obs.disconnect();
                done(true);
              }
            });
            obs.observe(countEl, { characterData: true, childList: true, subtree: true });
            const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
            setter.call(input, next);
            input.dispatchEvent(new Event("input", { bubbles: true }));
            // A keystroke that leaves the count as it was is not timed.
            setTimeout(() => {
              obs.disconnect();
              done(false);
            }, 1500);
          }),
        text,
      );
      if (ms === null) continue;
      keys.push(ms);
      timed.push(text);
    }
    await page.close();
    // The floors come after the app's page has closed, so neither disturbs the other.
    const floor = await openFloor();
    parses.push(floor.ms);
    for (const text of timed) filters.push(await plainFilter(floor.page, text));
    await floor.page.close();
  }
  const ms = (xs) => xs.map((x) => x.toFixed(0)).join(", ");
  console.log(`songs: ${count}, page loads: ${runs}`);
  console.log(
    `get_cached_songs answer -> first painted rows: median ${median(loads).toFixed(0)} ms (${ms(loads)}); ` +
      `floor JSON.parse of the answer: median ${median(parses).toFixed(0)} ms (${ms(parses)}); ` +
      `ratio ${(median(loads) / median(parses)).toFixed(2)}x`,
  );
  console.log(
    `search keystroke -> repainted rows: median ${median(keys).toFixed(1)} ms, max ${Math.max(...keys).toFixed(1)} ms ` +
      `over ${keys.length}; floor plain filter of the rows: median ${median(filters).toFixed(1)} ms, ` +
      `max ${Math.max(...filters).toFixed(1)} ms; ratio ${(median(keys) / median(filters)).toFixed(1)}x (median)`,
  );
  console.log(await bulkDeleteLine());
} finally {
  await browser.close();
  host.stop();
}

// A bulk delete of 1,000 songs (real, empty folders, trashed into a temporary trash) out of a
// 26,000-song library, ticked through a search: the longest task the page runs from the
// confirmation to the toast, while the rows leave the table (goal: under 100 ms).
async function bulkDeleteLine(total = 26000, doomed = 1000) {
  const del = await startBenchHost((root) => {
    process.env.XDG_DATA_HOME = path.join(root, "xdg");
    const dir = path.join(root, "songs");
    const songs = makeSongs(total);
    for (let i = 0; i < doomed; i++) {
      const song = songs[i * Math.floor(total / doomed)];
      song.path = song.id = path.join(dir, `doomed ${i}`);
      song.artist = "Doomed Band";
      mkdirSync(song.path, { recursive: true });
    }
    return {
      "library.json": JSON.stringify(songs),
      "settings.json": JSON.stringify({ libraryPaths: [dir], downloadPath: null }),
    };
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1320, height: 840 } });
    await page.goto(del.baseUrl);
    await page.waitForSelector(".table-body .tr");
    await page.fill(".search", "doomed band");
    await page.waitForFunction(
      (n) => document.querySelector(".toolbar .count")?.textContent?.startsWith(n),
      doomed.toLocaleString("en-US"),
    );
    await page.locator(".table-body .tr").first().click();
    await page.keyboard.press("Control+a");
    await fetch(`${del.baseUrl}/dialog-answers`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Invoke-Key": del.key },
      body: JSON.stringify(["Ok"]),
    });
    await page.evaluate(() => {
      window.__tasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__tasks.push(e.duration);
      }).observe({ type: "longtask" });
    });
    const start = Date.now();
    await page.keyboard.press("Delete");
    // A row clicked while the rows leave: the time until its details are drawn.
    await page.waitForTimeout(3000);
    const clickMs = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const rows = document.querySelectorAll(".table-body .tr[data-id]:not(.selected)");
          const detail = document.querySelector("aside.detail");
          const begin = performance.now();
          new MutationObserver((_, obs) => {
            obs.disconnect();
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - begin), 0));
          }).observe(detail, { subtree: true, childList: true, characterData: true });
          rows[Math.min(3, rows.length - 1)].click();
        }),
    );
    await page.waitForSelector(".toast", { timeout: 120000 });
    const seconds = (Date.now() - start) / 1000;
    const toast = await page.textContent(".toast");
    const tasks = await page.evaluate(() => window.__tasks);
    await page.close();
    const longest = tasks.length ? Math.max(...tasks) : 0;
    return (
      `bulk delete of ${doomed} of ${total} songs: longest task ${longest.toFixed(0)} ms ` +
      `(goal under 100 ms), ${tasks.filter((t) => t > 50).length} tasks over 50 ms, ` +
      `${seconds.toFixed(1)} s, a row click during it shown in ${clickMs.toFixed(0)} ms; "${toast}"`
    );
  } finally {
    del.stop();
  }
}
