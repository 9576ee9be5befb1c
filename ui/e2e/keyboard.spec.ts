// The library and setlist pages from the keyboard, on synthetic stores (no song folders): the
// table is one Tab stop at any size, Space ticks, Home and End keep the focus on a row, the
// bulk setlist drop-down adds only on Enter, and nothing is deleted unasked.
import type { Page } from "@playwright/test";
import { makeSongs } from "../bench/gen-library.mjs";
import { expect, startTestHost, test, type TestHost } from "./harness";

interface StoredSetlist {
  id: string;
  name: string;
  songIds: string[];
}

// Songs named "Song 00000" onwards, so a search can single one out.
function stores(count: number, setlists: StoredSetlist[] = []) {
  const songs = makeSongs(count).map((s: Record<string, unknown>, i: number) => ({
    ...s,
    name: `Song ${String(i).padStart(5, "0")}`,
  }));
  return {
    songs,
    files: {
      "library.json": JSON.stringify(songs),
      "setlists.json": JSON.stringify(setlists),
      "settings.json": JSON.stringify({
        libraryPaths: ["/music/library-0", "/music/library-1", "/music/library-2"],
        downloadPath: null,
        previewVolume: 1,
      }),
    },
  };
}

const songRows = (page: Page) => page.locator(".table-body .tr[data-id]");
const focusedId = (page: Page) =>
  page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.id ?? null);

async function open(page: Page, host: TestHost) {
  await page.goto(host.baseUrl);
  await expect(songRows(page).first()).toBeVisible();
}

// Tabs from the search box until the detail panel's first button has the focus.
async function tabsToDetail(page: Page): Promise<number> {
  await songRows(page).first().click();
  await expect(page.locator("aside.detail .detail-title")).toBeVisible();
  await page.locator(".search").focus();
  for (let n = 1; n <= 80; n++) {
    await page.keyboard.press("Tab");
    const inDetail = await page.evaluate(
      () => document.activeElement?.closest("aside.detail") !== null,
    );
    if (inDetail) return n;
  }
  return -1;
}

test("the table is one Tab stop at 5 songs and at 5,000", async ({ page }) => {
  const counts: number[] = [];
  for (const size of [5, 5000]) {
    const host = await startTestHost({ storeFiles: stores(size).files });
    try {
      await open(page, host);
      counts.push(await tabsToDetail(page));
    } finally {
      await host.stop();
    }
  }
  expect(counts[0]).toBeGreaterThan(0);
  expect(counts[1]).toBe(counts[0]);
});

test.describe("on 5,000 songs", () => {
  const data = stores(5000, [
    { id: "s1", name: "Gig", songIds: [] },
    { id: "s2", name: "Practice", songIds: [] },
  ]);
  test.use({ hostOptions: { storeFiles: data.files } });
  const byName = [...data.songs].sort((a, b) => a.name.localeCompare(b.name));

  test("Space ticks the focused row; Home and End keep the focus on a row", async ({
    page,
    host,
  }) => {
    await open(page, host);
    await songRows(page).first().focus();
    await page.keyboard.press("Space");
    await expect(page.locator(".bulk-count")).toHaveText("1 selected");
    expect(await focusedId(page)).toBe(byName[0].id);

    await page.keyboard.press("End");
    await expect.poll(() => focusedId(page)).toBe(byName[byName.length - 1].id);
    await page.keyboard.press("Home");
    await expect.poll(() => focusedId(page)).toBe(byName[0].id);
    // The tick boxes are no Tab stops of their own: Tab leaves the table.
    await page.keyboard.press("Tab");
    expect(await focusedId(page)).toBeNull();
    expect(
      await page.evaluate(() => document.activeElement?.closest(".table-body") ?? null),
    ).toBeNull();
  });

  test("the bulk drop-down adds only on Enter, to the setlist the arrows reached", async ({
    page,
    host,
  }) => {
    await open(page, host);
    await songRows(page).first().focus();
    await page.keyboard.press("Space");
    const select = page.getByRole("combobox", { name: "Add to setlist" });
    await select.focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await expect(select).toHaveValue("s2");
    await page.waitForTimeout(300);
    const before = await host.invoke<StoredSetlist[]>("get_setlists");
    expect(before.map((s) => s.songIds.length)).toEqual([0, 0]);
    await page.keyboard.press("Enter");
    await expect(page.locator(".toast")).toHaveText('Added 1 song(s) to "Practice"');
    const after = await host.invoke<StoredSetlist[]>("get_setlists");
    expect(after.map((s) => s.songIds)).toEqual([[], [byName[0].id]]);
  });

  test("the delete question tells of ticked songs the search hides", async ({ page, host }) => {
    await open(page, host);
    await songRows(page).first().click();
    await page.keyboard.press("Control+a");
    await expect(page.locator(".bulk-count")).toHaveText("5,000 selected");
    await page.locator(".search").fill("Song 00042");
    await expect(songRows(page)).toHaveCount(1);
    await expect(page.locator(".bulk-hidden")).toHaveText("4,999 hidden by the current search");
    await host.answerDialogs(["Cancel"]);
    await page.locator(".bulk-bar").getByRole("button", { name: "Delete" }).click();
    await expect
      .poll(async () => (await host.dialogRequests()).map((d) => d.options.message))
      .toEqual(["Move 5,000 songs to the trash? 4,999 of them are hidden by the current search."]);
    await expect(page.locator(".bulk-count")).toHaveText("5,000 selected");
    expect(await host.invoke<unknown[]>("get_cached_songs")).toHaveLength(5000);
  });
});

test.describe("a setlist page", () => {
  const data = stores(30, [
    { id: "s1", name: "Gig", songIds: [] },
    { id: "s2", name: "Practice", songIds: [] },
  ]);
  data.files["setlists.json"] = JSON.stringify([
    { id: "s1", name: "Gig", songIds: data.songs.slice(0, 20).map((s: { id: string }) => s.id) },
    { id: "s2", name: "Practice", songIds: [] },
  ]);
  test.use({ hostOptions: { storeFiles: data.files } });

  test("asks before Delete, then leaves the focus on the next setlist", async ({ page, host }) => {
    await open(page, host);
    await page.locator(".sidebar [data-setlist-id='s1']").click();
    await expect(page.locator(".setlist-meta")).toContainText("20 songs");
    const del = page.locator(".setlist-actions").getByRole("button", { name: "Delete" });

    await host.answerDialogs(["Cancel"]);
    await del.focus();
    await page.keyboard.press("Enter");
    await expect
      .poll(async () => (await host.dialogRequests()).map((d) => d.options.message))
      .toEqual(['Delete the setlist "Gig"?']);
    await expect(page.locator(".setlist-header h1")).toHaveText("Gig");
    expect((await host.invoke<StoredSetlist[]>("get_setlists")).map((s) => s.id)).toEqual([
      "s1",
      "s2",
    ]);

    await host.answerDialogs(["Ok"]);
    await del.click();
    await expect(page.locator(".sidebar [data-setlist-id='s1']")).toHaveCount(0);
    await expect(page.locator(".sidebar [data-setlist-id='s2']")).toBeFocused();
    expect((await host.invoke<StoredSetlist[]>("get_setlists")).map((s) => s.id)).toEqual(["s2"]);
  });
});
