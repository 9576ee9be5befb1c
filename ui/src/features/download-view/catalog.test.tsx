import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockShell, makeSong, type MockShell } from "../../bridge/mock";
import type { Catalog, CatalogEntry } from "../../bridge/types";
import type { DownloadRequest } from "../../lib/downloads";
import { cachedSourceIcon } from "./catalog-icon";
import { packDateKey, packLinkKind, shownPacks } from "./catalog-model";
import { usePackActions } from "./use-pack-actions";

const entry = (name: string, url = "https://example.test/p.zip", icon = ""): CatalogEntry => ({
  name,
  url,
  icon,
});

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
});

describe("catalog order and links", () => {
  it("dates pack names by month or quarter", () => {
    const cases: [string, number][] = [
      ["March 2024 Pack", 202403],
      ["december 1999", 199912],
      ["Q2 2024 Pack", 202404],
      ["q4 2023", 202310],
      ["Q5 2024", 0],
      ["Bonus Pack", 0],
      ["Marchh 2024", 0],
      ["May 20245 Extra", 202405],
      ["March2024", 0],
      ["2024 March", 0],
    ];
    for (const [name, key] of cases) expect(packDateKey(name), name).toBe(key);
  });

  it("tells downloadable links from pages for the browser", () => {
    const cases: [string, "download" | "browser"][] = [
      ["https://host.test/pack.zip?dl=1", "download"],
      ["https://host.test/pack.RAR#top", "download"],
      ["https://host.test/a.7z", "download"],
      ["https://host.test/song.sng", "download"],
      ["https://host.test/pack.zip.html", "browser"],
      ["https://host.test/page", "browser"],
      ["https://drive.google.com/drive/folders/abc", "download"],
      ["https://docs.google.com/uc?id=x", "download"],
      ["https://www.MediaFire.com/file/x/pack", "download"],
      ["https://mega.nz/file/abc#key.zip", "browser"],
      ["https://mega.co.nz/#!abc!key", "browser"],
      ["https://MEGA.nz/folder/pack.zip", "browser"],
    ];
    for (const [link, kind] of cases) expect(packLinkKind(link), link).toBe(kind);
  });

  it("orders csc by date, community by name, official as delivered, also while filtered", () => {
    const catalog: Catalog = {
      official: [entry("Zeta 2024"), entry("alpha 2024"), entry("Mid")],
      community: [entry("Beta"), entry("Édith"), entry("alpha"), entry("echo"), entry("zulu")],
      csc: [
        entry("March 2024 Pack"),
        entry("Q2 2024 Pack"),
        entry("Bonus Pack"),
        entry("Extra"),
        entry("January 2023"),
      ],
    };
    const names = (s: "official" | "community" | "csc", f = "") =>
      shownPacks(catalog, s, f).map((e) => e.name);
    expect(names("csc")).toEqual([
      "Q2 2024 Pack",
      "March 2024 Pack",
      "January 2023",
      "Bonus Pack",
      "Extra",
    ]);
    expect(names("csc", " 2024 ")).toEqual(["Q2 2024 Pack", "March 2024 Pack"]);
    expect(names("community")).toEqual(["alpha", "Beta", "echo", "Édith", "zulu"]);
    expect(names("official", "2024")).toEqual(["Zeta 2024", "alpha 2024"]);
    expect(shownPacks(null, "official", "")).toEqual([]);
  });
});

describe("cachedSourceIcon", () => {
  it("asks for each icon once for the life of the page", async () => {
    let asked = 0;
    shell.on("get_source_icon", () => {
      asked++;
      return Promise.reject("offline");
    });
    expect(await cachedSourceIcon("once-key")).toBeNull();
    expect(await cachedSourceIcon("once-key")).toBeNull();
    expect(asked).toBe(1);
  });
});

