import { act, renderHook } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockShell, makeSong, type MockShell } from "../../bridge/mock";
import type { Setlist, Song } from "../../bridge/types";
import { defaultRules } from "../../lib/rules";
import { noLibraryFolderMessage, useSetlists, type SetlistViewTarget } from "./use-setlists";

const songs: Song[] = [
  makeSong({ id: "a", year: "1984" }),
  makeSong({ id: "b", year: "1999" }),
  makeSong({ id: "c", year: "1987" }),
  makeSong({ id: "d", year: "1981" }),
  makeSong({ id: "e", year: "2004" }),
];

const plain: Setlist = { id: "p1", name: "Warmup", songIds: ["a", "b"] };
const dynamic: Setlist = {
  id: "d1",
  name: "Eighties",
  songIds: ["e", "a"],
  rules: { ...defaultRules(), decades: ["1980s"] },
};

interface Setup {
  setlists?: Setlist[];
  checked?: string[];
  // Where imports go; the first of two library folders unless given.
  destination?: string | null;
}

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
});

function setup(opts: Setup = {}) {
  const toasts: string[] = [];
  const views: SetlistViewTarget[] = [];
  const hook = renderHook(() => {
    const [library, setLibrary] = useState<Song[]>(songs);
    const controller = useSetlists({
      songs: library,
      setSongs: setLibrary,
      destination: opts.destination === undefined ? "/lib/one" : opts.destination,
      checkedIds: opts.checked ?? [],
      showToast: (m) => toasts.push(m),
      setView: (v) => views.push(v),
    });
    return { controller, library, setLibrary };
  });
  act(() => hook.result.current.controller.setSetlists(opts.setlists ?? [plain, dynamic]));
  const c = () => hook.result.current.controller;
  const current = () => hook.result.current.controller.setlists;
  const saved = () => shell.callsOf("save_setlists").map((a) => a.setlists as Setlist[]);
  return { hook, c, current, saved, toasts, views };
}

describe("setlist edits save the whole list", () => {
  const ops: {
    name: string;
    run: (c: ReturnType<typeof setup>["c"]) => Promise<unknown>;
    expected: (list: Setlist[]) => void;
  }[] = [
    {
      name: "create",
      run: (c) => c().createSetlist("Gig"),
      expected: (list) => {
        expect(list).toHaveLength(3);
        const made = list[2];
        expect(made.id).toMatch(
          /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
        );
        expect(made).toEqual({ id: made.id, name: "Gig", songIds: [] });
        expect("rules" in made).toBe(false);
      },
    },
    {
      name: "create from rules",
      run: (c) =>
        c().createDynamicSetlist("Old", { ...defaultRules(), decades: ["1980s"], limit: 2 }),
      expected: (list) => {
        expect(list[2].songIds).toEqual(["a", "c"]);
        expect(list[2].rules).toMatchObject({ decades: ["1980s"], limit: 2 });
      },
    },
    {
      name: "refresh drops hand-added songs and takes library order",
      run: (c) => c().refreshSetlist("d1"),
      expected: (list) => expect(list[1].songIds).toEqual(["a", "c", "d"]),
    },
    {
      name: "update",
      run: (c) => c().updateSetlist({ ...plain, songIds: ["b", "a"] }),
      expected: (list) => expect(list[0].songIds).toEqual(["b", "a"]),
    },
    {
      name: "delete",
      run: (c) => c().deleteSetlist("p1"),
      expected: (list) => expect(list.map((s) => s.id)).toEqual(["d1"]),
    },
    {
      name: "rename trims the new name",
      run: (c) => c().renameSetlist("p1", "  Encore  "),
      expected: (list) => expect(list[0].name).toBe("Encore"),
    },
    {
      name: "add one song",
      run: (c) => c().addSongToSetlist("p1", "c"),
      expected: (list) => expect(list[0].songIds).toEqual(["a", "b", "c"]),
    },
    {
      name: "add a song already held still saves, unchanged",
      run: (c) => c().addSongToSetlist("p1", "a"),
      expected: (list) => expect(list[0].songIds).toEqual(["a", "b"]),
    },
  ];

  it.each(ops)("$name", async ({ run, expected }) => {
    const s = setup();
    await act(() => run(s.c));
    expect(s.saved()).toHaveLength(1);
    expect(s.saved()[0]).toEqual(s.current());
    expected(s.current());
  });

  it("keeps the other setlists untouched in the saved list", async () => {
    const s = setup();
    await act(() => s.c().addSongToSetlist("d1", "b"));
    expect(s.saved()[0][0]).toEqual(plain);
  });
});

