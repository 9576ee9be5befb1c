// The Download view as a user meets it: the downloads panel never covers a control, failures
// read as failures (an error-shaped search answer, a sign-in wall, a stalled download, a failed
// setlist save), and the lists, menus and dialogs work from the keyboard. At both window sizes.
import {
  chmodSync,
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Locator, Page } from "@playwright/test";
import { startChartFakes, type ChartFakes, type FakeChart, type FakeRvSong } from "./chart-fakes";
import { chooseSource, openDownloadView } from "./browse-steps";
import { test as base, expect, fixturePath } from "./harness";

// Links go to a stand-in opener on PATH that records them.
const openerDir = mkdtempSync(path.join(tmpdir(), "tarravel-opener-"));
const openedLog = path.join(openerDir, "opened.txt");
writeFileSync(
  path.join(openerDir, "xdg-open"),
  `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLog}'\n`,
);
chmodSync(path.join(openerDir, "xdg-open"), 0o755);
process.env.PATH = `${openerDir}:${process.env.PATH ?? ""}`;
const opened = () =>
  existsSync(openedLog) ? readFileSync(openedLog, "utf8").split("\n").filter(Boolean) : [];

const catalog = {
  official: Array.from({ length: 30 }, (_, i) => ({
    name: `Official Pack ${i + 1}`,
    url: `https://example.test/p${i + 1}.zip`,
  })),
  community: [],
  csc: [],
};

const test = base.extend<{ fakes: ChartFakes; lib: string }>({
  fakes: async ({}, use) => {
    const fakes = await startChartFakes();
    await use(fakes);
    await fakes.close();
  },
  hostOptions: async ({ fakes }, use) =>
    use({
      // The HTTP client gives up on a body that sends nothing for this long.
      services: { ...fakes.services, stallSeconds: 2 },
      storeFiles: { "setlist-catalog.json": JSON.stringify(catalog) },
    }),
  lib: async ({ host }, use) => {
    writeFileSync(openedLog, "");
    const lib = path.join(host.workDir, "lib");
    mkdirSync(lib, { recursive: true });
    await host.invoke("set_library_paths", { paths: [lib] });
    await use(lib);
  },
});

const md5 = (n: number) => n.toString(16).padStart(32, "0");
const chart = (n: number): FakeChart => ({
  md5: md5(n),
  chartId: 1000 + n,
  name: `Song ${String(n).padStart(2, "0")}`,
  artist: "Fake Band",
  charter: "Tester",
});
const rv = (id: string, title: string, downloadUrl: string): FakeRvSong => ({
  fileId: id,
  title,
  artist: "Wall Band",
  downloadUrl,
  pageUrl: `http://127.0.0.1:9/rv/song/${id}`,
  fileName: `${id}.zip`,
});

async function searchChorus(page: Page, query = "") {
  await page.locator(".browse-bar .search").fill(query);
  await page.locator(".browse-bar .search").press("Enter");
}

const row = (page: Page, title: string) => page.locator(".browse-row", { hasText: title });

// Scrolls the control's list to its end and asks the page what a click at the control's centre
// would hit: the control itself (or something inside it), or what covers it.
async function hitTest(control: Locator): Promise<string> {
  return control.evaluate((el) => {
    const scroller = el.closest(".browse-results, aside.detail")!;
    scroller.scrollTop = scroller.scrollHeight;
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (hit && el.contains(hit)) return "hit";
    return `covered by ${hit?.closest("[class]")?.className ?? "nothing"} at y ${Math.round(r.top)}`;
  });
}

