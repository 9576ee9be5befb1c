// The library table follows its rows as drawn: in a table grouped by artist ranges and the
// moving keys go group by group; tick boxes and rows carry names and places a screen reader can
// say; and a bulk delete of songs above the view keeps the first row in view where it was.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { makeSongs } from "../bench/gen-library.mjs";
import { test as base, expect } from "./harness";

// By title the four artists take turns, so the rows of one group lie four apart in title
// order: Alpha has Song 03, 07, …, 79 and comes first; Delta (Song 00, 04, …, 76) comes last.
const artists = ["Delta", "Charlie", "Bravo", "Alpha"];
const title = (i: number) => `Song ${String(i).padStart(2, "0")}`;
const songs = makeSongs(80).map((s, i) => ({ ...s, name: title(i), artist: artists[i % 4] }));
// The rows as the grouped table draws them, headings as "#Artist".
const drawn = [...artists]
  .sort()
  .flatMap((a) => [`#${a}`, ...songs.filter((s) => s.artist === a).map((s) => s.name)]);

const test = base.extend({
  hostOptions: async ({}, use) =>
    use({
      storeFiles: {
        "library.json": JSON.stringify(songs),
        "settings.json": JSON.stringify({ libraryPaths: ["/music/library-0"], downloadPath: null }),
      },
    }),
});

const row = (page: Page, name: string) =>
  page.locator(".table-body .tr[data-id]").filter({ hasText: new RegExp(`^${name}`) });

// The title of the focused row, which must be the selected one.
async function focusedTitle(page: Page) {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el?.matches(".table-body .tr.selected")) return `not a selected row: ${el?.className}`;
    return el.querySelector(".td:nth-child(2)")?.textContent ?? "";
  });
}

// The row whose top edge is at the top of the table body, and how far it is from it.
async function firstInView(page: Page) {
  return page.locator(".table-body").evaluate((body) => {
    const top = body.getBoundingClientRect().top;
    const rows = [...body.querySelectorAll<HTMLElement>(".tr")]
      .map((r) => ({ r, box: r.getBoundingClientRect() }))
      .filter(({ box }) => box.bottom > top + 1)
      .sort((a, b) => a.box.top - b.box.top);
    const first = rows[0];
    return {
      title: first?.r.querySelector(".td:nth-child(2)")?.textContent ?? "",
      offset: Math.round((first?.box.top ?? 0) - top),
    };
  });
}

// Song folders of their own, with a trash in a temporary folder that takes them.
const deleteTest = base.extend<{ songsDir: string }>({
  songsDir: async ({}, use) => {
    const dir = mkdtempSync(path.join(tmpdir(), "tarravel-e2e-place-"));
    await use(dir);
    rmSync(dir, { recursive: true, force: true });
  },
  hostOptions: async ({ songsDir }, use) => {
    const xdg = path.join(songsDir, "xdg");
    mkdirSync(xdg);
    const library = makeSongs(80).map((s, i) => {
      const folder = path.join(songsDir, "songs", title(i));
      mkdirSync(folder, { recursive: true });
      return { ...s, id: folder, path: folder, name: title(i), source: songsDir };
    });
    await use({
      env: { XDG_DATA_HOME: xdg },
      storeFiles: {
        "library.json": JSON.stringify(library),
        "settings.json": JSON.stringify({ libraryPaths: [songsDir], downloadPath: null }),
      },
    });
  },
});

