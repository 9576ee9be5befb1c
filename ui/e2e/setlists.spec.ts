// Setlists end to end: by hand and from rules, reorder, the three export formats on disk,
// and importing the share package into a second library folder.
import { cpSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, fixturePath, test, type TestHost } from "./harness";

const fixtures = fixturePath("song_folders");

interface StoredSetlist {
  id: string;
  name: string;
  songIds: string[];
  rules?: Record<string, unknown>;
}
interface StoredSong {
  id: string;
  name: string;
  hash: string;
  hashSha1: string;
}

// Copies sample folders into a fresh library (never into the repository) and scans it.
async function libraryWith(host: TestHost, folders: string[], name = "lib1"): Promise<string> {
  const lib = path.join(host.workDir, name);
  mkdirSync(lib, { recursive: true });
  for (const f of folders) cpSync(path.join(fixtures, f), path.join(lib, f), { recursive: true });
  return lib;
}

async function openPage(page: Page, host: TestHost, libs: string[]) {
  await host.invoke("set_library_paths", { paths: libs });
  await host.invoke("scan_library");
  await page.goto(host.baseUrl);
  await expect(page.locator(".sidebar")).toBeVisible();
}

const sidebarSetlist = (page: Page, name: string) =>
  page.locator(".sidebar .setlist-list").getByText(name, { exact: true });

async function selectLibrarySong(page: Page, title: string) {
  await page.locator(".sidebar").getByText("Library", { exact: false }).first().click();
  await page.locator(".content").getByText(title, { exact: true }).first().click();
  await expect(page.locator(".detail-title")).toHaveText(title);
}

async function addShownSongTo(page: Page, setlist: string) {
  await page.locator(".detail-actions select").selectOption({ label: setlist });
  await page.locator(".detail-actions").getByRole("button", { name: "Add", exact: true }).click();
}

const rowTitles = (page: Page) => page.locator(".setlist-songs .setlist-row .title");

test("a setlist built by hand survives reordering and a reload", async ({ page, host }) => {
  const lib = await libraryWith(host, [
    "dk15-Pony Canyon - Boxxle",
    "uluxite-The Rare Occasions - Sparrow",
    "dk15-Anode - Oid STD",
  ]);
  await openPage(page, host, [lib]);

  await page.getByTitle("New or import setlist").click();
  await page.getByRole("button", { name: /New setlist/ }).click();
  await page.getByPlaceholder("Setlist name").fill("  Friday gig ");
  await page.getByRole("button", { name: "Create" }).click();
  await expect(page.locator(".setlist-header h1")).toHaveText("Friday gig");
  await expect(page.getByText(/This setlist is empty/)).toBeVisible();

  for (const title of ["Boxxle", "Sparrow", "Oid STD"]) {
    await selectLibrarySong(page, title);
    await addShownSongTo(page, "Friday gig");
  }
  await sidebarSetlist(page, "Friday gig").click();
  await expect(rowTitles(page)).toHaveText(["Boxxle", "Sparrow", "Oid STD"]);

  await page.locator(".setlist-row").nth(0).getByTitle("Move down").click();
  await page.locator(".setlist-row").nth(2).getByTitle("Move up").click();
  await expect(rowTitles(page)).toHaveText(["Sparrow", "Oid STD", "Boxxle"]);

  // The back end holds exactly what the page shows, and a reload shows it again.
  const stored = await host.invoke<StoredSetlist[]>("get_setlists");
  const songs = await host.invoke<StoredSong[]>("get_cached_songs");
  const nameOf = new Map(songs.map((s) => [s.id, s.name]));
  expect(stored).toHaveLength(1);
  expect(stored[0].name).toBe("Friday gig");
  expect(stored[0].rules).toBeUndefined();
  expect(stored[0].songIds.map((id) => nameOf.get(id))).toEqual(["Sparrow", "Oid STD", "Boxxle"]);

  await page.reload();
  await sidebarSetlist(page, "Friday gig").click();
  await expect(rowTitles(page)).toHaveText(["Sparrow", "Oid STD", "Boxxle"]);
});

