// The toast and the progress bars float above the bar a view docks at its bottom (the bulk bar)
// and above each other, so every control of those bars takes its own clicks; and the focus
// never falls to the page when the control that had it goes away. At the default and the
// smallest window size.
import { mkdirSync } from "node:fs";
import path from "node:path";
import type { Page, Route } from "@playwright/test";
import { makeSongs } from "../bench/gen-library.mjs";
import { expect, test } from "./harness";

const songs = makeSongs(300);
const warmUp = { id: "0c6c8a52-4a3e-4c1e-9d55-0e0f4b7d9a01", name: "Warm-up", songIds: [] };
const stored = {
  "settings.json": JSON.stringify({
    libraryPaths: ["/music/library-0", "/music/library-1", "/music/library-2"],
    downloadPath: null,
    previewVolume: 1,
  }),
  "library.json": JSON.stringify(songs),
  "setlists.json": JSON.stringify([warmUp]),
};

// Holds every call of a command unanswered until the test ends, so what it shows stays up.
async function holdCommand(page: Page, command: string) {
  const held: Route[] = [];
  await page.route(`**/invoke/${command}`, (route) => void held.push(route));
  return held;
}

/** Controls under `scope` whose centre is not the control itself, with what lies there. */
async function coveredControls(page: Page, scope: string) {
  return page.evaluate((scope) => {
    const found = [...document.querySelectorAll<HTMLElement>(`${scope} :is(button, select)`)];
    const faults: string[] = [];
    for (const el of found) {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (hit && el.contains(hit)) continue;
      const name = el.getAttribute("aria-label") || el.textContent?.trim() || el.tagName;
      faults.push(`${name} is covered by ${hit?.closest("[class]")?.className ?? "nothing"}`);
    }
    return { count: found.length, faults };
  }, scope);
}

async function expectUncovered(page: Page, scope: string, controls: number, what: string) {
  const { count, faults } = await coveredControls(page, scope);
  expect(count, what).toBe(controls);
  expect(faults, what).toEqual([]);
}

// The floating element lies over the bar's columns and wholly above it: without the lift it
// would lie on the bar's buttons.
async function expectAbove(page: Page, float: string, bar: string) {
  const a = (await page.locator(float).boundingBox())!;
  const b = (await page.locator(bar).boundingBox())!;
  expect(a.x < b.x + b.width && b.x < a.x + a.width, `${float} over ${bar}`).toBe(true);
  expect(a.y + a.height, `${float} above ${bar}`).toBeLessThanOrEqual(b.y);
}

async function tickTwo(page: Page) {
  const boxes = page.locator(".table-body .tr .td-check input");
  await boxes.nth(2).click();
  await boxes.nth(3).click();
  await expect(page.locator(".bulk-bar .bulk-count")).toHaveText("2 selected");
}

for (const size of [
  { width: 1320, height: 840 },
  { width: 940, height: 600 },
]) {
  test.describe(`at ${size.width} × ${size.height}`, () => {
    test.use({ viewport: size, hostOptions: { storeFiles: stored } });

    test("the toast and the scan bar leave every bulk bar button its clicks", async ({
      page,
      host,
    }) => {
      await page.goto(host.baseUrl);
      await tickTwo(page);

      // Adding the ticked songs to a setlist says so in a toast.
      await page.locator(".bulk-bar select").selectOption({ label: "Warm-up" });
      await expect(page.locator(".toast")).toHaveText('Added 2 song(s) to "Warm-up"');
      await expectAbove(page, ".toast", ".bulk-bar");
      await expectUncovered(page, ".bulk-bar", 3, "with the toast");

      await holdCommand(page, "scan_library");
      await page.getByRole("button", { name: "Rescan library" }).click();
      await expect(page.locator(".scan-bar")).toBeVisible();
      await expectAbove(page, ".scan-bar", ".bulk-bar");
      await expectUncovered(page, ".bulk-bar", 3, "with the scan bar and the toast");
      await page.locator(".toast").waitFor({ state: "detached" });
      await expectUncovered(page, ".bulk-bar", 3, "with the scan bar");
    });

    test("a bulk delete's bar over another view keeps its Cancel clear of the scan bar", async ({
      page,
      host,
    }) => {
      await page.goto(host.baseUrl);
      await tickTwo(page);
      const deletes = await holdCommand(page, "delete_song");
      await host.answerDialogs(["Ok"]);
      await page.locator(".bulk-bar").getByRole("button", { name: "Delete" }).click();
      await expect(page.locator(".bulk-bar .delete-line")).toContainText("Moving 0 / 2");
      await expect.poll(() => deletes.length).toBe(2);

      await holdCommand(page, "scan_library");
      await page.getByRole("button", { name: "Rescan library" }).click();
      await expect(page.locator(".scan-bar:not(.delete-bar)")).toBeVisible();
      await expectAbove(page, ".scan-bar:not(.delete-bar)", ".bulk-bar");
      await expectUncovered(page, ".bulk-bar", 1, "the library's bar while deleting");

      // Over another view the delete's own bar floats beside the scan bar, not on it.
      await page.locator(".sidebar-foot .nav-item").click();
      await expect(page.locator(".delete-bar")).toBeVisible();
      const [scan, del] = await Promise.all(
        [".scan-bar:not(.delete-bar)", ".delete-bar"].map(
          async (s) => (await page.locator(s).boundingBox())!,
        ),
      );
      expect(scan.y + scan.height <= del.y || del.y + del.height <= scan.y).toBe(true);
      await expectUncovered(page, ".delete-bar", 1, "the delete bar over Settings");
    });

    test("the focus goes on when its control goes away", async ({ page, host }) => {
      await page.goto(host.baseUrl);
      await tickTwo(page);
      // The bulk bar's Clear takes the bar away: the focus goes to the view, not the page.
      await page.locator(".bulk-bar").getByRole("button", { name: "Clear" }).focus();
      await page.keyboard.press("Enter");
      await expect(page.locator(".bulk-bar")).toHaveCount(0);
      await expect(page.locator(".toolbar .search")).toBeFocused();

      // Removing every library folder brings the empty-library panel back.
      await host.invoke("set_library_paths", { paths: [] });
      await page.reload();
      await expect(page.getByText("No library folders yet")).toBeVisible();
      const lib = path.join(host.workDir, "Songs");
      mkdirSync(lib, { recursive: true });
      await host.answerDialogs([lib]);
      const add = page.getByRole("button", { name: "Add library folder..." });
      await add.focus();
      await page.keyboard.press("Enter");
      await expect(page.getByText("No library folders yet")).toHaveCount(0);
      await expect(page.locator(".toolbar .search")).toBeFocused();
      await expect(page.locator(".scan-bar")).toHaveCount(0, { timeout: 20_000 });
      await expect(page.locator(".toolbar .search")).toBeFocused();
    });
  });
}
