// The downloads panel with finished downloads covers no control: it is docked below the views,
// under every dialog's overlay, a dialog taller than the window keeps its buttons in view, a
// toast stays under an open dialog, and every control a view shows at rest can be clicked. Also: an export with songs that left the
// library says how many it left out, and the other things that went missing are told. At the
// default and the smallest window size.
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { makeSongs } from "../bench/gen-library.mjs";
import { testWithChartFakes, type FakeChart } from "./chart-fakes";
import { openDownloadView } from "./browse-steps";
import { expect, type TestHost } from "./harness";

// Many genres make the rules dialog taller than the small window, as a real library does.
const genres =
  "blues country disco emo folk funk grunge jazz ska soul reggae swing grindcore".split(" ");
const songs = makeSongs(300).map((s, i) => ({
  ...s,
  hash: i.toString(16).padStart(32, "a"),
  genre: i < genres.length ? genres[i] : s.genre,
}));
// A song folder whose audio file holds no audio.
const brokenAudio = mkdtempSync(path.join(tmpdir(), "tarravel-broken-audio-"));
writeFileSync(path.join(brokenAudio, "song.ogg"), "this is not audio");
songs.push({ ...songs[0], id: brokenAudio, path: brokenAudio, name: "Broken Audio" });
const practice = {
  id: "5d1f8a52-4a3e-4c1e-9d55-0e0f4b7d9a01",
  name: "Friday Practice",
  songIds: [
    ...songs.slice(0, 20).map((s) => s.id),
    "/music/library-0/Old Band - Lost Track",
    ...songs.slice(20, 36).map((s) => s.id),
    "/music/library-1/gone.sng",
  ],
};
const long = {
  id: "5d1f8a52-4a3e-4c1e-9d55-0e0f4b7d9a02",
  name: "Long",
  songIds: songs.slice(0, 80).map((s) => s.id),
};

const md5 = (n: number) => n.toString(16).padStart(32, "0");
const chart = (n: number): FakeChart => ({
  md5: md5(n),
  chartId: 2000 + n,
  name: `Song ${String(n).padStart(2, "0")}`,
  artist: "Fake Band",
  charter: "Tester",
});

const test = testWithChartFakes({
  "library.json": JSON.stringify(songs),
  "setlists.json": JSON.stringify([practice, long]),
});

test.afterAll(() => rmSync(brokenAudio, { recursive: true, force: true }));

/**
 * Controls under `scope` whose centre a click would miss, with what it would hit instead.
 * `reveal` scrolls each control into view first, as a keyboard move would.
 */
async function covered(page: Page, scope: string, controls: string, reveal: boolean) {
  return page.evaluate(
    ([scope, controls, reveal]) => {
      const found = [...document.querySelectorAll<HTMLElement>(`${scope} :is(${controls})`)];
      const faults: string[] = [];
      for (const el of found) {
        if (el.offsetParent === null) continue;
        if (reveal) el.scrollIntoView({ block: "nearest", inline: "nearest" });
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (hit && el.contains(hit)) continue;
        const name =
          el.getAttribute("aria-label") || el.title || el.textContent?.trim() || el.tagName;
        const by = hit?.closest("[class]")?.className ?? "nothing";
        faults.push(`${name} at y ${Math.round(r.top)} is covered by ${by}`);
      }
      return { count: found.length, faults };
    },
    [scope, controls, reveal] as const,
  );
}

/**
 * Every control a click reaches without scrolling (its centre inside the window and inside each
 * box that clips it) whose centre a click would miss, with what it would hit instead.
 */