describe("follow-up steps", () => {
  it("shows the new setlist after creating and the library after deleting", async () => {
    const s = setup();
    await act(() => s.c().createSetlist("Gig"));
    await act(() => s.c().deleteSetlist("p1"));
    expect(s.views).toEqual([{ type: "setlist", id: s.saved()[0][2].id }, { type: "library" }]);
  });

  it("asks before deleting from the menu, by name, and deletes only on Ok", async () => {
    const s = setup();
    await act(async () => s.c().confirmDeleteSetlist("p1"));
    expect(shell.dialogCalls).toMatchObject([
      {
        kind: "message",
        message: 'Delete the setlist "Warmup"?',
        options: { title: "Delete setlist", kind: "warning" },
      },
    ]);
    expect(s.saved()).toHaveLength(0);
    shell.dialogAnswers.push("Ok");
    await act(async () => s.c().confirmDeleteSetlist("p1"));
    await vi.waitFor(() => expect(s.saved()).toHaveLength(1));
    expect(s.current().map((l) => l.id)).toEqual(["d1"]);
    expect(s.views).toEqual([{ type: "library" }]);
  });

  it("closes the rules dialog after creating from rules", async () => {
    const s = setup();
    act(() => s.c().openRulesDialog());
    expect(s.c().rulesDialogOpen).toBe(true);
    await act(() => s.c().createDynamicSetlist("Old", { ...defaultRules(), decades: ["1980s"] }));
    expect(s.c().rulesDialogOpen).toBe(false);
  });

  it("appends and counts only the ticked songs the setlist did not hold, in tick order", async () => {
    const s = setup({ checked: ["e", "a", "c", "b", "d"] });
    await act(() => s.c().addCheckedToSetlist("p1"));
    expect(s.current()[0].songIds).toEqual(["a", "b", "e", "c", "d"]);
    expect(s.toasts).toEqual(['Added 3 song(s) to "Warmup"']);
    // Ticked again, they are all there already.
    await act(() => s.c().addCheckedToSetlist("p1"));
    expect(s.toasts[1]).toBe('Added 0 song(s) to "Warmup"');
  });

  it("toasts the refreshed count", async () => {
    const s = setup();
    await act(() => s.c().refreshSetlist("d1"));
    expect(s.toasts).toEqual(['Refreshed "Eighties" (3 songs)']);
  });

  it.each([
    ["blank", "p1", "   "],
    ["unchanged", "p1", " Warmup "],
    ["unknown id", "zz", "New"],
  ])("rename to a %s name saves nothing", async (_why, id, text) => {
    const s = setup();
    await act(() => s.c().renameSetlist(id, text));
    expect(s.saved()).toHaveLength(0);
    expect(s.current()[0].name).toBe("Warmup");
  });

  it("refresh of a plain or missing setlist does nothing", async () => {
    const s = setup();
    await act(() => s.c().refreshSetlist("p1"));
    await act(() => s.c().refreshSetlist("nope"));
    expect(s.saved()).toHaveLength(0);
    expect(s.toasts).toEqual([]);
  });

  it("keeps the edit in the page when the save fails, says so, and skips what follows", async () => {
    shell.on("save_setlists", () => {
      throw "Cannot write file: disk full";
    });
    const s = setup({ checked: ["c"] });
    await act(() => s.c().createSetlist("Gig"));
    await act(() => s.c().addCheckedToSetlist("p1"));
    await act(() => s.c().refreshSetlist("d1"));
    expect(s.current().map((l) => l.name)).toEqual(["Warmup", "Eighties", "Gig"]);
    expect(s.current()[0].songIds).toEqual(["a", "b", "c"]);
    expect(s.views).toEqual([]);
    // Only the failure is told: neither "Added" nor "Refreshed" follows a failed save.
    expect(s.toasts).toEqual(Array(3).fill("Saving setlists failed: Cannot write file: disk full"));
  });
});

describe("export", () => {
  it("asks for a path per format and exports there", async () => {
    shell.on("export_setlist", () => null);
    const s = setup();
    act(() => s.c().openExportDialog(plain));
    shell.dialogAnswers.push("/out/Warmup.json");
    await act(() => s.c().startExport(plain, "yarg"));
    expect(s.c().exportTarget).toBeNull();
    expect(shell.dialogCalls[0].options).toMatchObject({
      defaultPath: "Warmup.json",
      filters: [{ name: "YARG playlist", extensions: ["json"] }],
    });
    expect(shell.callsOf("export_setlist")).toEqual([
      { setlistId: "p1", dest: "/out/Warmup.json", format: "yarg" },
    ]);
    expect(s.toasts).toEqual(['Exported "Warmup"']);
  });

  it("tells how many songs were left out because they left the library", async () => {
    shell.on("export_setlist", () => null);
    const s = setup();
    for (const [songIds, toast] of [
      [
        ["a", "/lib/one/Gone Song", "b", "/lib/one/Other"],
        'Exported "Warmup": 2 of 4 songs; 2 are no longer in your library',
      ],
      [
        ["/lib/one/Gone Song", "c"],
        'Exported "Warmup": 1 of 2 songs; 1 is no longer in your library',
      ],
      [
        [...Array(1200).fill("a"), "gone"],
        'Exported "Warmup": 1,200 of 1,201 songs; 1 is no longer in your library',
      ],
    ] as const) {
      shell.dialogAnswers.push("/out/Warmup.setlist");
      await act(() => s.c().startExport({ ...plain, songIds: [...songIds] }, "setlist"));
      expect(s.toasts.pop()).toBe(toast);
    }
  });

  it("ends quietly when the save dialog is cancelled", async () => {
    const s = setup();
    await act(() => s.c().startExport(plain, "setlistx"));
    expect(shell.callsOf("export_setlist")).toHaveLength(0);
    expect(s.toasts).toEqual([]);
  });

  it("shows the failure text", async () => {
    shell.on("export_setlist", () => {
      throw "Cannot write file: denied";
    });
    const s = setup();
    shell.dialogAnswers.push("/out/x.setlist");
    await act(() => s.c().startExport(plain, "setlist"));
    expect(s.toasts).toEqual(["Export failed: Cannot write file: denied"]);
  });
});

