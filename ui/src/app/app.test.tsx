import {
  act,
  fireEvent,
  render,
  renderHook,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockShell, makeSong, type MockShell } from "../bridge/mock";
import type { Song } from "../bridge/types";
import { App } from "./app";
import { useToast } from "./toast";

const songs: Song[] = [
  makeSong({ id: "/l/a", name: "Alpha", artist: "One" }),
  makeSong({ id: "/l/b", name: "Bravo", artist: "Two" }),
  makeSong({ id: "/l/c", name: "", artist: "Three" }),
];

let shell: MockShell;
function setup(over: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  shell = installMockShell({
    get_settings: () => ({ libraryPaths: ["/l"], downloadPath: null, previewVolume: 0.5 }),
    get_cached_songs: () => songs,
    ...over,
  });
  render(<App />);
  return shell;
}

const table = () => within(document.querySelector<HTMLElement>(".table-body")!);
const row = (name: string) => table().getByText(name).closest(".tr") as HTMLElement;
const tick = (name: string, shiftKey = false) =>
  fireEvent.click(within(row(name)).getByRole("checkbox"), { shiftKey });

beforeEach(() => {
  document.documentElement.removeAttribute("data-theme");
});
afterEach(() => vi.useRealTimers());

describe("start-up", () => {
  it("stays on the loading screen while a load fails", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    setup({ get_setlists: () => Promise.reject("boom") });
    await waitFor(() => expect(err).toHaveBeenCalled());
    expect(screen.getByText("Loading library...")).toBeInTheDocument();
    err.mockRestore();
  });

  it("loads all four and subscribes to scan progress", async () => {
    setup();
    expect(await screen.findByText("Alpha")).toBeInTheDocument();
    expect(
      shell.calls
        .map((c) => c.command)
        .slice(0, 4)
        .sort(),
    ).toEqual(["get_cached_songs", "get_downloaded_md5s", "get_setlists", "get_settings"]);
    await waitFor(() => expect(shell.listenerCount("scan-progress")).toBe(1));
    expect(screen.getByText("3 / 3 songs")).toBeInTheDocument();
    // With every store read there is nothing to tell.
    await waitFor(() => expect(shell.callsOf("take_store_notices")).toHaveLength(1));
    expect(shell.dialogCalls).toHaveLength(0);
  });

  it("tells once, after the loads, which stores were kept aside", async () => {
    const kept = [
      "Your setlists could not be read and start empty; the old ones are in the file kept as:\n" +
        "/d/setlists.json.unreadable-1",
      "Your settings cannot be saved: /d/settings.json is a folder; move it away and restart.",
    ];
    let notices = kept;
    setup({
      take_store_notices: () => {
        const told = notices;
        notices = [];
        return told;
      },
    });
    expect(await screen.findByText("Alpha")).toBeInTheDocument();
    await waitFor(() => expect(shell.dialogCalls).toHaveLength(1));
    expect(shell.dialogCalls[0]).toEqual({
      kind: "message",
      message: kept.join("\n\n"),
      options: { title: "About your saved data", kind: "warning", buttons: "Ok" },
    });
    const commands = shell.calls.map((c) => c.command);
    expect(commands.indexOf("take_store_notices")).toBeGreaterThan(3);
    expect(shell.callsOf("take_store_notices")).toHaveLength(1);
  });

  it("shows the empty-library panel without folders and disables rescan", async () => {
    setup({ get_settings: () => ({ libraryPaths: [], downloadPath: null, previewVolume: 1 }) });
    expect(await screen.findByText("No library folders yet")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Rescan library" })).toBeDisabled();
    expect(
      screen.getByPlaceholderText("Search title, artist, album, or charter"),
    ).toBeInTheDocument();
  });
});

