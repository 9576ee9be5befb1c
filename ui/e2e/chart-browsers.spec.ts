// The Download view's chart browsers against loopback fakes of Chorus Encore and RhythmVerse:
// search, details, downloads into the library (with a failure and its retry), paging, and a
// RhythmVerse file hosted elsewhere that opens in the browser.
import {
  chmodSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { startChartFakes, type ChartFakes, type FakeChart } from "./chart-fakes";
import { chooseSource, openDownloadView } from "./browse-steps";
import { test as base, expect, fixturePath } from "./harness";

// The host hands links to the desktop's opener; a stand-in on PATH records them instead.
const openerDir = mkdtempSync(path.join(tmpdir(), "tarravel-opener-"));
const openedLog = path.join(openerDir, "opened.txt");
writeFileSync(
  path.join(openerDir, "xdg-open"),
  `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLog}'\n`,
);
chmodSync(path.join(openerDir, "xdg-open"), 0o755);
process.env.PATH = `${openerDir}:${process.env.PATH ?? ""}`;
const opened = () => {
  try {
    return readFileSync(openedLog, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
};

const test = base.extend<{ fakes: ChartFakes; lib: string }>({
  fakes: async ({}, use) => {
    const fakes = await startChartFakes();
    await use(fakes);
    await fakes.close();
  },
  hostOptions: async ({ fakes }, use) => use({ services: fakes.services }),
  lib: async ({ host }, use) => {
    writeFileSync(openedLog, "");
    const lib = path.join(host.workDir, "lib");
    mkdirSync(lib, { recursive: true });
    await host.invoke("set_library_paths", { paths: [lib] });
    await use(lib);
  },
});

const fixtures = fixturePath("song_folders");
const md5 = (n: number) => n.toString(16).padStart(32, "0");
const chart = (n: number, name: string, artist = "Fake Band"): FakeChart => ({
  md5: md5(n),
  chartId: 1000 + n,
  name,
  artist,
  charter: "Tester",
});

const row = (page: Page, title: string) => page.locator(".browse-row", { hasText: title });

test("search Chorus Encore, open a chart and download it into the library", async ({
  page,
  host,
  fakes,
  lib,
}) => {
  fakes.chorusCharts.push(chart(1, "Neon Highway"), chart(2, "Quiet Harbor", "Other Band"));
  await openDownloadView(page, host);
  await expect(page.getByText("Browse Chorus Encore")).toBeVisible();
  await page.locator(".browse-bar .search").fill("neon");
  await page.locator(".browse-bar .search").press("Enter");
  await expect(page.locator(".browse-row")).toHaveCount(1);
  await expect(page.locator(".browse-options")).toContainText("1 chart");

  await row(page, "Neon Highway").click();
  const detail = page.locator("aside.detail");
  await expect(detail.locator(".detail-title")).toHaveText("Neon Highway");
  await expect(detail.locator(".path-line")).toHaveText("From Chorus Encore, chart #1001");
  await expect(detail.locator(".meta-grid")).toContainText("3:05");

  await detail.getByRole("button", { name: "Download" }).click();
  await expect(row(page, "Neon Highway").getByText("✓ In library")).toBeVisible({
    timeout: 15_000,
  });
  await expect(detail.getByText("✓ Added to library")).toBeVisible();
  expect(readdirSync(lib)).toEqual(["Fake Band - Neon Highway [Tester].sng"]);

  await page.locator(".sidebar").getByText("Library", { exact: true }).click();
  await expect(page.locator(".content").getByText("Neon Highway", { exact: true })).toBeVisible();
});

test("a chart's details show its source and play its preview from the file host", async ({
  page,
  host,
  fakes,
}) => {
  const audio = readFileSync(path.join(fixtures, "dk15-Pony Canyon - Boxxle", "guitar.ogg"));
  fakes.chorusCharts.push({
    ...chart(4, "Boxxle Theme"),
    icon: "antihero",
    audio: { "guitar.ogg": audio },
  });
  await openDownloadView(page, host);
  await page.locator(".browse-bar").getByRole("button", { name: "Search" }).click();
  await row(page, "Boxxle Theme").click();
  const detail = page.locator("aside.detail");
  await expect(detail.locator(".meta-grid")).toContainText("Anti Hero (antihero)");
  const preview = detail.locator(".preview-btn");
  await preview.click();
  await expect(preview).toHaveText("Stop preview", { timeout: 15_000 });
  await preview.click();
  await expect(preview).toHaveText("Play preview");
  // Previews read ranges of the container; nothing was downloaded.
  expect(
    fakes.requests.filter((q) => q.startsWith("GET /files/") && !q.endsWith("(range)")),
  ).toEqual([]);
});

test("a failed chart download offers Retry with its message, and the retry succeeds", async ({
  page,
  host,
  fakes,
  lib,
}) => {
  fakes.chorusCharts.push(chart(7, "Broken Wire"));
  fakes.failNext.add(md5(7));
  await openDownloadView(page, host);
  await page.locator(".browse-bar").getByRole("button", { name: "Search" }).click();
  const r = row(page, "Broken Wire");
  await r.getByRole("button", { name: "Download" }).click();
  const retry = r.getByRole("button", { name: "Retry" });
  await expect(retry).toBeVisible({ timeout: 15_000 });
  await expect(retry).toHaveAttribute("title", "Download failed (HTTP 503 Service Unavailable)");
  await r.click();
  await expect(page.locator("aside.detail .dl-error")).toHaveText(
    "Download failed (HTTP 503 Service Unavailable)",
  );

  await retry.click();
  await expect(r.getByText("✓ In library")).toBeVisible({ timeout: 15_000 });
  expect(readdirSync(lib).filter((f) => f.endsWith(".sng"))).toEqual([
    "Fake Band - Broken Wire [Tester].sng",
  ]);
});

test("a running download shows its progress, and skipping videos asks for the variant without", async ({
  page,
  host,
  fakes,
  lib,
}) => {
  void lib;
  fakes.chorusCharts.push(chart(9, "Slow Burn"));
  const held = fakes.holdHalfway(md5(9));
  await openDownloadView(page, host);
  await page.getByText("Skip video backgrounds").click();
  await page.locator(".browse-bar").getByRole("button", { name: "Search" }).click();
  const r = row(page, "Slow Burn");
  await r.click();
  await r.getByRole("button", { name: "Download" }).click();
  await expect(r.locator(".dl-pct")).toHaveText("50%", { timeout: 15_000 });
  await expect(page.locator("aside.detail .dl-pct")).toHaveText("50%");
  // Clearing the box now does not change the download already under way.
  await page.getByText("Skip video backgrounds").click();
  held.release();
  await expect(r.getByText("✓ In library")).toBeVisible({ timeout: 15_000 });
  expect(fakes.requests).toContain(`GET /files/${md5(9)}_novideo.sng`);
});

test("without a library folder every download control is disabled and the notice says where to add one", async ({
  page,
  host,
  fakes,
}) => {
  fakes.chorusCharts.push(chart(3, "No Home"));
  await openDownloadView(page, host);
  await expect(
    page.getByText(
      "Add a library folder (in Settings) to choose where downloaded charts are saved.",
    ),
  ).toBeVisible();
  await expect(page.locator(".save-to select")).toBeDisabled();
  await page.locator(".browse-bar").getByRole("button", { name: "Search" }).click();
  const r = row(page, "No Home");
  await expect(r.getByRole("button", { name: "Download" })).toBeDisabled();
  await r.click();
  const detailButton = page.locator("aside.detail").getByRole("button", { name: "Download" });
  await expect(detailButton).toBeDisabled();
  await expect(detailButton).toHaveAttribute("title", "Add a library folder first");
  await r.click({ button: "right" });
  await expect(page.getByRole("menuitem", { name: "Download" })).toBeDisabled();
  await page.keyboard.press("Escape");
  // Only the detail panel's ranged reads reached the file host; nothing was downloaded.
  expect(
    fakes.requests.filter((q) => q.startsWith("GET /files/") && !q.endsWith("(range)")),
  ).toEqual([]);
});

test("Load more appends the next page until every result is shown", async ({
  page,
  host,
  fakes,
  lib,
}) => {
  void lib;
  for (let i = 1; i <= 27; i++)
    fakes.chorusCharts.push(chart(100 + i, `Track ${String(i).padStart(2, "0")}`));
  await openDownloadView(page, host);
  await page.locator(".browse-bar").getByRole("button", { name: "Search" }).click();
  await expect(page.locator(".browse-row")).toHaveCount(25);
  await expect(page.locator(".browse-options")).toContainText("27 charts");
  await page.getByRole("button", { name: "Load more" }).click();
  await expect(page.locator(".browse-row")).toHaveCount(27);
  await expect(page.locator(".browse-row").last()).toContainText("Track 27");
  await expect(page.getByRole("button", { name: "Load more" })).toHaveCount(0);
});

test("RhythmVerse: a site-hosted file downloads, an outside one opens in the browser", async ({
  page,
  host,
  fakes,
  lib,
}) => {
  fakes.rvSongs.push(
    {
      fileId: "501",
      title: "Site Song",
      artist: "RV Band",
      downloadUrl: "/files/site-song.sng",
      pageUrl: "https://rhythmverse.example/song/501",
      fileName: "site-song.sng",
    },
    {
      fileId: "502",
      title: "Elsewhere Song",
      artist: "RV Band",
      downloadUrl: "https://mega.nz/file/abc#key",
      pageUrl: "https://rhythmverse.example/song/502",
      fileName: "elsewhere.zip",
    },
  );
  await openDownloadView(page, host);
  await chooseSource(page, "RhythmVerse");
  await expect(page.getByText("Browse RhythmVerse")).toBeVisible();
  await page.locator(".browse-bar").getByRole("button", { name: "Search" }).click();
  await expect(page.locator(".browse-row")).toHaveCount(2);

  const outside = row(page, "Elsewhere Song");
  await outside.getByRole("button", { name: /^Open / }).click();
  await expect.poll(opened).toEqual(["https://mega.nz/file/abc#key"]);
  await outside.click();
  await expect(
    page.locator("aside.detail").getByText("Hosted externally, opens in your browser."),
  ).toBeVisible();

  const site = row(page, "Site Song");
  await site.getByRole("button", { name: "Download" }).click();
  await expect(site.getByText("✓ In library")).toBeVisible({ timeout: 15_000 });
  expect(readdirSync(lib)).toEqual(["site-song.sng"]);
  expect(fakes.requests.filter((r) => r.startsWith("GET /rv/files/"))).toEqual([
    "GET /rv/files/site-song.sng",
  ]);

  await page.locator(".sidebar").getByText("Library", { exact: true }).click();
  await expect(page.locator(".content").getByText("Site Song", { exact: true })).toBeVisible();
});
