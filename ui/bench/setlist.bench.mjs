// Setlist page benchmark: a setlist of every song of a 26,194-song library, opened from the
// sidebar and then losing one song (its × button), measured in Chromium.
//   node bench/setlist.bench.mjs [count] [runs]
// Each step is timed from the click to the repainted page, with the longest main-thread task
// seen meanwhile (the page must keep every task under 100 ms), beside its floor in a blank page
// of the same origin: the plainest code doing the same work, summing the lengths of the
// setlist's songs through a Map and writing the rows in view as plain list items (for the
// removal, also filtering the ids and serialising the setlists as the save sends them).
import { makeSongs } from "./gen-library.mjs";
import { launchChromium, startBenchHost } from "./bench-host.mjs";

const count = Number(process.argv[2] ?? 26194);
const runs = Number(process.argv[3] ?? 5);
const songs = makeSongs(count);
const ids = songs.map((s) => s.id);
const host = await startBenchHost({
  "library.json": JSON.stringify(songs),
  "setlists.json": JSON.stringify([{ id: "big", name: "Everything", songIds: ids }]),
  "settings.json": JSON.stringify({
    libraryPaths: ["/music/library-0", "/music/library-1", "/music/library-2"],
    downloadPath: null,
    previewVolume: 1,
  }),
});

// Clicks `selector` and resolves { ms, longest } once the setlist's count reads `expected`
// and a frame has been painted; `longest` is the longest task over the step.
const timedClick = (page, selector, expected) =>
  page.evaluate(
    ([sel, want]) =>
      new Promise((resolve) => {
        let longest = 0;
        const obs = new PerformanceObserver((list) => {
          for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
        });
        obs.observe({ type: "longtask" });
        const start = performance.now();
        document.querySelector(sel).click();
        const check = () => {
          const meta = document.querySelector(".setlist-meta");
          if (meta && meta.textContent.includes(want)) {
            requestAnimationFrame(() =>
              setTimeout(() => {
                const ms = performance.now() - start;
                // Long tasks are reported a moment after they end.
                setTimeout(() => {
                  obs.disconnect();
                  resolve({ ms, longest });
                }, 50);
              }, 0),
            );
          } else setTimeout(check, 2);
        };
        check();
      }),
    [selector, expected],
  );

async function floor(browser) {
  const page = await browser.newPage({ viewport: { width: 1320, height: 840 } });
  await page.route(`${host.baseUrl}/__floor`, (r) =>
    r.fulfill({ contentType: "text/html", body: "<!doctype html><ol id=rows></ol>" }),
  );
  await page.goto(`${host.baseUrl}/__floor`);
  return page.evaluate(async (key) => {
    const call = async (name) =>
      (
        await fetch(`/invoke/${name}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Invoke-Key": key },
          body: "{}",
        })
      ).json();
    const lib = await call("get_cached_songs");
    const [setlist] = await call("get_setlists");
    const byId = new Map(lib.map((s) => [s.id, s]));
    const rows = document.getElementById("rows");
    const draw = (list) => {
      let total = 0;
      for (const id of list) total += byId.get(id)?.songLengthMs ?? 0;
      rows.textContent = "";
      for (const id of list.slice(0, 30)) {
        const li = document.createElement("li");
        li.textContent = `${byId.get(id).name} ${byId.get(id).artist} ${total}`;
        rows.appendChild(li);
      }
    };
    const paint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    let start = performance.now();
    draw(setlist.songIds);
    await paint();
    const open = performance.now() - start;
    start = performance.now();
    const next = setlist.songIds.filter((id) => id !== setlist.songIds[0]);
    JSON.stringify({ setlists: [{ ...setlist, songIds: next }] });
    draw(next);
    await paint();
    return { open, remove: performance.now() - start };
  }, host.key);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const browser = await launchChromium();
try {
  const opens = [];
  const removes = [];
  const floors = [];
  for (let run = 0; run < runs; run++) {
    const page = await browser.newPage({ viewport: { width: 1320, height: 840 } });
    await page.goto(host.baseUrl);
    await page.waitForSelector(".table-body .tr");
    await page.waitForTimeout(500);
    const total = count.toLocaleString("en-US");
    opens.push(await timedClick(page, ".sidebar [data-setlist-id='big']", `${total} songs`));
    await page.waitForTimeout(300);
    const less = (count - 1).toLocaleString("en-US");
    removes.push(
      await timedClick(page, ".setlist-row .row-actions [title='Remove']", `${less} songs`),
    );
    await page.close();
    floors.push(await floor(browser));
    // Back to the whole setlist for the next run.
    await fetch(`${host.baseUrl}/invoke/save_setlists`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Invoke-Key": host.key },
      body: JSON.stringify({ setlists: [{ id: "big", name: "Everything", songIds: ids }] }),
    });
  }
  const line = (what, steps, floorMs) => {
    const ms = median(steps.map((s) => s.ms));
    const longest = Math.max(...steps.map((s) => s.longest));
    console.log(
      `${what}: median ${ms.toFixed(0)} ms to the painted page, longest task ${longest.toFixed(0)} ms ` +
        `(limit 100); floor plain DOM: median ${floorMs.toFixed(1)} ms; ratio ${(ms / floorMs).toFixed(1)}x`,
    );
  };
  console.log(`setlist of ${count} songs, runs: ${runs}`);
  line("open from the sidebar", opens, median(floors.map((f) => f.open)));
  line("remove one song", removes, median(floors.map((f) => f.remove)));
} finally {
  await browser.close();
  host.stop();
}