describe("keyboard", () => {
  it("a focused tick box leaves Delete and Escape to the page", async () => {
    setup();
    await screen.findByText("Alpha");
    tick("Alpha");
    const box = within(row("Alpha")).getByRole("checkbox");
    fireEvent.keyDown(box, { key: "Delete" });
    await waitFor(() =>
      expect(shell.dialogCalls[0]).toMatchObject({ message: "Move 1 song to the trash?" }),
    );
    fireEvent.keyDown(box, { key: "Escape" });
    await waitFor(() => expect(screen.queryByText("1 selected")).not.toBeInTheDocument());
  });

  it("Space on a focused row ticks it and leaves the preview alone", async () => {
    setup();
    await screen.findByText("Alpha");
    const r = row("Bravo");
    r.focus();
    fireEvent.keyDown(r, { key: " " });
    expect(await screen.findByText("1 selected")).toBeInTheDocument();
    expect(within(r).getByRole("checkbox")).toBeChecked();
    expect(shell.callsOf("get_preview_audio")).toEqual([]);
  });

  it("handles / ? Escape Ctrl+A and arrows", async () => {
    setup();
    await screen.findByText("Alpha");
    const search = screen.getByPlaceholderText("Search title, artist, album, or charter");
    fireEvent.keyDown(window, { key: "/" });
    expect(search).toHaveFocus();
    // Typing "/" in the field is left alone.
    const slash = fireEvent.keyDown(search, { key: "/" });
    expect(slash).toBe(true);
    fireEvent.change(search, { target: { value: "al" } });
    // Default prevented: the web view's search box would clear itself on Escape.
    expect(fireEvent.keyDown(search, { key: "Escape" })).toBe(false);
    expect(search).not.toHaveFocus();
    expect(search).toHaveValue("al");
    fireEvent.change(search, { target: { value: "" } });

    fireEvent.keyDown(window, { key: "a", ctrlKey: true });
    expect(await screen.findByText("3 selected")).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByText("3 selected")).not.toBeInTheDocument();

    fireEvent.keyDown(window, { key: "ArrowDown" });
    // Sorted by title, the empty name sorts first.
    await waitFor(() => expect(document.querySelector(".tr.selected")).toHaveTextContent("Three"));
    fireEvent.keyDown(window, { key: "ArrowDown" });
    await waitFor(() => expect(row("Alpha")).toHaveClass("selected"));

    fireEvent.keyDown(window, { key: "?" });
    expect(screen.getByRole("dialog", { name: "Keyboard shortcuts" })).toBeInTheDocument();
    expect(screen.getAllByRole("listitem")).toHaveLength(10);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    fireEvent.keyDown(window, { key: "?" });
    fireEvent.keyDown(window, { key: "?" });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("follows the system colour scheme only while the choice is system", async () => {
    const listeners: (() => void)[] = [];
    let light = true;
    vi.spyOn(window, "matchMedia").mockImplementation(
      (q: string) =>
        ({
          matches: light,
          media: q,
          addEventListener: (_: string, f: () => void) => listeners.push(f),
          removeEventListener: (_: string, f: () => void) =>
            listeners.splice(listeners.indexOf(f), 1),
        }) as unknown as MediaQueryList,
    );
    setup();
    await screen.findByText("3 / 3 songs");
    light = false;
    act(() => listeners.forEach((f) => f()));
    expect(document.documentElement.dataset.theme).toBe("dark");
    fireEvent.click(screen.getByText("Settings"));
    fireEvent.click(screen.getByLabelText("Dark"));
    expect(listeners).toHaveLength(0);
    vi.restoreAllMocks();
  });

  it("Space and P toggle the selected song's preview and are left alone without one", async () => {
    setup();
    await screen.findByText("Alpha");
    expect(fireEvent.keyDown(window, { key: " " })).toBe(true);
    fireEvent.click(row("Alpha"));
    for (const key of [" ", "P", "p"])
      expect([key, fireEvent.keyDown(window, { key })]).toEqual([key, false]);
    await waitFor(() =>
      expect(shell.callsOf("get_preview_audio")[0]).toEqual({ path: "/l/a", previewStartMs: 0 }),
    );
  });

  it("Delete on the selected song asks first and removes it on OK", async () => {
    setup();
    await screen.findByText("Alpha");
    fireEvent.click(row("Alpha"));
    shell.dialogAnswers.push("Ok");
    fireEvent.keyDown(window, { key: "Delete" });
    await waitFor(() => expect(table().queryByText("Alpha")).not.toBeInTheDocument());
    expect(shell.dialogCalls[0]).toMatchObject({
      message: 'Move "Alpha" to the trash?',
      options: { title: "Delete song" },
    });
    expect(shell.callsOf("delete_song")).toEqual([{ path: "/l/a" }]);
    expect(shell.callsOf("get_downloaded_md5s")).toHaveLength(2);
  });
});

it("shows why a song's folder cannot be opened", async () => {
  const failure = "Cannot open folder: No such file or directory (os error 2)";
  setup({
    open_song_path: () => {
      throw failure;
    },
  });
  await screen.findByText("Alpha");
  fireEvent.click(row("Alpha"));
  fireEvent.click(screen.getByRole("button", { name: "Open folder" }));
  await waitFor(() => expect(document.querySelector(".toast")).toHaveTextContent(failure));
  expect(shell.callsOf("open_song_path")).toEqual([{ path: "/l/a" }]);
});

describe("bulk delete", () => {
  it("moves what it can, keeps the failure, and toasts the count", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    setup({
      delete_song: (a) => {
        if (a.path === "/l/b") throw "Could not delete: busy";
        return null;
      },
      get_setlists: () => [{ id: "s", name: "S", songIds: ["/l/a", "/l/b"] }],
    });
    await screen.findByText("Alpha");
    tick("Three");
    tick("Bravo", true);
    expect(screen.getByText("3 selected")).toBeInTheDocument();
    shell.dialogAnswers.push("Ok");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(
      await screen.findByText("Moved 2 song(s) to trash; 1 could not be moved: busy"),
    ).toBeInTheDocument();
    expect(shell.dialogCalls[0].message).toBe("Move 3 songs to the trash?");
    expect(screen.getByText("Bravo")).toBeInTheDocument();
    expect(screen.queryByText("Alpha")).not.toBeInTheDocument();
    // The song that stayed is still ticked, ready for another try.
    expect(screen.getByText("1 selected")).toBeInTheDocument();
    expect(row("Bravo")).toHaveClass("checked");
    // The setlist in the page loses the moved song only.
    expect(
      within(screen.getByRole("navigation")).getByText("S").closest("button"),
    ).toHaveTextContent("1");
    err.mockRestore();
  });

  it("tells of ticked songs the search hides, in the bar and the question", async () => {
    setup();
    await screen.findByText("Alpha");
    tick("Alpha");
    tick("Bravo");
    fireEvent.change(screen.getByPlaceholderText("Search title, artist, album, or charter"), {
      target: { value: "alpha" },
    });
    expect(await screen.findByText("1 hidden by the current search")).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Delete" });
    await waitFor(() =>
      expect(shell.dialogCalls[0]?.message).toBe(
        "Move 2 songs to the trash? 1 of them is hidden by the current search.",
      ),
    );
  });

  it("Cancel sends no more deletes and keeps the songs not reached ticked", async () => {
    const many = Array.from({ length: 100 }, (_, i) =>
      makeSong({ id: `/l/${i}`, name: `Song ${i}`, artist: "A" }),
    );
    const pending: (() => void)[] = [];
    setup({
      get_cached_songs: () => many,
      delete_song: () => new Promise<null>((r) => pending.push(() => r(null))),
    });
    await screen.findByText("Song 0");
    fireEvent.keyDown(window, { key: "a", ctrlKey: true });
    shell.dialogAnswers.push("Ok");
    fireEvent.keyDown(window, { key: "Delete" });
    expect(await screen.findByText("Moving 0 / 100 to trash…")).toBeInTheDocument();
    const sent = shell.callsOf("delete_song").length;
    expect(sent).toBeGreaterThan(1);
    expect(sent).toBeLessThan(100);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    act(() => pending.splice(0).forEach((r) => r()));
    expect(await screen.findByText(`Moved ${sent} song(s) to trash`)).toBeInTheDocument();
    expect(shell.callsOf("delete_song")).toHaveLength(sent);
    expect(screen.getByText(`${100 - sent} selected`)).toBeInTheDocument();
  });

  it("does nothing on Cancel", async () => {
    setup();
    await screen.findByText("Alpha");
    tick("Bravo");
    fireEvent.keyDown(window, { key: "Delete" });
    await waitFor(() => expect(shell.dialogCalls).toHaveLength(1));
    expect(shell.callsOf("delete_song")).toEqual([]);
    expect(screen.getByText("1 selected")).toBeInTheDocument();
  });
});