async function coveredAtRest(page: Page) {
  return page.evaluate(() => {
    const controls = "button, input, select, textarea, a[href], summary, [tabindex='0']";
    const faults: string[] = [];
    let count = 0;
    for (const el of document.querySelectorAll<HTMLElement>(controls)) {
      if (el.offsetParent === null || el.closest(".sr-only")) continue;
      // The menu of a closed disclosure is not drawn, though it keeps its boxes.
      if (el.closest("details:not([open])") && !el.closest("summary")) continue;
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      if (!r.width || !r.height || x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
      let clipped = false;
      for (let box = el.parentElement; box && !clipped; box = box.parentElement) {
        const style = getComputedStyle(box);
        if (style.overflowX === "visible" && style.overflowY === "visible") continue;
        const b = box.getBoundingClientRect();
        const top = b.top + box.clientTop;
        const left = b.left + box.clientLeft;
        clipped = y < top || y >= top + box.clientHeight || x < left || x >= left + box.clientWidth;
      }
      if (clipped) continue;
      count++;
      const hit = document.elementFromPoint(x, y);
      if (hit && el.contains(hit)) continue;
      const name =
        el.getAttribute("aria-label") || el.title || el.textContent?.trim() || el.tagName;
      const by = hit?.closest("[class]")?.className ?? "nothing";
      faults.push(`${name} at y ${Math.round(r.top)} is covered by ${by}`);
    }
    return { count, faults };
  });
}

async function expectNothingCovered(page: Page, what: string) {
  const { count, faults } = await coveredAtRest(page);
  expect(count, what).toBeGreaterThan(5);
  expect(faults, what).toEqual([]);
}

async function expectClear(page: Page, scope: string, controls: string, reveal = true) {
  const { count, faults } = await covered(page, scope, controls, reveal);
  expect(count, `${scope} ${controls}`).toBeGreaterThan(0);
  expect(faults, `${scope} ${controls}`).toEqual([]);
}

// Scrolls a list to its end and waits until it stays there: a virtualised list draws its last
// rows, measures them and may grow, so one jump can land short of the end.
async function scrollToEnd(page: Page, selector: string) {
  await page.locator(selector).evaluate(async (el) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    for (let i = 0; i < 20; i++) {
      el.scrollTop = el.scrollHeight;
      await frame();
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) break;
    }
  });
}

// Searches the 25 fake charts and downloads the first `count` of them into a library folder.
async function downloadFirst(page: Page, host: TestHost, fakes: ChartFakes, count: number) {
  const lib = path.join(host.workDir, "lib");
  mkdirSync(lib, { recursive: true });
  await host.invoke("set_library_paths", { paths: [lib] });
  for (let n = 1; n <= 25; n++) fakes.chorusCharts.push(chart(n));
  await openDownloadView(page, host);
  await page.locator(".browse-bar .search").press("Enter");
  await expect(page.locator(".browse-row")).toHaveCount(25);
  for (let n = 1; n <= count; n++) {
    await page
      .locator(".browse-row", { hasText: chart(n).name })
      .getByRole("button", { name: /^Download / })
      .click();
  }
  await expect(page.locator(".download-item.done")).toHaveCount(count, { timeout: 20_000 });
  await expect(page.locator(".downloads-list")).toBeVisible();
}

