import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockShell, makeSong, type MockShell } from "../../bridge/mock";
import type { Catalog, CatalogEntry } from "../../bridge/types";
import type { DownloadRequest, DownloadState } from "../downloads/download-queue";
import { CatalogBrowser, noPacksText, type CatalogBrowserProps } from "./catalog-browser";
import { cachedSourceIcon } from "./catalog-icon";
import { packDateKey, packLinkKind, shownPacks } from "./catalog-model";
import { usePackActions } from "./use-pack-actions";

const entry = (name: string, url = "https://example.test/p.zip", icon = ""): CatalogEntry => ({ name, url, icon });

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
      csc: [entry("March 2024 Pack"), entry("Q2 2024 Pack"), entry("Bonus Pack"), entry("Extra"), entry("January 2023")],
    };
    const names = (s: "official" | "community" | "csc", f = "") => shownPacks(catalog, s, f).map((e) => e.name);
    expect(names("csc")).toEqual(["Q2 2024 Pack", "March 2024 Pack", "January 2023", "Bonus Pack", "Extra"]);
    expect(names("csc", " 2024 ")).toEqual(["Q2 2024 Pack", "March 2024 Pack"]);
    expect(names("community")).toEqual(["alpha", "Beta", "echo", "Édith", "zulu"]);
    expect(names("official", "2024")).toEqual(["Zeta 2024", "alpha 2024"]);
    expect(shownPacks(null, "official", "")).toEqual([]);
  });
});

function browser(over: Partial<CatalogBrowserProps> = {}) {
  const props: CatalogBrowserProps = {
    source: "official",
    onChangeSource: vi.fn(),
    libraryPaths: ["/lib"],
    downloadPath: "/lib",
    onChangeDownloadPath: vi.fn(),
    dlState: new Map(),
    onDownload: vi.fn(),
    onOpen: vi.fn(),
    ...over,
  };
  const view = render(<CatalogBrowser {...props} />);
  return { props, ...view, rerender: (o: Partial<CatalogBrowserProps>) => view.rerender(<CatalogBrowser {...props} {...o} />) };
}