describe("import", () => {
  const imported: Setlist = {
    id: "0123456789abcdef0123456789abcdef",
    name: "Shared",
    songIds: ["x"],
  };

  it("needs a library folder before opening any dialog", async () => {
    const s = setup({ destination: null });
    await act(() => s.c().startImport());
    expect(s.c().importError).toBe(noLibraryFolderMessage);
    expect(shell.dialogCalls).toHaveLength(0);
  });

  it("appends the stored setlist without saving, reloads songs from its answer alone and shows it", async () => {
    const newSong = makeSong({ id: "x" });
    const reinstalled = makeSong({ id: "b", name: "Installed again" });
    shell.on("import_setlist", () => ({
      setlist: imported,
      missing: 2,
      songs: [reinstalled, newSong],
    }));
    const s = setup();
    act(() => s.c().openAddDialog());
    shell.dialogAnswers.push("/in/shared.setlistx");
    await act(() => s.c().startImport());
    expect(s.current().map((l) => l.id)).toEqual(["p1", "d1", imported.id]);
    expect(s.saved()).toHaveLength(0);
    // Each installed song once, in the answer's order after the songs the page already had.
    expect(s.hook.result.current.library.map((x) => x.id)).toEqual(["a", "c", "d", "e", "b", "x"]);
    expect(s.hook.result.current.library[4]).toBe(reinstalled);
    expect(shell.callsOf("get_cached_songs")).toHaveLength(0);
    expect(s.c().addDialogOpen).toBe(false);
    expect(s.c().importing).toBe(false);
    expect(s.views).toEqual([{ type: "setlist", id: imported.id }]);
    expect(s.toasts).toEqual(['Imported "Shared" (2 song(s) could not be added)']);
  });

  it("follows the import's progress per song while it runs, and stops listening after", async () => {
    let finish: (v: unknown) => void = () => {};
    shell.on("import_setlist", () => new Promise((resolve) => (finish = resolve)));
    const s = setup();
    act(() => s.c().openAddDialog());
    shell.dialogAnswers.push("/in/shared.setlistx");
    let running: Promise<void> = Promise.resolve();
    await act(async () => {
      running = s.c().startImport();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(shell.listenerCount("import-progress")).toBe(1);
    act(() => shell.emit("import-progress", { done: 3, total: 9 }));
    expect(s.c().importProgress).toEqual({ done: 3, total: 9 });
    await act(async () => {
      finish({ setlist: imported, missing: 0, songs: [] });
      await running;
    });
    expect(s.c().importProgress).toBeNull();
    expect(shell.listenerCount("import-progress")).toBe(0);
  });

  it("merges its songs into the list as it is when the import ends", async () => {
    let finish: (v: unknown) => void = () => {};
    shell.on("import_setlist", () => new Promise((resolve) => (finish = resolve)));
    const s = setup();
    shell.dialogAnswers.push("/in/shared.setlistx");
    let running: Promise<void> = Promise.resolve();
    await act(async () => {
      running = s.c().startImport();
      await new Promise((r) => setTimeout(r, 0));
    });
    // A download that lands while the import runs stays in the library.
    act(() => s.hook.result.current.setLibrary((l) => [...l, makeSong({ id: "dl" })]));
    await act(async () => {
      finish({ setlist: imported, missing: 0, songs: [makeSong({ id: "x" })] });
      await running;
    });
    expect(s.hook.result.current.library.map((x) => x.id)).toEqual([
      "a",
      "b",
      "c",
      "d",
      "e",
      "dl",
      "x",
    ]);
  });

  it("keeps the dialog open with the error text on failure", async () => {
    shell.on("import_setlist", () => {
      throw "Not a setlist package";
    });
    const s = setup();
    act(() => s.c().openAddDialog());
    shell.dialogAnswers.push("/in/bad.setlistx");
    await act(() => s.c().startImport());
    expect(s.c().importError).toBe("Not a setlist package");
    expect(s.c().addDialogOpen).toBe(true);
    expect(s.c().importing).toBe(false);
    act(() => s.c().openAddDialog());
    expect(s.c().importError).toBeNull();
  });

  it("ends quietly when the file dialog is cancelled", async () => {
    const s = setup();
    await act(() => s.c().startImport());
    expect(shell.callsOf("import_setlist")).toHaveLength(0);
    expect(s.c().importError).toBeNull();
  });
});
