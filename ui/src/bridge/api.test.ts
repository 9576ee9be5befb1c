import { beforeEach, describe, expect, it } from "vitest";
import { api } from "./api";
import { confirmAction, pickExportPath, pickImportFile, pickLibraryFolders } from "./dialogs";
import { onScanProgress } from "./events";
import { installMockShell, type MockShell } from "./mock";

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
  for (const c of ["search_chorus", "search_rhythmverse", "download_chart", "download_rhythmverse"])
    shell.on(c, () => null);
});

describe("api argument objects", () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    [
      "empty instrument stays empty",
      () => api.searchChorus("", 1, ""),
      "search_chorus",
      { query: "", page: 1, instrument: "" },
    ],
    [
      "no instrument is null",
      () => api.searchChorus("abc", 2),
      "search_chorus",
      { query: "abc", page: 2, instrument: null },
    ],
    [
      "art path missing is null",
      () => api.getAlbumArt("/s"),
      "get_album_art",
      { path: "/s", artPath: null },
    ],
    [
      "art path null is null",
      () => api.getAlbumArt("/s", null),
      "get_album_art",
      { path: "/s", artPath: null },
    ],
    [
      "art path kept",
      () => api.getAlbumArt("/s.sng", "album.jpg"),
      "get_album_art",
      { path: "/s.sng", artPath: "album.jpg" },
    ],
    [
      "chart file name key is lower case",
      () => api.downloadChart("m", "f.sng", "/d", true),
      "download_chart",
      { md5: "m", filename: "f.sng", destDir: "/d", noVideo: true },
    ],
    [
      "rv file name key is camel case",
      () => api.downloadRhythmverse("1", "/u", "f.zip", "/d"),
      "download_rhythmverse",
      { fileId: "1", downloadUrl: "/u", fileName: "f.zip", destDir: "/d" },
    ],
    [
      "rv filters",
      () => api.searchRhythmverse("q", 1, undefined, "", null),
      "search_rhythmverse",
      { query: "q", page: 1, instrument: null, year: "", genre: null },
    ],
    ["no-argument method sends {}", () => api.getCachedSongs(), "get_cached_songs", {}],
  ];
  it.each(cases)("%s", async (_name, run, command, args) => {
    await run();
    const last = shell.calls[shell.calls.length - 1];
    expect(last.command).toBe(command);
    expect(last.args).toStrictEqual(args);
    expect(Object.keys(last.args)).toEqual(Object.keys(args));
  });

  it("rejects with the command's message unchanged", async () => {
    shell.on("delete_song", () => {
      throw "Could not delete: gone";
    });
    await expect(api.deleteSong("/x")).rejects.toBe("Could not delete: gone");
  });
});

describe("dialog helpers", () => {
  it("proposes the setlist name with the format's extension and filter", async () => {
    shell.dialogAnswers.push("/out/Rock Night.json");
    expect(await pickExportPath("Rock Night", "yarg")).toBe("/out/Rock Night.json");
    expect(shell.dialogCalls[0].options).toEqual({
      title: "Export setlist",
      defaultPath: "Rock Night.json",
      filters: [{ name: "YARG playlist", extensions: ["json"] }],
    });
    await pickExportPath("", "setlistx");
    expect(shell.dialogCalls[1].options.defaultPath).toBe("setlist.setlistx");
  });

  it.each([
    [null, []],
    ["/one", ["/one"]],
    [
      ["/a", "/b"],
      ["/a", "/b"],
    ],
  ])("library folder answer %j gives %j", async (answer, expected) => {
    shell.dialogAnswers.push(answer);
    expect(await pickLibraryFolders()).toEqual(expected);
    expect(shell.dialogCalls[0].options).toMatchObject({
      directory: true,
      multiple: true,
      title: "Add song library folder",
    });
  });

  it("import file is null unless a text comes back", async () => {
    shell.dialogAnswers.push(["/a.setlistx"]);
    expect(await pickImportFile()).toBeNull();
    shell.dialogAnswers.push("/b.setlistx");
    expect(await pickImportFile()).toBe("/b.setlistx");
  });

  it.each([
    ["Ok", true],
    ["Cancel", false],
    ["Yes", false],
  ])("confirmation answered %s is %s", async (answer, expected) => {
    shell.dialogAnswers.push(answer);
    expect(await confirmAction("Move it?", { title: "Delete song", kind: "warning" })).toBe(
      expected,
    );
    expect(shell.dialogCalls[0]).toMatchObject({
      kind: "message",
      message: "Move it?",
      options: { title: "Delete song", kind: "warning", buttons: "OkCancel" },
    });
  });
});

describe("event subscriptions", () => {
  it("passes the payload alone and stops at once on unsubscribe", async () => {
    const seen: unknown[] = [];
    const off = await onScanProgress((p) => seen.push(p));
    shell.emit("scan-progress", { done: 1, total: 2, current: "a" });
    shell.emit("chorus-progress", { md5: "x" });
    off();
    shell.emit("scan-progress", { done: 2, total: 2, current: "" });
    expect(seen).toEqual([{ done: 1, total: 2, current: "a" }]);
    await Promise.resolve();
    expect(shell.listenerCount("scan-progress")).toBe(0);
  });
});