async function shoot(page: Page, name: string) {
  const dir = process.env.TARRAVEL_SHOTS;
  if (!dir) return;
  const { width } = page.viewportSize()!;
  for (const theme of ["dark", "light"]) {
    await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
    await page.screenshot({ path: path.join(dir, `${width}-${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
}

for (const size of [
  { width: 1320, height: 840 },
  { width: 940, height: 600 },
]) {
  test.describe(`at ${size.width} × ${size.height}`, () => {
    test.use({ viewport: size });

    test("with three finished downloads the panel covers no control", async ({
      page,
      host,
      fakes,
    }) => {
      await downloadFirst(page, host, fakes, 3);

      await expect(page.locator(".browse-row .in-library")).toHaveCount(3);
      await shoot(page, "results-top");
      // A result row scrolled clear: the last one's actions, and every row's on the way.
      await scrollToEnd(page, ".browse-results");
      await expectClear(page, ".browse-row:last-child", "button", false);
      await expectClear(page, ".browse-results", "button");
      await shoot(page, "results");

      // The rules dialog: its buttons stay in view as it opens, every control can be reached.
      await page.getByTitle("New or import setlist").click();
      await expectClear(page, "[role=dialog]", "button");
      await shoot(page, "add-setlist");
      await page.getByRole("button", { name: /^Dynamic setlist/ }).click();
      const rules = page.getByRole("dialog", { name: "New dynamic setlist" });
      await expect(rules).toBeVisible();
      await expectClear(page, "[role=dialog] .modal-actions", "button", false);
      const box = await page.locator(".modal").evaluate((m) => [m.scrollHeight, m.clientHeight]);
      if (size.height === 600) expect(box[0]).toBeGreaterThan(box[1]);
      await shoot(page, "rules");
      await expectClear(page, "[role=dialog]", "button, input, select");
      await expectClear(page, "[role=dialog] .modal-actions", "button", false);
      await rules.getByRole("button", { name: "Cancel" }).click();

      // The setlist page: its last row scrolled to the end.
      await page.locator(".sidebar .setlist-list").getByText("Long", { exact: true }).click();
      await expect(page.locator(".setlist-row")).not.toHaveCount(0);
      await scrollToEnd(page, ".setlist-songs");
      await expectClear(page, ".setlist-row:last-child", "button", false);
      await expect(page.locator(".setlist-row:last-child .pos")).toHaveText("80");
      await shoot(page, "setlist-end");

      // The export dialog, then an export that leaves out the two songs that are gone.
      await page.locator(".sidebar .setlist-list").getByText("Friday Practice").click();
      // The 21st entry, drawn once the list is scrolled near it (the docked panel takes room).
      await page.locator(".setlist-songs").evaluate((el) => (el.scrollTop = 400));
      await expect(page.locator(".setlist-row.missing .title").first()).toHaveText(
        "Old Band - Lost Track (missing song, no longer in library)",
      );
      await page.getByRole("button", { name: "Export Setlist" }).click();
      await expectClear(page, "[role=dialog]", "button");
      await shoot(page, "export");
      const dest = path.join(host.workDir, "practice.setlist");
      await host.answerDialogs([dest]);
      await page.getByRole("button", { name: /^Clone Hero setlist/ }).click();
      await expect(page.locator(".toast")).toHaveText(
        'Exported "Friday Practice": 36 of 38 songs; 2 are no longer in your library',
      );
      expect(statSync(dest).size).toBe(8 + 35 * 36);

      // The library's last row.
      await page.locator(".sidebar").getByText("Library", { exact: true }).click();
      await scrollToEnd(page, ".table-body");
      const lastRow = ".table-inner > .tr:last-child";
      // The drawn row is the table's last one.
      expect(
        await page.locator(lastRow).evaluate((row) => {
          const inner = row.parentElement!.getBoundingClientRect();
          return Math.round(inner.bottom - row.getBoundingClientRect().bottom);
        }),
      ).toBe(0);
      await expectClear(page, lastRow, ".td-check input", false);
      await shoot(page, "library-end");
    });

    test("with eight finished downloads no control of a view lies under the panel", async ({
      page,
      host,
      fakes,
    }) => {
      await downloadFirst(page, host, fakes, 8);
      await expectNothingCovered(page, "download results");
      await shoot(page, "eight-results");

      await page.locator(".sidebar").getByText("Library", { exact: true }).click();
      await page.locator(".toolbar .search").fill(songs[5].name);
      await page.locator(".table-body .tr[data-id]").first().click();
      await expect(page.locator("aside.detail").getByText("Delete song")).toBeVisible();
      await expectNothingCovered(page, "library with details");
      await shoot(page, "eight-library");
      // The Download view shows the same song's details beside its results.
      await page.locator(".sidebar").getByText("Download", { exact: true }).click();
      await expect(page.locator("aside.detail").getByText("Delete song")).toBeVisible();
      await expectNothingCovered(page, "download results with details");
      await shoot(page, "eight-results-details");
      await page.locator(".sidebar").getByText("Library", { exact: true }).click();

      // A toast shown just before a dialog opens stays under the dialog.
      await page.locator("aside.detail").getByRole("button", { name: "Open folder" }).click();
      await expect(page.locator(".toast")).toBeVisible();
      await page.getByTitle("New or import setlist").click();
      await page.getByRole("button", { name: /^Dynamic setlist/ }).click();
      await expect(page.locator(".toast")).toBeVisible();
      await expectClear(page, "[role=dialog] .modal-actions", "button", false);
      await shoot(page, "eight-toast-rules");
      await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
      await expect(page.locator(".toast")).toHaveCount(0);

      await page.locator(".sidebar").getByText("Settings", { exact: true }).click();
      await expectNothingCovered(page, "settings");
      await shoot(page, "eight-settings");

      await page.locator(".sidebar .setlist-list").getByText("Long", { exact: true }).click();
      await expect(page.locator(".setlist-row")).not.toHaveCount(0);
      await expectNothingCovered(page, "setlist");
      await shoot(page, "eight-setlist");

      await page.locator(".sidebar").getByText("Duplicates", { exact: true }).click();
      await expect(page.locator(".dupe-row")).not.toHaveCount(0);
      await expectNothingCovered(page, "duplicates");
      await shoot(page, "eight-duplicates");
    });
  });
}

for (const size of [
  { width: 1320, height: 840 },
  { width: 940, height: 600 },
]) {
  test(`what went missing is told at ${size.width} × ${size.height}`, async ({ page, host }) => {
    const lib = path.join(host.workDir, "lib");
    mkdirSync(lib, { recursive: true });
    await host.invoke("set_library_paths", { paths: [lib, "/music/library-0"] });
    await page.setViewportSize(size);
    await page.goto(host.baseUrl);

    // A song whose folder is gone: its preview says so, and Open folder tells why it cannot.
    await page.locator(".toolbar .search").fill(songs[5].name);
    await page.locator(".table-body .tr[data-id]").first().click();
    const detail = page.locator("aside.detail");
    await detail.getByRole("button", { name: "Play preview" }).click();
    await expect(detail.getByRole("button", { name: "This song's folder is gone" })).toBeDisabled();
    await detail.getByRole("button", { name: "Open folder" }).click();
    await expect(page.locator(".toast")).toHaveText(
      "Cannot open folder: No such file or directory (os error 2)",
    );
    await shoot(page, "folder-gone");

    // A song whose audio cannot be read.
    await page.locator(".toolbar .search").fill("Broken Audio");
    await page.locator(".table-body .tr[data-id]").first().click();
    await detail.getByRole("button", { name: "Play preview" }).click();
    await expect(detail.getByRole("button", { name: "Could not read the audio" })).toBeDisabled();

    // Missing setlist entries name what they were.
    await page.locator(".sidebar .setlist-list").getByText("Friday Practice").click();
    // Only the rows in view are drawn: the first gone song is near the top, the second ends it.
    await expect(page.locator(".setlist-row.missing .title").first()).toHaveText(
      "Old Band - Lost Track (missing song, no longer in library)",
    );
    await scrollToEnd(page, ".setlist-songs");
    await expect(page.locator(".setlist-row.missing .title").last()).toHaveText(
      "gone.sng (missing song, no longer in library)",
    );
    await page.locator(".setlist-songs").evaluate((el) => (el.scrollTop = 580));
    await shoot(page, "missing-entries");

    // Settings marks the folder that is not there.
    await page.locator(".sidebar").getByText("Settings", { exact: true }).click();
    const rows = page.locator(".folder-row");
    await expect(rows.nth(1)).toContainText("Folder not found");
    await expect(rows.nth(0)).not.toContainText("Folder not found");
    await page.locator(".settings").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await shoot(page, "settings");
  });
}
