// A long setlist from the keyboard and the names a screen reader hears, at the default and the
// smallest window size: the song list is one Tab stop however long it is, its row actions work
// from the focused row by keys and by its menu, and no control is named by a glyph alone.
import type { Page } from "@playwright/test";
import { makeSongs } from "../bench/gen-library.mjs";
import { testWithChartFakes } from "./chart-fakes";
import { expect, type TestHost } from "./harness";

interface StoredSetlist {
  id: string;
  name: string;
  songIds: string[];
}

// 500 songs named "Song 000" onwards, all of them in the setlist "Big"; two share a chart, so
// the Duplicates view has a group.
const songs = makeSongs(500).map((s: Record<string, unknown>, i: number) => ({
  ...s,
  name: `Song ${String(i).padStart(3, "0")}`,
  hash: i < 2 ? "ab".repeat(16) : "",
}));
const ids: string[] = songs.map((s: { id: string }) => s.id);
const big: StoredSetlist = { id: "big", name: "Big", songIds: ids };

const test = testWithChartFakes({
  "library.json": JSON.stringify(songs),
  "setlists.json": JSON.stringify([big]),
  "settings.json": JSON.stringify({
    libraryPaths: ["/music/library-0", "/music/library-1", "/music/library-2"],
    downloadPath: null,
    previewVolume: 1,
  }),
});

const rowAt = (page: Page, index: number) =>
  page.locator(`.setlist-songs .setlist-row[data-index="${index}"]`);
const focusedRow = (page: Page) =>
  page.evaluate(() => {
    const row = document.activeElement?.closest<HTMLElement>(".setlist-row");
    return row
      ? { index: Number(row.dataset.index), title: row.querySelector(".title")!.textContent }
      : null;
  });
const storedOrder = async (host: TestHost) =>
  (await host.invoke<StoredSetlist[]>("get_setlists"))[0].songIds;
const title = (index: number) => `Song ${String(index).padStart(3, "0")}`;

async function openBig(page: Page, host: TestHost, width: number, height: number) {
  await page.setViewportSize({ width, height });
  await page.goto(host.baseUrl);
  await page.locator(".sidebar [data-setlist-id='big']").click();
  await expect(page.locator(".setlist-meta")).toContainText("500 songs");
}

// Every button, link, menu item and other control the accessibility tree holds, with its name.
async function controlNames(page: Page): Promise<{ role: string; name: string }[]> {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
      nodes: { ignored: boolean; role?: { value: string }; name?: { value: string } }[];
    };
    const roles = new Set(["button", "link", "menuitem", "checkbox", "combobox", "option", "tab"]);
    return nodes
      .filter((n) => !n.ignored && roles.has(n.role?.value ?? ""))
      .map((n) => ({ role: n.role!.value, name: String(n.name?.value ?? "") }));
  } finally {
    await cdp.detach();
  }
}