describe("CatalogBrowser", () => {
  const catalog: Catalog = {
    official: [entry("Game One", "https://host.test/one.zip", "gh1"), entry("Web Page", "https://host.test/page")],
    community: [],
    csc: [entry("Pack Q"), entry("Pack A"), entry("Pack R"), entry("Pack D"), entry("Pack E"), entry("Pack O")],
  };

  it("shows each pack's action from its queue entry", async () => {
    shell.on("get_setlist_catalog", () => catalog);
    shell.on("get_source_icon", (a) => (a.icon === "gh1" ? { dataUrl: "data:image/png;base64,AA==", title: "Game" } : null));
    const states: [string, DownloadState][] = [
      ["Pack Q", { status: "queued", received: 0, total: 0 }],
      ["Pack A", { status: "active", received: 30, total: 120 }],
      ["Pack R", { status: "active", received: 3 * 1024 * 1024, total: 0 }],
      ["Pack D", { status: "done", received: 1, total: 1 }],
      ["Pack E", { status: "error", received: 0, total: 0, error: "Download failed (HTTP 500 Internal Server Error)" }],
      ["Pack O", { status: "done", received: 0, total: 0, openedInBrowser: true }],
    ];
    const { props, rerender } = browser();
    expect(await screen.findByText("Game One")).toBeInTheDocument();
    expect(await screen.findByTitle("Game")).toHaveAttribute("src", "data:image/png;base64,AA==");
    expect(screen.getByText("2 packs")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /^Download / }));
    expect(props.onDownload).toHaveBeenCalledWith(catalog.official[0]);
    fireEvent.click(screen.getByRole("button", { name: /^Open / }));
    expect(props.onOpen).toHaveBeenCalledWith(catalog.official[1]);

    rerender({ source: "csc", dlState: new Map(states) });
    const cell = (name: string) => screen.getByText(name).closest(".catalog-row")!.querySelector(".row-action")!;
    expect(cell("Pack Q").textContent).toBe("Queued");
    expect(cell("Pack A").textContent).toBe("25%");
    expect(cell("Pack R").textContent).toBe("3.0 MB");
    expect(cell("Pack D").textContent).toBe("✓ Done");
    expect(cell("Pack O").textContent).toBe("Opened in browser");
    expect(screen.getByRole("button", { name: /^Retry / })).toHaveAttribute(
      "title",
      "Download failed (HTTP 500 Internal Server Error)",
    );
    // Switching between catalog sources keeps the loaded catalog and the filter.
    expect(shell.callsOf("get_setlist_catalog")).toHaveLength(1);
  });

  it("says where to fill in links for an empty source, and nothing for a filter that misses", async () => {
    shell.on("get_setlist_catalog", () => catalog);
    const { rerender } = browser({ source: "community" });
    expect(await screen.findByText(noPacksText)).toBeInTheDocument();
    rerender({ source: "official" });
    fireEvent.change(screen.getByPlaceholderText("Filter Official Setlists"), { target: { value: "nothing" } });
    expect(screen.queryByText(noPacksText)).toBeNull();
    expect(screen.getByText("0 packs")).toBeInTheDocument();
  });

  it("without a library folder disables downloads and shows the notice; links still open", async () => {
    shell.on("get_setlist_catalog", () => catalog);
    browser({ libraryPaths: [], downloadPath: "" });
    await screen.findByText("Game One");
    expect(screen.getByText("Add a library folder (in Settings) to choose where packs are saved.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /^Download / })).toBeDisabled();
    expect(screen.getByRole("button", { name: /^Open / })).toBeEnabled();
    expect(screen.getByRole("combobox")).toBeDisabled();
    expect(screen.getByRole("option", { name: "Add a library folder first" })).toBeInTheDocument();
  });

  it("shows a failed load as an error notice", async () => {
    shell.on("get_setlist_catalog", () => Promise.reject("Cannot read catalog"));
    browser();
    expect(await screen.findByText("Cannot read catalog")).toHaveClass("error");
  });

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
    expect(shell.callsOf("download_setlist_pack")).toEqual([{ name: "Big Pack", url: "https://host.test/big.zip", destDir: "/lib" }]);
    expect(a.setSongs).toHaveBeenCalledWith(songs);
    expect(a.showToast).toHaveBeenCalledWith('Added 3 song(s) from "Big Pack"');
  });

  it("ends each answer as done, opened in the browser or failed, with its note or default text", async () => {
    type Answer = { songsAdded: number; openInBrowser: string | null; note: string | null };
    const mega = "https://mega.nz/x";
    // answer, toast (null: none), the run's outcome or its failure, whether the songs reload
    const cases: [Answer, string | null, { resolves: object } | { rejects: string }, boolean][] = [
      [{ songsAdded: 0, openInBrowser: null, note: null }, null, { rejects: "No songs were found in this pack." }, false],
      [{ songsAdded: 0, openInBrowser: null, note: "Nothing readable" }, null, { rejects: "Nothing readable" }, false],
      [{ songsAdded: 0, openInBrowser: mega, note: null }, 'Opened "P" in your browser', { resolves: { openedInBrowser: true } }, false],
      [{ songsAdded: 0, openInBrowser: mega, note: "MEGA opens in the browser" }, "MEGA opens in the browser", { resolves: { openedInBrowser: true, note: "MEGA opens in the browser" } }, false],
      [{ songsAdded: 3, openInBrowser: null, note: null }, 'Added 3 song(s) from "P"', { resolves: {} }, true],
      [{ songsAdded: 3, openInBrowser: null, note: "2 files skipped" }, "2 files skipped", { resolves: { note: "2 files skipped" } }, true],
    ];
    for (const [answer, toast, outcome, reloads] of cases) {
      shell = installMockShell({ download_setlist_pack: () => answer, open_url: () => Promise.reject("no browser") });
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