for (const size of [
  { width: 1320, height: 840 },
  { width: 940, height: 600 },
]) {
  test.describe(`at ${size.width} × ${size.height}`, () => {
    test.use({ viewport: size });

    test("grouped by artist, ranges and keys follow the rows as drawn", async ({ page, host }) => {
      await page.goto(host.baseUrl);
      await page.getByRole("combobox", { name: "Group by" }).selectOption("artist");
      await expect(page.locator(".group-header").first()).toHaveText(/^Alpha/);

      // Neighbours in one group, and neighbours across a group's end.
      for (const [from, to] of [
        ["Song 03", "Song 07"],
        ["Song 79", "Song 02"],
      ]) {
        await row(page, from).getByRole("checkbox").click();
        await row(page, to)
          .getByRole("checkbox")
          .click({ modifiers: ["Shift"] });
        await expect(page.locator(".bulk-count")).toHaveText("2 selected");
        await expect(page.locator(".table-body .tr.checked")).toHaveCount(2);
        await page.locator(".bulk-bar").getByRole("button", { name: "Clear" }).click();
      }

      // ArrowDown at a group's last row goes to the next group's first, and back.
      await row(page, "Song 79").click();
      await expect.poll(() => focusedTitle(page)).toBe("Song 79");
      for (const [key, expected] of [
        ["ArrowDown", "Song 02"],
        ["ArrowUp", "Song 79"],
        ["End", "Song 76"],
        ["Home", "Song 03"],
      ]) {
        await page.keyboard.press(key);
        await expect.poll(() => focusedTitle(page), key).toBe(expected);
      }

      // PageDown moves a page of drawn rows on, over headings, and stays in view.
      const page1 = await page
        .locator(".table-body")
        .evaluate((el) => Math.max(1, Math.floor(el.clientHeight / 30) - 1));
      let at = drawn.indexOf("Song 03");
      for (let i = 0; i < 2; i++) {
        at += page1;
        while (drawn[at].startsWith("#")) at++;
        await page.keyboard.press("PageDown");
        await expect.poll(() => focusedTitle(page), `PageDown ${i + 1}`).toBe(drawn[at]);
      }
      const focused = page.locator(".table-body .tr:focus");
      const box = (await page.locator(".table-body").boundingBox())!;
      const r = (await focused.boundingBox())!;
      expect(r.y).toBeGreaterThanOrEqual(box.y - 1);
      expect(r.y + r.height).toBeLessThanOrEqual(box.y + box.height + 1);
    });

    test("tick boxes, headers and rows have names and places in the whole table", async ({
      page,
      host,
    }) => {
      await page.goto(host.baseUrl);
      const grid = page.getByRole("grid");
      await expect(grid).toHaveAttribute("aria-rowcount", String(songs.length + 1));
      await page.getByRole("combobox", { name: "Group by" }).selectOption("artist");
      // The column headers, every song and every heading, drawn or not.
      await expect(grid).toHaveAttribute("aria-rowcount", String(drawn.length + 1));
      expect(await page.locator(".table-body [role=row]").count()).toBeLessThan(drawn.length);

      const names: [role: Parameters<Page["getByRole"]>[0], name: string][] = [
        ["checkbox", "Select all"],
        ["checkbox", "Tick Song 03"],
        ["checkbox", "Tick Song 07"],
        ["columnheader", "Title"],
        ["columnheader", "Size"],
        ["button", "Title"],
        ["rowheader", "Alpha"],
      ];
      for (const [role, name] of names)
        await expect(grid.getByRole(role, { name, exact: true }), `${role} ${name}`).toHaveCount(1);
      await expect(grid.getByRole("columnheader", { name: "Title" })).toHaveAttribute(
        "aria-sort",
        "ascending",
      );
      expect(await grid.getByRole("columnheader").count()).toBe(10);
      expect(await grid.getByRole("gridcell", { name: "Song 03", exact: true }).count()).toBe(1);

      // Each row's place counts the headings; the last row is the last of the count.
      await expect(row(page, "Song 03")).toHaveAttribute("aria-rowindex", "3");
      await expect(page.locator(".group-header").nth(1)).toHaveAttribute(
        "aria-rowindex",
        String(drawn.indexOf("#Bravo") + 2),
      );
      await row(page, "Song 03").click();
      await page.keyboard.press("End");
      await expect(row(page, "Song 76")).toHaveAttribute("aria-rowindex", String(drawn.length + 1));
    });
  });

  deleteTest.describe(`at ${size.width} × ${size.height}`, () => {
    deleteTest.use({ viewport: size });

    deleteTest(
      "after a bulk delete of rows above the view the first row in view stays first",
      async ({ page, host }) => {
        await page.goto(host.baseUrl);
        await row(page, "Song 00").getByRole("checkbox").click();
        await row(page, "Song 04")
          .getByRole("checkbox")
          .click({ modifiers: ["Shift"] });
        await expect(page.locator(".bulk-count")).toHaveText("5 selected");
        // Song 30 at the top, a third of it scrolled above.
        const body = page.locator(".table-body");
        await body.evaluate((el) => (el.scrollTop = 30 * 30 + 10));
        await expect.poll(() => firstInView(page)).toEqual({ title: "Song 30", offset: -10 });

        await host.answerDialogs(["Ok"]);
        await page.locator(".bulk-bar").getByRole("button", { name: "Delete" }).click();
        await expect(page.locator(".toast")).toHaveText("Moved 5 song(s) to trash");
        await expect(page.locator(".toolbar .count")).toHaveText("75 / 75 songs");
        await expect.poll(() => firstInView(page)).toEqual({ title: "Song 30", offset: -10 });
      },
    );
  });
}