test("a setlist from rules, exported in all three formats, imported into a second folder", async ({
  page,
  host,
}) => {
  const lib = await libraryWith(host, [
    "dk15-Aphex Twin - boxenergy4remix",
    "dk15-THPS2 GBC - Skate Street",
    "dk15-Jinxtengu - 1009",
    "maclaudio-PUP - Scorpion Hill",
  ]);
  await openPage(page, host, [lib]);

  await page.getByTitle("New or import setlist").click();
  await page.getByRole("button", { name: /Dynamic setlist/ }).click();
  await page.getByPlaceholder("e.g. Fast 80s Rock").fill("Two thousands");
  const create = page.locator(".modal").getByRole("button", { name: "Create" });
  await expect(create).toBeDisabled();
  await page.locator(".modal .chip-toggle", { hasText: "2000s" }).click();
  await expect(page.getByText("2 songs match")).toBeVisible();
  await create.click();
  await expect(page.locator(".setlist-header h1")).toHaveText("Two thousands");
  await expect(page.locator(".setlist-meta")).toContainText("Dynamic");
  // Rule results follow library order, which is the scan's.
  const inOrder = (await host.invoke<StoredSong[]>("get_cached_songs"))
    .map((s) => s.name)
    .filter((n) => n === "box" || n === "Skate Street");
  expect(inOrder).toHaveLength(2);
  await expect(rowTitles(page)).toHaveText(inOrder);

  const stored = (await host.invoke<StoredSetlist[]>("get_setlists"))[0];
  expect(stored.rules).toMatchObject({ decades: ["2000s"], limit: null, instrument: "" });

  const out = path.join(host.workDir, "out");
  mkdirSync(out, { recursive: true });
  const targets = {
    setlistx: { label: "Setlist file (.setlistx)", file: path.join(out, "share.setlistx") },
    setlist: { label: "Clone Hero setlist (.setlist)", file: path.join(out, "ch.setlist") },
    yarg: { label: "YARG playlist (.json)", file: path.join(out, "yarg.json") },
  };
  for (const { label, file } of Object.values(targets)) {
    await host.answerDialogs([file]);
    await page.getByRole("button", { name: "Export Setlist" }).click();
    await page.getByRole("button", { name: label }).click();
    // An earlier export's toast may still be up, so wait on the file itself.
    await expect.poll(() => existsSync(file)).toBe(true);
    await expect(page.locator(".toast")).toHaveText('Exported "Two thousands"');
  }

  const songs = await host.invoke<StoredSong[]>("get_cached_songs");
  const byId = new Map(songs.map((s) => [s.id, s]));
  const inList = stored.songIds.map((id) => byId.get(id)!);

  const zip = readFileSync(targets.setlistx.file);
  expect(zip.subarray(0, 2).toString("latin1")).toBe("PK");

  const ch = readFileSync(targets.setlist.file);
  expect(ch.subarray(0, 4)).toEqual(Buffer.from([0xea, 0xec, 0x33, 0x01]));
  expect(ch.readUInt32LE(4)).toBe(2);
  expect(ch.length).toBe(8 + 35 * 2);
  expect(ch.subarray(9, 41).toString("latin1")).toBe(inList[0].hash.toUpperCase());

  const yarg = JSON.parse(readFileSync(targets.yarg.file, "utf8"));
  expect(yarg).toMatchObject({ Author: "Tarravel", Name: "Two thousands" });
  expect(yarg.SongHashes).toEqual(inList.map((s) => s.hashSha1.toUpperCase()));

  // Import into a second, empty library folder chosen as the download folder.
  const second = path.join(host.workDir, "lib2");
  mkdirSync(second, { recursive: true });
  await host.invoke("set_library_paths", { paths: [lib, second] });
  await host.invoke("set_download_path", { path: second });
  await page.reload();

  await page.getByTitle("New or import setlist").click();
  await host.answerDialogs([targets.setlistx.file]);
  await page.getByRole("button", { name: /Import setlist/ }).click();
  await expect(page.locator(".toast")).toHaveText('Imported "Two thousands"', { timeout: 20_000 });
  await expect(page.locator(".modal")).toHaveCount(0);
  await expect(
    page.locator(".sidebar .setlist-list .nav-label", { hasText: "Two thousands" }),
  ).toHaveCount(2);
  await expect(rowTitles(page)).toHaveText(inOrder);

  const after = await host.invoke<StoredSetlist[]>("get_setlists");
  expect(after).toHaveLength(2);
  const imported = after[1];
  expect(imported.rules).toBeUndefined();
  expect(imported.songIds).toHaveLength(2);
  for (const id of imported.songIds) expect(id.startsWith(second)).toBe(true);
  const library = await host.invoke<StoredSong[]>("get_cached_songs");
  expect(
    library
      .filter((s) => s.id.startsWith(second))
      .map((s) => s.name)
      .sort(),
  ).toEqual(["Skate Street", "box"]);
});

test("importing without a library folder explains why and opens no file dialog", async ({
  page,
  host,
}) => {
  await page.goto(host.baseUrl);
  await page.getByTitle("New or import setlist").click();
  await page.getByRole("button", { name: /Import setlist/ }).click();
  await expect(page.locator(".modal .error-notice")).toHaveText(
    "Add a library folder first so imported songs have somewhere to go.",
  );
  expect(await host.dialogRequests()).toEqual([]);
});
