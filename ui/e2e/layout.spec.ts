// The page at the default and the smallest window size with a library of a few thousand
// songs: the table's scrollbars, texts that must show whole, search in other scripts, and
// the keyboard in dialogs and menus.
import type { Locator, Page } from "@playwright/test";
import { makeSongs } from "../bench/gen-library.mjs";
import { expect, test } from "./harness";

type StoredSong = ReturnType<typeof makeSongs>[number];

const generated: StoredSong[] = makeSongs(4000);
const like = (over: Partial<StoredSong> & { id: string }): StoredSong => ({
  ...generated[0],
  path: over.id,
  ...over,
});
const songs: StoredSong[] = [
  ...generated,
  like({
    id: "/music/library-0/jp1",
    name: "残酷な天使のテーゼ",
    artist: "高橋洋子",
    album: "新世紀",
  }),
  like({ id: "/music/library-0/jp2", name: "天使の羽", artist: "ｶﾞﾝﾀﾞﾑ" }),
  like({ id: "/music/library-0/jp3", name: "夜に駆ける", artist: "YOASOBI" }),
  like({ id: "/music/library-1/ru1", name: "Группа крови", artist: "Кино" }),
];
const total = songs.length.toLocaleString("en-US");
const dynamicName = "Friday night at the Velvet Room, second set";
const rules = {
  charters: [],
  decades: ["1980s"],
  diffMax: null,
  diffMin: null,
  genres: [],
  instrument: "",
  lengthMaxSec: null,
  lengthMinSec: null,
  limit: null,
  sources: [],
  yearMax: null,
  yearMin: null,
};
const setlists = [
  {
    id: "0b6c8a52-4a3e-4c1e-9d55-0e0f4b7d9a01",
    name: dynamicName,
    songIds: songs.slice(0, 40).map((s) => s.id),
    rules,
  },
  {
    id: "0b6c8a52-4a3e-4c1e-9d55-0e0f4b7d9a02",
    name: "Warm-up",
    songIds: songs.slice(4000).map((s) => s.id),
  },
];

test.use({
  hostOptions: {
    storeFiles: {
      "settings.json": JSON.stringify({
        libraryPaths: ["/music/library-0", "/music/library-1", "/music/library-2"],
        downloadPath: null,
        previewVolume: 1,
      }),
      "library.json": JSON.stringify(songs),
      "setlists.json": JSON.stringify(setlists),
    },
  },
  // Headless Chromium hides scrollbars unless told otherwise; the real window has them.
  launchOptions: {
    executablePath: "/usr/bin/chromium",
    ignoreDefaultArgs: ["--hide-scrollbars"],
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  },
});

const sizes = [
  [1320, 840],
  [940, 600],
] as const;

async function open(page: Page, baseUrl: string, width: number, height: number) {
  await page.setViewportSize({ width, height });
  await page.goto(baseUrl);
  await expect(page.locator(".toolbar .count")).toHaveText(`${total} / ${total} songs`);
}

// Where the body's vertical scrollbar lies, against the visible content column.
const scrollbarPlace = (page: Page) =>
  page.locator(".table-body").evaluate((body) => {
    const r = body.getBoundingClientRect();
    const column = document.querySelector(".content")!.getBoundingClientRect();
    return {
      width: body.offsetWidth - body.clientWidth,
      left: r.left + body.clientLeft + body.clientWidth,
      right: r.right,
      columnLeft: column.left,
      columnRight: column.right,
    };
  });

// Elements (the box and everything in it) whose text does not fit them.
const overflowing = (box: Locator) =>
  box.evaluate((root) =>
    [root, ...root.querySelectorAll<HTMLElement>("*")]
      .filter((el) => el.scrollWidth > el.clientWidth && el.clientWidth > 0)
      .map((el) => `${el.tagName}.${el.className}: ${el.textContent}`),
  );

// Sizes of the rows the given controls form, top to bottom.
const rowSizes = (controls: Locator) =>
  controls.evaluateAll((els) => {
    const rows = new Map<number, number>();
    for (const el of els) {
      const r = el.getBoundingClientRect();
      const middle = Math.round((r.top + r.bottom) / 2);
      rows.set(middle, (rows.get(middle) ?? 0) + 1);
    }
    return [...rows.entries()].sort((a, b) => a[0] - b[0]).map(([, n]) => n);
  });