describe("downloadPack", () => {
  function actions(destination: string | null) {
    const queued: DownloadRequest[] = [];
    const setSongs = vi.fn();
    const showToast = vi.fn();
    const { result } = renderHook(() =>
      usePackActions({ enqueue: (r) => queued.push(r), destination, setSongs, showToast }),
    );
    return { queued, setSongs, showToast, ...result.current };
  }

  it("queues the pack, reloads the songs it added and says so", async () => {
    const songs = [makeSong({ id: "/lib/Pack/a" })];
    shell.on("download_setlist_pack", () => ({ songsAdded: 3, openInBrowser: null, note: null }));
    shell.on("get_cached_songs", () => songs);
    const a = actions("/lib");
    a.downloadPack(entry("Big Pack", "https://host.test/big.zip"));
    expect(a.queued).toMatchObject([{ source: "catalog", key: "Big Pack", label: "Big Pack" }]);
    await act(() => a.queued[0].run());
    expect(shell.callsOf("download_setlist_pack")).toEqual([
      { name: "Big Pack", url: "https://host.test/big.zip", destDir: "/lib" },
    ]);
    expect(a.setSongs).toHaveBeenCalledWith(songs);
    expect(a.showToast).toHaveBeenCalledWith('Added 3 song(s) from "Big Pack"');
  });

  it("ends each answer as done, opened in the browser or failed, with its note or default text", async () => {
    type Answer = { songsAdded: number; openInBrowser: string | null; note: string | null };
    const mega = "https://mega.nz/x";
    // answer, toast (null: none), the run's outcome or its failure, whether the songs reload
    const cases: [Answer, string | null, { resolves: object } | { rejects: string }, boolean][] = [
      [
        { songsAdded: 0, openInBrowser: null, note: null },
        null,
        { rejects: "No songs were found in this pack." },
        false,
      ],
      [
        { songsAdded: 0, openInBrowser: null, note: "Nothing readable" },
        null,
        { rejects: "Nothing readable" },
        false,
      ],
      [
        { songsAdded: 0, openInBrowser: mega, note: null },
        'Opened "P" in your browser',
        { resolves: { openedInBrowser: true } },
        false,
      ],
      [
        { songsAdded: 0, openInBrowser: mega, note: "MEGA opens in the browser" },
        "MEGA opens in the browser",
        { resolves: { openedInBrowser: true, note: "MEGA opens in the browser" } },
        false,
      ],
      [
        { songsAdded: 3, openInBrowser: null, note: null },
        'Added 3 song(s) from "P"',
        { resolves: {} },
        true,
      ],
      [
        { songsAdded: 3, openInBrowser: null, note: "2 files skipped" },
        "2 files skipped",
        { resolves: { note: "2 files skipped" } },
        true,
      ],
    ];
    for (const [answer, toast, outcome, reloads] of cases) {
      shell = installMockShell({
        download_setlist_pack: () => answer,
        open_url: () => Promise.reject("no browser"),
      });
      const a = actions("/lib");
      a.downloadPack(entry("P"));
      const run = a.queued[0].run();
      if ("rejects" in outcome) await expect(run).rejects.toThrow(outcome.rejects);
      else expect(await run).toMatchObject(outcome.resolves);
      if (toast === null) expect(a.showToast).not.toHaveBeenCalled();
      else expect(a.showToast).toHaveBeenCalledWith(toast);
      expect(shell.callsOf("open_url").length > 0).toBe(answer.openInBrowser !== null);
      expect(shell.callsOf("get_cached_songs").length > 0).toBe(reloads);
    }
  });

  it("does nothing without a destination and fails the run with the command's message", async () => {
    const none = actions(null);
    none.downloadPack(entry("P"));
    expect(none.queued).toHaveLength(0);

    shell.on("download_setlist_pack", () => Promise.reject("Not a zip, 7z, rar or sng file"));
    const a = actions("/lib");
    a.downloadPack(entry("P"));
    await expect(a.queued[0].run()).rejects.toBe("Not a zip, 7z, rar or sng file");
    await waitFor(() => expect(a.showToast).not.toHaveBeenCalled());
  });
});
