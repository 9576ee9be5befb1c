// The details column against real song folders: metadata and art, the preview player's
// states, and a planted duplicate in the duplicates view.
import { cpSync, mkdirSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, fixturePath, test, type TestHost } from "./harness";

const fixtures = fixturePath("song_folders");

async function library(host: TestHost, copies: [string, string][]): Promise<string> {
  const lib = path.join(host.workDir, "lib");
  mkdirSync(lib, { recursive: true });
  for (const [from, to] of copies)
    cpSync(path.join(fixtures, from), path.join(lib, to), { recursive: true });
  await host.invoke("set_library_paths", { paths: [lib] });
  await host.invoke("scan_library");
  return lib;
}

async function select(page: Page, title: string) {
  await page.locator(".content").getByText(title, { exact: true }).first().click();
  await expect(page.locator(".detail-title")).toHaveText(title);
}

test("details of a folder song, and its preview plays and stops", async ({ page, host }) => {
  // Decoding the stems takes seconds in a headless browser, more on a loaded machine.
  test.setTimeout(90_000);
  const errors: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await library(host, [
    ["dk15-Pony Canyon - Boxxle", "Boxxle"],
    ["dk15-Anode - Oid STD", "Oid"],
  ]);
  await page.goto(host.baseUrl);
  await expect(page.getByText("Select a song to see its details.")).toBeVisible();

  await select(page, "Boxxle");
  const detail = page.locator(".detail");
  await expect(detail.locator(".detail-artist")).toHaveText("Pony Canyon");
  await expect(detail.getByAltText("Album art")).toHaveAttribute("src", /^data:image\//);
  await expect(detail.locator(".meta-grid")).toContainText("1989");
  await expect(detail.locator(".meta-grid")).toContainText("donnaken15");
  await expect(detail.getByText("Audio stems")).toBeVisible();

  const button = detail.locator(".preview-btn");
  await expect(button).toHaveText("Play preview");
  await button.click();
  await expect(button).toHaveText("Stop preview", { timeout: 30_000 });
  await expect(button).toHaveClass(/playing/);
  await button.click();
  await expect(button).toHaveText("Play preview");

  // The keyboard toggles the preview of the selected song too.
  await page.locator("body").press("p");
  await expect(button).toHaveText("Stop preview", { timeout: 30_000 });
  // Selecting another song stops it.
  await select(page, "Oid STD");
  await expect(detail.locator(".preview-btn")).not.toHaveClass(/playing/);
  expect(errors.filter((e) => e.includes("Preview failed"))).toEqual([]);
});

test("a planted duplicate shows up as one group", async ({ page, host }) => {
  const lib = await library(host, [
    ["dk15-Anode - Oid STD", "Oid STD"],
    ["dk15-Anode - Oid STD", "Oid STD (copy)"],
    ["uluxite-The Rare Occasions - Sparrow", "Sparrow"],
  ]);
  await page.goto(host.baseUrl);
  await page.locator(".sidebar").getByText("Duplicates").click();
  await expect(page.locator(".dupes-summary")).toHaveText("1 duplicate groups, 2 songs involved");
  const group = page.locator(".dupe-group");
  await expect(group.locator(".dupe-head")).toContainText("Anode - Oid STD");
  await expect(group.locator(".dupe-row")).toHaveCount(2);
  const titles = await group
    .locator(".dupe-row")
    .evaluateAll((rows) => rows.map((r) => r.getAttribute("title")));
  expect(titles.sort()).toEqual([path.join(lib, "Oid STD"), path.join(lib, "Oid STD (copy)")]);

  const copy = group.locator(`.dupe-row[title="${path.join(lib, "Oid STD (copy)")}"]`);
  await copy.click();
  await expect(copy).toHaveClass(/selected/);
  await expect(page.locator(".detail .path-line")).toHaveText(path.join(lib, "Oid STD (copy)"));
});