for (const size of [
  { width: 1320, height: 840 },
  { width: 940, height: 600 },
]) {
  test.describe(`at ${size.width} × ${size.height}`, () => {
    test.use({ viewport: size });

    test("the downloads panel, open or folded, covers no row's action and no detail button", async ({
      page,
      host,
      fakes,
      lib,
    }) => {
      void lib;
      for (let n = 1; n <= 25; n++) fakes.chorusCharts.push(chart(n));
      // Keep the panel up with a few running downloads (stalled ones stay in it as failed).
      const held = [1, 2, 3, 4].map((n) => fakes.holdHalfway(md5(n)));
      await openDownloadView(page, host);
      await searchChorus(page);
      await expect(page.locator(".browse-row")).toHaveCount(25);
      for (const n of [1, 2, 3, 4])
        await row(page, chart(n).name)
          .getByRole("button", { name: /^Download / })
          .click();
      await expect(page.locator(".downloads-panel")).toBeVisible();
      // Open, the last row; folded, the one before it (the last is queued by then).
      for (const [folded, title] of [
        [false, "Song 25"],
        [true, "Song 24"],
      ] as const) {
        if (folded) await page.locator(".downloads-head .caret").click();
        await row(page, title).click({ position: { x: 80, y: 10 } });
        const action = row(page, title).getByRole("button", {
          name: `Download ${title} – Fake Band`,
        });
        expect(await hitTest(action)).toBe("hit");
        const detailButton = page
          .locator("aside.detail")
          .getByRole("button", { name: `Download ${title} – Fake Band` });
        expect(await hitTest(detailButton)).toBe("hit");
        await action.click();
        // Queued or running (the held downloads may have stalled out by now): no longer a button.
        await expect(action).toHaveCount(0);
      }

      // The catalog's last pack too.
      await page.locator(".downloads-head .caret").click();
      await chooseSource(page, "Official Setlists");
      const lastPack = page
        .locator(".catalog-row", { hasText: "Official Pack 30" })
        .getByRole("button", { name: /^Download / });
      expect(await hitTest(lastPack)).toBe("hit");
      held.forEach((h) => h.release());
    });

    test("an error-shaped search answer is a failure, and a new search dims the old results", async ({
      page,
      host,
      fakes,
    }) => {
      for (let n = 1; n <= 3; n++) fakes.chorusCharts.push(chart(n));
      await openDownloadView(page, host);
      await searchChorus(page);
      await expect(page.locator(".browse-row")).toHaveCount(3);
      await expect(page.locator(".browse-options")).toContainText("3 charts");

      for (const [answer, message] of [
        [
          { error: "Search is down for maintenance" },
          "Unexpected response from Chorus Encore: Search is down for maintenance",
        ],
        [{}, "Unexpected response from Chorus Encore: no results"],
      ] as const) {
        fakes.searchAnswer = answer;
        await searchChorus(page, "anything");
        await expect(page.locator(".browse-notice.error")).toHaveText(message);
        await expect(page.getByText("No charts matched your search.")).toHaveCount(0);
        // The last good results stay.
        await expect(page.locator(".browse-row")).toHaveCount(3);
      }
      fakes.searchAnswer = undefined;
      await searchChorus(page, "Song 01");
      await expect(page.locator(".browse-options")).toContainText("1 chart");
      await expect(page.locator(".browse-notice.error")).toHaveCount(0);
    });

    test("a sign-in wall fails the download and offers the download page", async ({
      page,
      host,
      fakes,
      lib,
    }) => {
      void lib;
      fakes.rvSongs.push(rv("w1", "Walled Song", "/files/walled.zip"));
      fakes.htmlFiles.add("/files/walled.zip");
      await openDownloadView(page, host);
      await chooseSource(page, "RhythmVerse");
      await searchChorus(page);
      const r = row(page, "Walled Song");
      await r.getByRole("button", { name: "Download Walled Song – Wall Band" }).click();
      await expect(r.getByRole("button", { name: /^Retry / })).toBeVisible({ timeout: 15_000 });
      await expect(page.locator(".downloads-panel")).toContainText("Failed");

      await r.getByRole("button", { name: "Open download page Walled Song – Wall Band" }).click();
      await expect.poll(opened).toEqual(["http://127.0.0.1:9/rv/song/w1"]);
      await r.click({ position: { x: 80, y: 10 } });
      const detail = page.locator("aside.detail");
      await expect(detail.getByRole("button", { name: /^Retry download / })).toBeVisible();
      await expect(detail.locator(".dl-error")).toContainText("Open it in your browser instead.");
      await detail.getByRole("button", { name: /^Open download page / }).click();
      await r.click({ button: "right" });
      await expect(
        page.locator(".ctx-menu").getByRole("menuitem", { name: "Open download page ↗" }),
      ).toBeVisible();
      await page
        .locator(".ctx-menu")
        .getByRole("menuitem", { name: "Open download page ↗" })
        .click();
      await expect.poll(() => opened().length).toBe(3);
    });

    test("stalled downloads end failed with Retry and the queue goes on", async ({
      page,
      host,
      fakes,
      lib,
    }) => {
      void lib;
      for (let n = 1; n <= 4; n++) fakes.chorusCharts.push(chart(n));
      // The three that run first send half their file and then nothing.
      for (const n of [1, 2, 3]) fakes.stallForever.add(md5(n));
      await openDownloadView(page, host);
      await searchChorus(page);
      for (const n of [1, 2, 3, 4])
        await row(page, chart(n).name)
          .getByRole("button", { name: /^Download / })
          .click();
      await expect(row(page, "Song 04").getByText("Queued")).toBeVisible();
      // Two seconds without data end them; the fourth takes their place and finishes.
      for (const n of [1, 2, 3]) {
        await expect(row(page, chart(n).name).getByRole("button", { name: /^Retry / })).toBeVisible(
          { timeout: 12_000 },
        );
      }
      await expect(row(page, "Song 04").getByText("✓ In library")).toBeVisible({ timeout: 10_000 });
      await expect(page.locator(".download-item.error .download-error")).toHaveCount(3);
      await row(page, "Song 01").click({ position: { x: 80, y: 10 } });
      await expect(
        page.locator("aside.detail").getByRole("button", { name: /^Retry download / }),
      ).toBeVisible();
    });

    test("a setlist save that fails says so", async ({ page, host }) => {
      await page.goto(host.baseUrl);
      // A folder where the setlists file goes: the store cannot be replaced.
      mkdirSync(path.join(host.storeDir, "setlists.json", "blocker"), { recursive: true });
      await page.getByTitle("New or import setlist").click();
      await page.getByText("New setlist", { exact: true }).click();
      await page.getByPlaceholder("Setlist name").fill("Gig");
      await page.getByRole("button", { name: "Create" }).click();
      await expect(page.locator(".toast")).toContainText("Saving setlists failed: ");
      // The page keeps its edit.
      await expect(page.locator(".sidebar")).toContainText("Gig");
    });

    test("lists, menus and dialogs work from the keyboard", async ({ page, host, fakes, lib }) => {
      const songFolders = fixturePath("song_folders");
      test.skip(!existsSync(songFolders), "sample songs not available");
      cpSync(songFolders, lib, { recursive: true });
      await host.invoke("scan_library");
      for (let n = 1; n <= 20; n++) fakes.chorusCharts.push(chart(n));
      await openDownloadView(page, host);
      await searchChorus(page);

      // Result rows: Tab reaches the list, arrows move, Enter selects, Shift+F10 and the menu key open the menu.
      const rows = page.locator(".browse-row");
      await rows.first().focus();
      await page.keyboard.press("ArrowDown");
      await expect(rows.nth(1)).toBeFocused();
      await page.keyboard.press("Enter");
      await expect(page.locator("aside.detail .detail-title")).toHaveText("Song 02");
      for (const key of ["Shift+F10", "ContextMenu"]) {
        await page.keyboard.press(key);
        await expect(page.locator(".ctx-menu")).toBeVisible();
        await page.keyboard.press("Escape");
        await expect(page.locator(".ctx-menu")).toHaveCount(0);
      }

      // Space on a row leaves the list where it was.
      const results = page.locator(".browse-results");
      const scrolled = () => results.evaluate((el) => el.scrollTop);
      const top = await scrolled();
      await page.keyboard.press("Space");
      await page.waitForTimeout(200);
      expect(await scrolled()).toBe(top);

      // Enter on Download: the button gives way to the download's state and the focus stays in
      // its row (on the row, or on the control now in the button's place).
      const download = rows.nth(2).getByRole("button", { name: "Download Song 03" });
      await download.focus();
      await page.keyboard.press("Enter");
      await expect(download).toHaveCount(0);
      await expect
        .poll(() =>
          page.evaluate(() => document.activeElement?.closest(".browse-row")?.textContent ?? ""),
        )
        .toContain("Song 03");

      // Choosing a source with Enter leaves the focus on the source button.
      await page.locator(".source-button").focus();
      await page.keyboard.press("Enter");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await expect(page.locator(".source-button")).toContainText("RhythmVerse");
      await expect(page.locator(".source-button")).toBeFocused();
      await page.keyboard.press("Enter");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await expect(page.locator(".source-button")).toContainText("Official Setlists");
      await expect(page.locator(".source-button")).toBeFocused();

      // Catalog rows.
      const packs = page.locator(".catalog-row");
      await packs.first().focus();
      await page.keyboard.press("ArrowDown");
      await expect(packs.nth(1)).toBeFocused();

      // Library rows: arrows move the selection and the focus with it; the menu key opens the song menu.
      await page.locator(".sidebar").getByText("Library", { exact: true }).click();
      const songRows = page.locator(".table-body .tr[data-id]");
      await songRows.first().focus();
      await page.keyboard.press("Enter");
      await expect(songRows.first()).toHaveClass(/selected/);
      await page.keyboard.press("ArrowDown");
      await expect(songRows.nth(1)).toBeFocused();
      await expect(songRows.nth(1)).toHaveClass(/selected/);
      await page.keyboard.press("Shift+F10");
      await expect(page.locator(".ctx-menu")).toContainText("Open folder");
      await page.keyboard.press("Escape");

      // Enter in the new setlist's name box creates it, and the dialog stays closed.
      await page.getByTitle("New or import setlist").click();
      await page.getByText("New setlist", { exact: true }).click();
      await page.getByPlaceholder("Setlist name").fill("Keys");
      await page.keyboard.press("Enter");
      await expect(page.locator(".setlist-header")).toContainText("Keys");
      await page.waitForTimeout(300);
      await expect(page.locator(".modal")).toHaveCount(0);

      // A rename ended with Enter hands the focus back to the renamed entry.
      await page.locator(".setlist-item", { hasText: "Keys" }).click({ button: "right" });
      await page.locator(".ctx-menu").getByText("Rename", { exact: true }).click();
      await page.locator(".setlist-rename").fill("Keys Live");
      await page.keyboard.press("Enter");
      await expect(page.locator(".setlist-item", { hasText: "Keys Live" })).toBeFocused();
    });
  });
}
