// Pack downloads from the user's catalog copy, against a loopback file host, and the
// Download view without a library folder.
import { spawnSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { startChartFakes } from "./chart-fakes";
import { expect, fixturePath, startTestHost, test, type TestHost } from "./harness";

const fixtures = fixturePath("song_folders");
const sampleSong = "dk15-Pony Canyon - Boxxle";

// A zip of one sample song folder, made with the zip tool at test time.
function packZip(): Buffer {
  const dir = mkdtempSync(path.join(tmpdir(), "tarravel-pack-"));
  try {
    cpSync(path.join(fixtures, sampleSong), path.join(dir, sampleSong), { recursive: true });
    const r = spawnSync("zip", ["-q", "-r", "pack.zip", sampleSong], {
      cwd: dir,
      stdio: ["ignore", "pipe", "pipe"],
    });
    if (r.status !== 0) throw new Error(`zip failed: ${r.stderr}`);
    return readFileSync(path.join(dir, "pack.zip"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Serves the pack in two halves; the second waits until the test lets it go, so the
// running state can be seen on screen.
async function startFileHost(body: Buffer) {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  const server: Server = createServer((req, res) => {
    if (req.url !== "/packs/boxxle-pack.zip") {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/zip", "Content-Length": body.length });
    const half = Math.floor(body.length / 2);
    res.write(body.subarray(0, half));
    void gate.then(() => res.end(body.subarray(half)));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as AddressInfo).port;
  return {
    url: `http://127.0.0.1:${port}/packs/boxxle-pack.zip`,
    release,
    close: () => new Promise<void>((r) => server.close(() => r())),
  };
}

async function openSource(page: import("@playwright/test").Page, from: RegExp, to: RegExp) {
  await page.locator(".source-select button.source-button").filter({ hasText: from }).click();
  await page.getByRole("option", { name: to }).click();
}

test("a pack from the user's catalog downloads, installs and shows in the queue until Done", async ({
  page,
}) => {
  const fileHost = await startFileHost(packZip());
  const catalog = {
    official: [],
    community: [
      { name: "Boxxle Pack", url: fileHost.url },
      { name: "Page Only Pack", url: "https://example.test/page" },
    ],
    csc: [],
  };
  let host: TestHost | null = null;
  try {
    host = await startTestHost({ storeFiles: { "setlist-catalog.json": JSON.stringify(catalog) } });
    const lib = path.join(host.workDir, "library");
    mkdirSync(lib);
    await host.invoke("set_library_paths", { paths: [lib] });

    await page.setViewportSize({ width: 1320, height: 840 });
    await page.goto(host.baseUrl);
    await page.getByRole("button", { name: "Download", exact: true }).click();
    await openSource(page, /Chorus Encore/, /Community Setlists & Packs/);
    await expect(page.locator(".app")).toHaveClass(/no-detail/);

    const row = page.locator(".catalog-row").filter({ hasText: "Boxxle Pack" });
    await expect(page.getByText("2 packs")).toBeVisible();
    await expect(
      page.locator(".catalog-row").filter({ hasText: "Page Only Pack" }).getByRole("button"),
    ).toHaveText("Open ↗");
    await row.getByRole("button", { name: "Download" }).click();

    const panel = page.getByRole("region", { name: "Downloads" });
    await expect(panel.getByText("1 active")).toBeVisible();
    await expect(panel.locator(".download-status")).toHaveText(/^\d+%$/);
    await expect(row.locator(".dl-pct")).toHaveText(/^\d+%$/);
    await page.screenshot({ path: test.info().outputPath("catalog-1320.png") });

    fileHost.release();
    await expect(panel.locator(".download-status")).toHaveText("Done", { timeout: 15_000 });
    await expect(row.getByText("✓ Done")).toBeVisible();
    await expect(page.getByRole("status")).toHaveText('Added 1 song(s) from "Boxxle Pack"');
    await expect(
      page.locator(".nav-item").filter({ hasText: "Library" }).locator(".badge"),
    ).toHaveText("1");

    const songs = await host.invoke<{ path: string }[]>("get_cached_songs");
    expect(songs).toHaveLength(1);
    expect(songs[0].path.startsWith(lib)).toBe(true);

    await panel.getByRole("button", { name: "Clear finished" }).click();
    await expect(panel).toHaveCount(0);
    await expect(row.getByRole("button", { name: "Download" })).toBeEnabled();
  } finally {
    await host?.stop();
    await fileHost.close();
  }
});

test("without a library folder every download control is disabled and the notice says where to add one", async ({
  page,
}) => {
  const fakes = await startChartFakes();
  fakes.chorusCharts.push({
    md5: "0".repeat(31) + "1",
    chartId: 1001,
    name: "Fake Song",
    artist: "Fake Band",
    charter: "Tester",
  });
  fakes.rvSongs.push(
    {
      fileId: "rv1",
      title: "Hosted",
      artist: "Band",
      downloadUrl: "/files/rv1.sng",
      pageUrl: "https://rv.test/rv1",
      fileName: "rv1.sng",
    },
    {
      fileId: "rv2",
      title: "Elsewhere",
      artist: "Band",
      downloadUrl: "https://elsewhere.test/x",
      pageUrl: "https://rv.test/rv2",
      fileName: "x.zip",
    },
  );
  const catalog = {
    official: [{ name: "Game One", url: "https://example.test/one.zip" }],
    community: [],
    csc: [],
  };
  const host = await startTestHost({
    services: fakes.services,
    storeFiles: { "setlist-catalog.json": JSON.stringify(catalog) },
  });
  try {
    await page.setViewportSize({ width: 940, height: 600 });
    await page.goto(host.baseUrl);
    await page.getByRole("button", { name: "Download", exact: true }).click();
    const saveTo = page.locator(".save-to select");
    const noFolder = async () => {
      await expect(saveTo).toBeDisabled();
      await expect(saveTo.locator("option")).toHaveText(["Add a library folder first"]);
    };

    // Chorus Encore: the row's button, the row menu and the detail panel.
    await expect(
      page.getByText(
        "Add a library folder (in Settings) to choose where downloaded charts are saved.",
      ),
    ).toBeVisible();
    await noFolder();
    await page.getByRole("button", { name: "Search", exact: true }).click();
    const chorusRow = page.locator(".browse-row").filter({ hasText: "Fake Song" });
    await expect(chorusRow.getByRole("button", { name: "Download" })).toBeDisabled();
    await chorusRow.click();
    await expect(page.locator(".detail").getByRole("button", { name: "Download" })).toBeDisabled();
    await chorusRow.click({ button: "right" });
    await expect(
      page.locator(".ctx-menu").getByRole("menuitem", { name: "Download" }),
    ).toBeDisabled();
    await page.keyboard.press("Escape");
    await page.screenshot({ path: test.info().outputPath("chorus-940-no-folder.png") });

    // RhythmVerse: downloads disabled, an outside page still opens.
    await openSource(page, /Chorus Encore/, /RhythmVerse/);
    await expect(
      page.getByText("Add a library folder (in Settings) to choose where downloads are saved."),
    ).toBeVisible();
    await noFolder();
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect(
      page
        .locator(".browse-row")
        .filter({ hasText: "Hosted" })
        .getByRole("button", { name: "Download" }),
    ).toBeDisabled();
    await expect(
      page
        .locator(".browse-row")
        .filter({ hasText: "Elsewhere" })
        .getByRole("button", { name: /^Open / }),
    ).toBeEnabled();

    // The catalog.
    await openSource(page, /RhythmVerse/, /Official Setlists/);
    await expect(
      page.getByText("Add a library folder (in Settings) to choose where packs are saved."),
    ).toBeVisible();
    await expect(
      page.locator(".catalog-row").getByRole("button", { name: "Download" }),
    ).toBeDisabled();
    await noFolder();
    await page.screenshot({ path: test.info().outputPath("catalog-940-no-folder.png") });

    await openSource(page, /Official Setlists/, /CSC Monthly & Quarterly/);
    await expect(
      page.getByText(
        "No links are filled in for this source yet. Add them in setlist-catalog.json in your config folder.",
      ),
    ).toBeVisible();
    expect(await host.invoke("get_downloaded_md5s")).toEqual([]);
    await expect(page.getByRole("region", { name: "Downloads" })).toHaveCount(0);
  } finally {
    await host.stop();
    await fakes.close();
  }
});