for (const [width, height] of sizes) {
  test(`table, whole texts and search at ${width} × ${height}`, async ({ page, host }) => {
    await open(page, host.baseUrl, width, height);
    const body = page.locator(".table-body");

    // The vertical scrollbar stands inside the visible column, before and after scrolling sideways.
    for (const side of ["start", "end"]) {
      if (side === "end") await body.evaluate((el) => (el.scrollLeft = el.scrollWidth));
      const bar = await scrollbarPlace(page);
      expect(bar.width, side).toBeGreaterThan(0);
      expect(bar.left, side).toBeGreaterThanOrEqual(bar.columnLeft);
      expect(bar.right, side).toBeLessThanOrEqual(bar.columnRight);
    }
    expect(await body.evaluate((el) => el.scrollLeft)).toBeGreaterThan(0);
    // ...and the last column's header stands over its cells.
    await expect
      .poll(async () => {
        const head = await page.locator(".table-head .th").last().boundingBox();
        const cell = await page.locator(".table-body .tr .td").last().boundingBox();
        return [Math.round(head!.x - cell!.x), Math.round(head!.width - cell!.width)];
      })
      .toEqual([0, 0]);

    // The count, the placeholder and the bulk bar show whole; the drop-downs and the bulk
    // bar's controls never leave one of them alone on a row.
    await page.locator(".table-body .tr .td-check input").first().click();
    await expect(page.locator(".bulk-bar")).toContainText("1 selected");
    expect(await overflowing(page.locator(".toolbar"))).toEqual([]);
    expect(await overflowing(page.locator(".bulk-bar"))).toEqual([]);
    const placeholder = await page.locator(".toolbar .search").evaluate((el: HTMLInputElement) => {
      const style = getComputedStyle(el);
      const ctx = document.createElement("canvas").getContext("2d")!;
      ctx.font = `${style.fontSize} ${style.fontFamily}`;
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return { text: ctx.measureText(el.placeholder).width, room };
    });
    expect(placeholder.text).toBeLessThanOrEqual(placeholder.room);
    for (const n of await rowSizes(page.locator(".filter-drops select")))
      expect(n).toBeGreaterThan(1);
    for (const n of await rowSizes(
      page.locator(".bulk-bar > *:not(.bulk-actions), .bulk-bar .bulk-actions > button"),
    ))
      expect(n).toBeGreaterThan(1);

    // A word of a Japanese title finds that song and only the songs that hold it.
    const search = page.locator(".toolbar .search");
    const titles = page.locator(".table-body .tr .td:nth-child(2)");
    for (const [query, found] of [
      ["天使", ["天使の羽", "残酷な天使のテーゼ"]],
      ["テーゼ", ["残酷な天使のテーゼ"]],
      ["ガンダム", ["天使の羽"]],
      ["крови", ["Группа крови"]],
    ] as const) {
      await search.fill(query);
      await expect
        .poll(async () => (await titles.allTextContents()).sort())
        .toEqual([...found].sort());
      await expect(page.locator(".toolbar .count")).toHaveText(`${found.length} / ${total} songs`);
    }

    // The dynamic setlist's header shows its whole texts, its buttons on one row.
    await page.locator(".sidebar .setlist-list").getByText(dynamicName).click();
    const header = page.locator(".setlist-header");
    await expect(header.locator("h1")).toHaveText(dynamicName);
    expect(await overflowing(header)).toEqual([]);
    expect(await rowSizes(header.locator("button"))).toEqual([4]);
    expect(await overflowing(page.locator(".setlist-songs"))).toEqual([]);
  });

  test(`keyboard in dialogs and menus at ${width} × ${height}`, async ({ page, host }) => {
    await open(page, host.baseUrl, width, height);
    const dialog = page.getByRole("dialog");
    const focusInDialog = () =>
      page.evaluate(() => !!document.activeElement?.closest("[role=dialog]"));
    const walk = async (times: number) => {
      for (let i = 0; i < times; i++) {
        await page.keyboard.press(i % 3 === 2 ? "Shift+Tab" : "Tab");
        expect(await focusInDialog(), `after ${i + 1} presses`).toBe(true);
      }
    };

    // Add-setlist dialog, opened from the keyboard: named, focused, Tab stays, Escape gives back.
    const plus = page.getByTitle("New or import setlist");
    await plus.focus();
    await page.keyboard.press("Enter");
    await expect(page.getByRole("dialog", { name: "Add a setlist" })).toBeVisible();
    await expect(page.getByRole("button", { name: /^New setlist/ })).toBeFocused();
    await walk(9);
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);
    await expect(plus).toBeFocused();

    // The rules dialog ignores Escape; its Cancel gives the focus back to the "+" button.
    await plus.click();
    await page.getByRole("button", { name: /^Dynamic setlist/ }).click();
    await expect(page.getByRole("dialog", { name: "New dynamic setlist" })).toBeVisible();
    await expect(page.getByPlaceholder("e.g. Fast 80s Rock")).toBeFocused();
    await walk(40);
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog", { name: "New dynamic setlist" })).toBeVisible();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await expect(dialog).toHaveCount(0);
    await expect(plus).toBeFocused();

    // Shortcuts list from "?", and the export dialog from the setlist page.
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("?");
    await expect(page.getByRole("dialog", { name: "Keyboard shortcuts" })).toBeVisible();
    await expect(dialog.getByRole("button", { name: "Close" })).toBeFocused();
    await walk(3);
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);

    // With songs ticked, Escape in the export dialog closes it and clears the ticks.
    await page.locator(".table-body .tr .td-check input").first().click();
    await expect(page.locator(".bulk-bar")).toBeVisible();
    await page.locator(".sidebar .setlist-list").getByText("Warm-up").click();
    const exportButton = page.getByRole("button", { name: "Export Setlist" });
    await exportButton.click();
    await expect(page.getByRole("dialog", { name: 'Export "Warm-up"' })).toBeVisible();
    await walk(6);
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);
    await expect(exportButton).toBeFocused();

    // The song menu: arrows move over its enabled items, Enter runs one, Escape closes.
    await page.locator(".sidebar").getByText("Library", { exact: true }).click();
    await expect(page.locator(".bulk-bar")).toHaveCount(0);
    await page.locator(".table-body .tr").first().click({ button: "right" });
    const menu = page.getByRole("menu");
    await expect(menu.getByRole("menuitem", { name: "Open folder" })).toBeFocused();
    await page.keyboard.press("ArrowDown");
    await expect(menu.getByRole("menuitem", { name: /Add to setlist/ })).toBeFocused();
    await page.keyboard.press("Enter");
    await expect(menu.getByRole("menuitem", { name: "Warm-up" })).toBeVisible();
    await page.keyboard.press("ArrowUp");
    await expect(menu.getByRole("menuitem", { name: "Open folder" })).toBeFocused();
    await page.keyboard.press("ArrowUp");
    await expect(menu.getByRole("menuitem", { name: "Delete song..." })).toBeFocused();
    await page.keyboard.press("Escape");
    await expect(menu).toHaveCount(0);
  });
}
