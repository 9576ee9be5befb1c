// The library flows a player runs, against the test host with a real library folder
// copied from the shared sample songs at test time.
import { cpSync, existsSync, mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, fixturePath, test } from "./harness";

const fixtures = fixturePath("song_folders");

// The host inherits this, so its trash lands in a temporary folder, not the user's.
const xdgData = mkdtempSync(path.join(tmpdir(), "tarravel-e2e-xdg-"));
process.env.XDG_DATA_HOME = xdgData;

// Console errors plus failed requests, by URL. The browser's own favicon probe is not the page's.
function watchConsole(page: Page): string[] {
  const errors: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource"))
      errors.push(m.text());
  });
  page.on("response", (r) => {
    if (r.status() >= 400 && !r.url().endsWith("/favicon.ico"))
      errors.push(`${r.status()} ${r.url()}`);
  });
  page.on("pageerror", (e) => errors.push(e.message));
  return errors;
}

const countText = (page: Page) => page.locator(".toolbar .count");
const titles = (page: Page) =>
  page.locator(".table-body .tr:not(.group-header) .td:nth-child(2)").allTextContents();

test("add a folder, scan, search, filter, sort, menu, theme and delete", async ({ page, host }) => {
  test.skip(!existsSync(fixtures), "sample songs not available");
  const errors = watchConsole(page);
  const lib = path.join(host.workDir, "Songs");
  cpSync(fixtures, lib, { recursive: true });

  await page.goto(host.baseUrl);
  await expect(page.getByText("No library folders yet")).toBeVisible();
  await expect(page.getByRole("button", { name: "Rescan library" })).toBeDisabled();

  // Remember whether the scan bar showed up at all; a small library scans quickly.
  await page.evaluate(() => {
    const w = window as unknown as { sawScanBar: boolean };
    w.sawScanBar = false;
    new MutationObserver(() => {
      if (document.querySelector(".scan-bar")) w.sawScanBar = true;
    }).observe(document.body, { childList: true, subtree: true });
  });
  await host.answerDialogs([lib]);
  await page.getByRole("button", { name: "Add library folder..." }).click();
  await page.waitForFunction(() => (window as unknown as { sawScanBar: boolean }).sawScanBar);
  await expect(page.locator(".scan-bar")).toHaveCount(0, { timeout: 20_000 });

  const songs =
    await host.invoke<{ name: string; path: string; charter: string }[]>("get_cached_songs");
  expect(songs.length).toBeGreaterThanOrEqual(5);
  const total = songs.length;
  await expect(countText(page)).toHaveText(`${total} / ${total} songs`);
  expect(await host.invoke("get_settings")).toMatchObject({ libraryPaths: [lib] });

  // Search is accent- and case-blind and needs every word.
  await page.keyboard.press("/");
  await expect(page.locator(".search")).toBeFocused();
  await page.keyboard.type("SPARROW");
  await expect(countText(page)).toHaveText(`1 / ${total} songs`);
  await expect(page.locator(".table-body .tr")).toHaveCount(1);
  await page.locator(".search").fill("zzzz-nothing");
  await expect(page.getByText("No songs match your filters.")).toBeVisible();
  await page.locator(".search").fill("");
  await page.keyboard.press("Escape");

  // A charter filter keeps only that charter's songs.
  const charter = page.getByRole("combobox", { name: "Any charter" });
  const firstCharter = (await charter.locator("option").nth(1).getAttribute("value"))!;
  await charter.selectOption(firstCharter);
  const expected = songs.filter(
    (s) => s.charter.replace(/<[^>]*>/g, "").trim() === firstCharter,
  ).length;
  await expect(countText(page)).toHaveText(`${expected} / ${total} songs`);
  await page.getByRole("button", { name: "Clear" }).click();
  await expect(countText(page)).toHaveText(`${total} / ${total} songs`);

  // Sorting by title flips on the second click.
  const asc = await titles(page);
  await page.getByRole("button", { name: /^Title/ }).click();
  await expect(page.getByRole("button", { name: /^Title/ })).toContainText("▼");
  expect(await titles(page)).toEqual([...asc].reverse());
  await page.getByRole("button", { name: /^Title/ }).click();

  // The song menu opens at the pointer and closes on Escape.
  await page.locator(".table-body .tr").first().click({ button: "right" });
  await expect(page.locator(".ctx-menu")).toBeVisible();
  await expect(page.getByRole("menuitem", { name: "Add to setlist (none yet)" })).toBeDisabled();
  await page.keyboard.press("Escape");
  await expect(page.locator(".ctx-menu")).toHaveCount(0);

  // The theme survives a reload.
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByLabel("Light").check();
  await expect(page.locator("html")).toHaveAttribute("data-theme", "light");
  await page.reload();
  await expect(page.locator("html")).toHaveAttribute("data-theme", "light");
  await page.getByRole("button", { name: "Settings" }).click();
  await expect(page.getByLabel("Light")).toBeChecked();
  await page.getByRole("button", { name: /Library/ }).click();

  // Delete the selected song: it leaves the table and lands in the trash.
  await page.locator(".search").fill("sparrow");
  await expect(countText(page)).toHaveText(`1 / ${total} songs`);
  await page.locator(".table-body .tr").first().click();
  const victim = songs.find((s) => /sparrow/i.test(s.name))!;
  await host.answerDialogs(["Ok"]);
  await page.keyboard.press("Delete");
  await expect(countText(page)).toHaveText(`0 / ${total - 1} songs`);
  expect(existsSync(victim.path)).toBe(false);
  const trashed = readdirSync(path.join(xdgData, "Trash", "files"));
  expect(trashed).toContain(path.basename(victim.path));
  expect((await host.invoke<unknown[]>("get_cached_songs")).length).toBe(total - 1);

  expect(errors).toEqual([]);
});

test("bulk delete asks once and reports what moved", async ({ page, host }) => {
  test.skip(!existsSync(fixtures), "sample songs not available");
  const errors = watchConsole(page);
  const lib = path.join(host.workDir, "Songs");
  cpSync(fixtures, lib, { recursive: true });
  await host.invoke("set_library_paths", { paths: [lib] });
  const total = (await host.invoke<unknown[]>("scan_library")).length;

  await page.goto(host.baseUrl);
  await expect(countText(page)).toHaveText(`${total} / ${total} songs`);
  const boxes = page.locator(".table-body .tr .td-check input");
  await boxes.nth(0).click();
  await boxes.nth(1).click({ modifiers: ["Shift"] });
  await expect(page.locator(".bulk-bar")).toContainText("2 selected");
  await host.answerDialogs(["Cancel"]);
  await page.locator(".bulk-bar").getByRole("button", { name: "Delete" }).click();
  await expect(page.locator(".bulk-bar")).toContainText("2 selected");
  await host.answerDialogs(["Ok"]);
  await page.locator(".bulk-bar").getByRole("button", { name: "Delete" }).click();
  await expect(page.locator(".toast")).toHaveText("Moved 2 song(s) to trash");
  await expect(countText(page)).toHaveText(`${total - 2} / ${total - 2} songs`);
  await expect(page.locator(".bulk-bar")).toHaveCount(0);
  expect(errors).toEqual([]);
});