describe("folders and scans", () => {
  it("adds picked folders without repeats, saves and rescans with the bar", async () => {
    let finish: (v: Song[]) => void = () => {};
    setup({
      set_library_paths: (a) => ({ libraryPaths: a.paths, downloadPath: null, previewVolume: 1 }),
      scan_library: () => new Promise<Song[]>((r) => (finish = r)),
    });
    await screen.findByText("Alpha");
    fireEvent.click(screen.getByText("Settings"));
    shell.dialogAnswers.push(["/l", "/m", "/m"]);
    fireEvent.click(screen.getByRole("button", { name: "Add folder..." }));
    await waitFor(() => expect(shell.callsOf("scan_library")).toHaveLength(1));
    expect(shell.callsOf("set_library_paths")).toEqual([{ paths: ["/l", "/m"] }]);
    expect(screen.getByRole("status")).toHaveTextContent("Scanning... 0/?");
    expect(screen.getAllByRole("button", { name: "Scanning..." })).toHaveLength(2);
    act(() => shell.emit("scan-progress", { done: 3, total: 4, current: "/m/x" }));
    expect(screen.getByRole("status")).toHaveTextContent("Scanning... 3/4 /m/x");
    expect(document.querySelector<HTMLElement>(".scan-fill")!.style.width).toBe("75%");
    await act(async () => finish([makeSong({ id: "/m/x", name: "New" })]));
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
    // A straggling event after the answer leaves the bar closed.
    act(() => shell.emit("scan-progress", { done: 4, total: 4, current: "" }));
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
    expect(screen.getByText("Currently 1 songs indexed.", { exact: false })).toBeInTheDocument();
  });

  // What the page keeps or drops stays as before; the failure is now told in the toast.
  type Handlers = Record<string, (a: Record<string, unknown>) => unknown>;
  it.each<{ flow: string; fail: Handlers; act: () => Promise<void>; toast: string }>([
    {
      flow: "a failed scan closes the bar and keeps the songs",
      fail: { scan_library: () => Promise.reject("disk gone") },
      act: async () => {
        fireEvent.click(screen.getByRole("button", { name: "Rescan library" }));
      },
      toast: "Library scan failed: disk gone",
    },
    {
      flow: "a failed folder save keeps the folders and scans nothing",
      fail: { set_library_paths: () => Promise.reject("Cannot write file: read-only") },
      act: async () => {
        fireEvent.click(screen.getByText("Settings"));
        shell.dialogAnswers.push(["/m"]);
        fireEvent.click(screen.getByRole("button", { name: "Add folder..." }));
      },
      toast: "Saving library folders failed: Cannot write file: read-only",
    },
    {
      flow: "a failed settings save keeps the new value",
      fail: { set_preview_volume: () => Promise.reject("Cannot write file: full") },
      act: async () => {
        fireEvent.click(screen.getByText("Settings"));
        fireEvent.change(screen.getByRole("slider", { name: "Preview volume" }), {
          target: { value: "70" },
        });
      },
      toast: "Saving settings failed: Cannot write file: full",
    },
    {
      flow: "a failed delete keeps the song",
      fail: { delete_song: () => Promise.reject("Trash is not available") },
      act: async () => {
        fireEvent.click(row("Alpha"));
        shell.dialogAnswers.push("Ok");
        fireEvent.keyDown(window, { key: "Delete" });
      },
      toast: "Could not delete song: Trash is not available",
    },
  ])("$flow, and says why", async ({ fail, act: run, toast }) => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    setup(fail);
    await screen.findByText("Alpha");
    await run();
    expect(await screen.findByText(toast)).toHaveClass("toast");
    expect(document.querySelector(".scan-bar")).toBeNull();
    expect(shell.callsOf("scan_library")).toHaveLength(toast.startsWith("Library scan") ? 1 : 0);
    expect(err).toHaveBeenCalled();
    err.mockRestore();
    if (toast.startsWith("Could not delete") || toast.startsWith("Library scan")) {
      fireEvent.click(screen.getByText("Library"));
      expect(table().getByText("Alpha")).toBeInTheDocument();
    }
  });

  it("drops a song that reached the trash though a store was not saved, and tells it", async () => {
    const told = "Moved to the trash, but the library could not be saved: No space left on device";
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    setup({ delete_song: () => Promise.reject(told) });
    await screen.findByText("Alpha");
    fireEvent.click(row("Alpha"));
    shell.dialogAnswers.push("Ok");
    fireEvent.keyDown(window, { key: "Delete" });
    expect(await screen.findByText(told)).toHaveClass("toast");
    await waitFor(() => expect(table().queryByText("Alpha")).toBeNull());
    err.mockRestore();
  });
});