for (const [width, height] of [
  [1320, 840],
  [940, 600],
] as const) {
  test(`a 500-song setlist is one Tab stop and its rows move from the keyboard at ${width} × ${height}`, async ({
    page,
    host,
  }) => {
    await openBig(page, host, width, height);
    await rowAt(page, 2).click();
    await expect(page.locator("aside.detail .detail-title")).toHaveText(title(2));
    expect(await focusedRow(page)).toEqual({ index: 2, title: title(2) });

    // Tab leaves the list for the detail column in one step, and Shift+Tab comes back.
    await page.keyboard.press("Tab");
    expect(
      await page.evaluate(() => document.activeElement?.closest("aside.detail") !== null),
    ).toBe(true);
    await page.keyboard.press("Shift+Tab");
    expect(await focusedRow(page)).toEqual({ index: 2, title: title(2) });

    // The focus follows the entry it moved; the back end holds the order shown.
    const expectOrder = async (order: number[], focus: number, focusTitle: string) => {
      await expect.poll(() => focusedRow(page)).toEqual({ index: focus, title: focusTitle });
      await expect
        .poll(async () => (await storedOrder(host)).slice(0, order.length))
        .toEqual(order.map((i) => ids[i]));
    };
    await page.keyboard.press("Alt+ArrowDown");
    await expectOrder([0, 1, 3, 2], 3, title(2));
    await page.keyboard.press("Alt+ArrowUp");
    await page.keyboard.press("Alt+ArrowUp");
    await expectOrder([0, 2, 1, 3], 1, title(2));
    await page.keyboard.press("Delete");
    await expectOrder([0, 1, 3], 1, title(1));
    expect(await storedOrder(host)).toHaveLength(499);

    // The row's menu holds the same actions above the song's own.
    await page.keyboard.press("Shift+F10");
    const menu = page.getByRole("menu");
    await expect(menu.getByRole("menuitem")).toHaveText([
      "Move up",
      "Move down",
      "Remove",
      "Open folder",
      /Add to setlist/,
      "Delete song...",
    ]);
    await expect(menu.getByRole("menuitem", { name: "Move up" })).toBeFocused();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await expect(menu).toHaveCount(0);
    await expectOrder([0, 3, 1], 2, title(1));

    // At the far end of the list, out of the first rows drawn.
    await page.keyboard.press("End");
    await expect.poll(() => focusedRow(page)).toEqual({ index: 498, title: title(499) });
    await page.keyboard.press("Alt+ArrowUp");
    await expect.poll(() => focusedRow(page)).toEqual({ index: 497, title: title(499) });
    await expect
      .poll(async () => (await storedOrder(host)).slice(-2))
      .toEqual([ids[499], ids[498]]);
    // Nothing left the library on the way.
    expect(await host.invoke<unknown[]>("get_cached_songs")).toHaveLength(500);
  });

  test(`controls are named in words at ${width} × ${height}`, async ({ page, host, fakes }) => {
    fakes.chorusCharts.push({
      md5: "0".repeat(31) + "1",
      chartId: 1,
      name: "Fake Chart",
      artist: "Band",
      charter: "Tester",
    });
    await openBig(page, host, width, height);
    const named: [string, string][] = [
      ["button", "New or import setlist"],
      ["button", "Settings"],
      ["button", `Move ${title(0)} up`],
      ["button", `Move ${title(0)} down`],
      ["button", `Remove ${title(0)} from the setlist`],
    ];
    for (const [role, name] of named) {
      await expect(page.getByRole(role as "button", { name, exact: true })).toHaveCount(1);
    }
    // The list counts every entry, not only the rows drawn, and each row knows its place.
    const grid = page.getByRole("grid", { name: "Big" });
    await expect(grid).toHaveAttribute("aria-rowcount", "501");
    await expect(grid.getByRole("columnheader")).toHaveCount(5);
    for (const name of ["Position", "Title", "Artist", "Length", "Actions"]) {
      await expect(grid.getByRole("columnheader", { name, exact: true })).toHaveCount(1);
    }
    await expect(rowAt(page, 0)).toHaveAttribute("aria-rowindex", "2");
    await rowAt(page, 0).focus();
    await page.keyboard.press("End");
    await expect(rowAt(page, 499)).toHaveAttribute("aria-rowindex", "501");

    // Shortcuts name the row keys.
    await page.keyboard.press("?");
    const shortcuts = page.getByRole("dialog", { name: "Keyboard shortcuts" });
    await expect(shortcuts.getByText("Alt + ↑ / ↓")).toBeVisible();
    await expect(shortcuts.getByText("Remove the focused song from a setlist")).toBeVisible();

    // No control anywhere is named by a glyph alone.
    const unnamed: string[] = [];
    const seen = new Set<string>();
    const sweep = async (where: string) => {
      for (const c of await controlNames(page)) {
        seen.add(c.name);
        if (!/\p{L}/u.test(c.name)) unnamed.push(`${where}: ${c.role} "${c.name}"`);
      }
    };
    await sweep("shortcuts");
    await page.keyboard.press("Escape");
    await rowAt(page, 499).click({ button: "right" });
    await sweep("song menu");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "New or import setlist" }).click();
    await sweep("add-setlist dialog");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: /^Library/ }).click();
    await expect(page.locator(".table-body .tr[data-id]").first()).toBeVisible();
    await sweep("library");
    await page.getByRole("button", { name: "Duplicates" }).click();
    const group = page.getByRole("grid", { name: new RegExp(` - ${title(0)}`) });
    await expect(group.getByRole("row")).toHaveCount(2);
    await sweep("duplicates");
    await page.getByRole("button", { name: "Download", exact: true }).click();
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect(page.locator(".browse-row").first()).toBeVisible();
    await page.locator(".source-select button.source-button").click();
    await sweep("download view");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await sweep("settings");
    expect(unnamed).toEqual([]);
    // The sweep saw the page's controls, the glyph buttons among them.
    for (const name of [
      "New or import setlist",
      "Settings",
      `Move ${title(499)} up`,
      "Fake Chart",
    ]) {
      expect([...seen].some((n) => n.includes(name))).toBe(true);
    }
  });
}
