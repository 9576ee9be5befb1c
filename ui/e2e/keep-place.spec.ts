// The page keeps the player's place: PageDown and PageUp keep the focus on a row, a new search
// starts at the top, and a bulk delete that cannot move a song says so and keeps it ticked.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { makeSongs } from "../bench/gen-library.mjs";
import { test as base, expect } from "./harness";

const songs = makeSongs(2000);
const long = {
  id: "5d1f8a52-4a3e-4c1e-9d55-0e0f4b7d9a03",
  name: "Long",
  songIds: songs.slice(0, 200).map((s) => s.id),
};

const test = base.extend({
  hostOptions: async ({}, use) =>
    use({
      storeFiles: {
        "library.json": JSON.stringify(songs),
        "setlists.json": JSON.stringify([long]),
        "settings.json": JSON.stringify({ libraryPaths: ["/music/library-0"], downloadPath: null }),
      },
    }),
});

// The focused element: whether it is a row of `rows`, its place among them and whether it
// lies wholly inside the list's visible box.
async function focusedRow(page: Page, rows: string, list: string) {
  return page.evaluate(
    ([rows, list]) => {
      const el = document.activeElement as HTMLElement | null;
      if (!el?.matches(rows)) return { row: false, inView: false, text: el?.tagName ?? "" };
      const r = el.getBoundingClientRect();
      const box = document.querySelector(list)!.getBoundingClientRect();
      return {
        row: true,
        inView: r.top >= box.top - 1 && r.bottom <= box.bottom + 1,
        text: el.textContent ?? "",
      };
    },
    [rows, list] as const,
  );
}

for (const size of [
  { width: 1320, height: 840 },
  { width: 940, height: 600 },
]) {
  test.describe(`at ${size.width} × ${size.height}`, () => {
    test.use({ viewport: size });

    test("PageDown twice then PageUp keeps the focus on a row in view", async ({ page, host }) => {
      await page.goto(host.baseUrl);
      const cases = [
        { rows: ".table-body .tr[data-id]", list: ".table-body" },
        { rows: ".setlist-row", list: ".setlist-songs" },
      ];
      for (const { rows, list } of cases) {
        if (rows === ".setlist-row")
          await page.locator(".sidebar .setlist-list").getByText("Long", { exact: true }).click();
        await page.locator(rows).first().click();
        const first = (await focusedRow(page, rows, list)).text;
        let previous = first;
        for (const key of ["PageDown", "PageDown", "PageUp"]) {
          await page.keyboard.press(key);
          // Each key moves the focus to another row; the next key waits until it has landed.
          await expect
            .poll(async () => {
              const f = await focusedRow(page, rows, list);
              return f.row && f.text !== previous;
            })
            .toBe(true);
          previous = (await focusedRow(page, rows, list)).text;
        }
        const after = await focusedRow(page, rows, list);
        expect(after, rows).toMatchObject({ row: true, inView: true });
        expect(after.text, rows).not.toBe(first);
        // The keys that follow still act on the list.
        await page.keyboard.press("Home");
        await expect.poll(() => focusedRow(page, rows, list)).toMatchObject({ text: first });
      }
    });

    test("a search typed while scrolled down shows its first result at the top", async ({
      page,
      host,
    }) => {
      await page.goto(host.baseUrl);
      const body = page.locator(".table-body");
      await body.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await expect.poll(() => body.evaluate((el) => el.scrollTop)).toBeGreaterThan(10_000);
      await page.locator(".toolbar .search").fill("night");
      await expect(page.locator(".toolbar .count")).not.toHaveText(/^2,000 \//);
      const shown = await page.locator(".table-inner").evaluate((el) => el.offsetHeight);
      expect(shown).toBeGreaterThan(2 * size.height);
      await expect.poll(() => body.evaluate((el) => el.scrollTop)).toBe(0);
      // A new sort starts at the top too.
      await body.evaluate((el) => (el.scrollTop = 3000));
      await page.locator(".table-head").getByRole("button", { name: "Artist" }).click();
      await expect.poll(() => body.evaluate((el) => el.scrollTop)).toBe(0);
    });
  });
}

// Song folders in a folder of their own; the trash lies inside the second one's folder, which
// the trash therefore cannot take (a folder cannot move into itself), whoever runs the test.
const trashTest = base.extend<{ songsDir: string }>({
  songsDir: async ({}, use) => {
    const dir = mkdtempSync(path.join(tmpdir(), "tarravel-e2e-trash-"));
    await use(dir);
    rmSync(dir, { recursive: true, force: true });
  },
  hostOptions: async ({ songsDir }, use) => {
    const folders = ["Song A", "Song B", "Song C"].map((name) => path.join(songsDir, name));
    const xdg = path.join(folders[1], "xdg");
    for (const dir of [...folders, xdg]) mkdirSync(dir, { recursive: true });
    const library = makeSongs(3).map((s, i) => ({
      ...s,
      id: folders[i],
      path: folders[i],
      name: path.basename(folders[i]),
    }));
    await use({
      env: { XDG_DATA_HOME: xdg },
      storeFiles: {
        "library.json": JSON.stringify(library),
        "settings.json": JSON.stringify({ libraryPaths: [songsDir], downloadPath: null }),
      },
    });
  },
});

trashTest(
  "a bulk delete tells how many songs could not be moved and keeps them ticked",
  async ({ page, host }) => {
    await page.goto(host.baseUrl);
    await expect(page.locator(".table-body .tr[data-id]")).toHaveCount(3);
    await page.keyboard.press("Control+a");
    await expect(page.locator(".bulk-count")).toHaveText("3 selected");
    await host.answerDialogs(["Ok"]);
    await page.locator(".bulk-bar").getByRole("button", { name: "Delete" }).click();
    await expect(page.locator(".toast")).toHaveText(
      "Moved 2 song(s) to trash; 1 could not be moved: Invalid argument",
    );
    await expect(page.locator(".table-body .tr[data-id]")).toHaveCount(1);
    await expect(page.locator(".table-body .tr.checked")).toHaveText(/Song B/);
    await expect(page.locator(".bulk-count")).toHaveText("1 selected");
  },
);