describe("settings", () => {
  it("stores the theme, volume and download folder", async () => {
    setup({
      get_settings: () => ({
        libraryPaths: ["/l", "/m"],
        downloadPath: "/gone",
        previewVolume: 0.333,
      }),
    });
    await screen.findByText("Alpha");
    fireEvent.click(screen.getByText("Settings"));
    fireEvent.click(screen.getByLabelText("OLED (true black)"));
    expect(localStorage.getItem("theme")).toBe("oled");
    expect(document.documentElement.dataset.theme).toBe("oled");

    const slider = screen.getByRole("slider", { name: "Preview volume" });
    expect(slider).toHaveValue("33");
    expect(screen.getByText("33%")).toBeInTheDocument();
    fireEvent.change(slider, { target: { value: "70" } });
    expect(shell.callsOf("set_preview_volume")).toEqual([{ volume: 0.7 }]);

    const radios = screen
      .getAllByRole("radio")
      .filter((r) => (r as HTMLInputElement).name === "downloadPath");
    expect(radios.map((r) => (r as HTMLInputElement).checked)).toEqual([true, false]);
    fireEvent.click(radios[1]);
    expect(shell.callsOf("set_download_path")).toEqual([{ path: "/m" }]);
  });
});

describe("toasts", () => {
  it("every timer clears what is on show", () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useToast());
    act(() => result.current[1]("first"));
    act(() => vi.advanceTimersByTime(2000));
    act(() => result.current[1]("second"));
    expect(result.current[0]).toBe("second");
    act(() => vi.advanceTimersByTime(1499));
    expect(result.current[0]).toBe("second");
    act(() => vi.advanceTimersByTime(1));
    expect(result.current[0]).toBeNull();
  });
});
