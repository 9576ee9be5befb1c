import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installMockShell, type MockShell } from "../../bridge/mock";
import {
  applyProgress,
  clearFinished,
  downloadDestination,
  downloadStateBySource,
  downloadId,
  enqueueItem,
  settle,
  type DownloadItem,
} from "./download-queue";
import type { DownloadRequest, DownloadStatus } from "../../lib/downloads";
import { DownloadAnnouncements, DownloadsPanel } from "./downloads-panel";
import { announce, useDownloadQueue } from "./use-download-queue";

const req = (key: string, source: DownloadRequest["source"] = "chorus"): DownloadRequest => ({
  source,
  key,
  label: `Song ${key}`,
  run: () => Promise.resolve(),
});

function item(key: string, status: DownloadStatus, over: Partial<DownloadItem> = {}): DownloadItem {
  return { ...enqueueItem([], req(key))[0], status, ...over };
}

// A run the test settles by hand.
function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
});

describe("queue rules", () => {
  it("keeps one entry per id while it is queued or running, and re-queues a finished one in its place", () => {
    const cases: [string, DownloadStatus, "same" | "replaced"][] = [
      ["queued", "queued", "same"],
      ["active", "active", "same"],
      ["done", "done", "replaced"],
      ["failed", "error", "replaced"],
    ];
    for (const [name, status, outcome] of cases) {
      const list = [
        item("a", "done"),
        item("b", status, { error: "boom", received: 5 }),
        item("c", "queued"),
      ];
      const next = enqueueItem(list, req("b"));
      if (outcome === "same") expect(next, name).toBe(list);
      else {
        expect(
          next.map((d) => d.key),
          name,
        ).toEqual(["a", "b", "c"]);
        expect(next[1], name).toMatchObject({ status: "queued", received: 0, total: 0 });
        expect(next[1].error, name).toBeUndefined();
        expect(next[1].seq, name).not.toBe(list[1].seq);
      }
    }
    expect(enqueueItem([item("a", "done")], req("a", "catalog")).map((d) => d.id)).toEqual([
      "chorus:a",
      "catalog:a",
    ]);
  });

  it("clears only finished entries and keeps the others in order", () => {
    const list = [
      item("1", "done"),
      item("2", "queued"),
      item("3", "error"),
      item("4", "active"),
      item("5", "queued"),
    ];
    expect(clearFinished(list).map((d) => d.key)).toEqual(["2", "4", "5"]);
    const busy = [item("x", "active")];
    expect(clearFinished(busy)).toBe(busy);
  });

  it("applies progress by source and key; unpacking stays switched on", () => {
    const list = [
      item("k", "active"),
      { ...item("k", "active"), id: "catalog:k", source: "catalog" as const },
    ];
    expect(applyProgress(list, { source: "rhythmverse", key: "k", received: 1, total: 2 })).toBe(
      list,
    );
    expect(applyProgress(list, { source: "chorus", key: "other", received: 1, total: 2 })).toBe(
      list,
    );

    let next = applyProgress(list, { source: "catalog", key: "k", received: 50, total: 100 });
    expect(next[0]).toBe(list[0]);
    expect(next[1]).toMatchObject({ received: 50, total: 100 });
    next = applyProgress(next, {
      source: "catalog",
      key: "k",
      received: 0,
      total: 0,
      extracting: true,
    });
    expect(next[1]).toMatchObject({ received: 50, total: 100, extracting: true });
    next = applyProgress(next, {
      source: "catalog",
      key: "k",
      received: 100,
      total: 100,
      extracting: false,
    });
    expect(next[1]).toMatchObject({ received: 100, extracting: true });
    // A late event after the entry finished still moves its numbers.
    const done = [item("k", "done")];
    expect(
      applyProgress(done, { source: "chorus", key: "k", received: 9, total: 9 })[0],
    ).toMatchObject({
      status: "done",
      received: 9,
    });
  });

  it("hands each view its own entries by key", () => {
    const list = [
      item("m", "active", { received: 3, total: 4 }),
      { ...item("f", "error", { error: "no" }), source: "rhythmverse" as const },
    ];
    const chorus = downloadStateBySource(list, "chorus");
    expect([...chorus.keys()]).toEqual(["m"]);
    expect(chorus.get("m")).toEqual({
      status: "active",
      received: 3,
      total: 4,
      error: undefined,
      extracting: undefined,
    });
    expect(downloadStateBySource(list, "rhythmverse").get("f")?.error).toBe("no");
  });

  it("picks the stored folder only while it is a library folder", () => {
    const cases: [string, string[], string | null][] = [
      ["/b", ["/a", "/b"], "/b"],
      ["/gone", ["/a", "/b"], "/a"],
      ["", ["/a"], "/a"],
      ["/B", ["/a", "/b"], "/a"],
      ["/a", [], null],
    ];
    for (const [stored, paths, want] of cases)
      expect(downloadDestination(stored, paths), stored).toBe(want);
  });
});

describe("useDownloadQueue", () => {
  it("runs three at once and starts the rest in queue order as runs settle", async () => {
    const runs = new Map<string, ReturnType<typeof deferred>>();
    const { result } = renderHook(() => useDownloadQueue());
    act(() => {
      for (const k of ["1", "2", "3", "4", "5"]) {
        const d = deferred();
        runs.set(k, d);
        result.current.enqueue({ ...req(k), run: () => d.promise });
      }
    });
    const statuses = () => result.current.downloads.map((d) => d.status);
    expect(statuses()).toEqual(["active", "active", "active", "queued", "queued"]);

    await act(async () => runs.get("2")!.resolve());
    expect(statuses()).toEqual(["active", "done", "active", "active", "queued"]);
    await act(async () => runs.get("1")!.reject("Download failed (HTTP 404 Not Found)"));
    expect(statuses()).toEqual(["error", "done", "active", "active", "active"]);
    expect(result.current.downloads[0].error).toBe("Download failed (HTTP 404 Not Found)");
  });

  it("drops a second request while running and re-runs a failed entry in its place", async () => {
    let calls = 0;
    let fail = true;
    const run = () => {
      calls++;
      return fail ? Promise.reject(new Error("Cannot write file")) : Promise.resolve();
    };
    const { result } = renderHook(() => useDownloadQueue());
    const gate = deferred();
    act(() => {
      result.current.enqueue({ ...req("a"), run: () => gate.promise.then(run) });
      result.current.enqueue({ ...req("a"), run });
      result.current.enqueue(req("b"));
    });
    expect(result.current.downloads.map((d) => d.key)).toEqual(["a", "b"]);
    await act(async () => gate.resolve());
    await waitFor(() => expect(result.current.downloads[0].status).toBe("error"));
    expect(calls).toBe(1);
    expect(result.current.downloads[0].error).toBe("Cannot write file");

    fail = false;
    act(() => result.current.enqueue({ ...req("a"), run }));
    await waitFor(() => expect(result.current.downloads[0].status).toBe("done"));
    expect(calls).toBe(2);
    expect(result.current.downloads.map((d) => d.key)).toEqual(["a", "b"]);
  });

  it("follows the three progress events and lets go of them when it ends", async () => {
    const { result, unmount } = renderHook(() => useDownloadQueue());
    await waitFor(() => expect(shell.listenerCount("rv-progress")).toBe(1));
    const never = new Promise<void>(() => {});
    act(() => {
      result.current.enqueue({ ...req("md5"), run: () => never });
      result.current.enqueue({ ...req("f1", "rhythmverse"), run: () => never });
      result.current.enqueue({ ...req("Pack", "catalog"), run: () => never });
    });
    act(() => {
      shell.emit("chorus-progress", { md5: "md5", received: 10, total: 40, done: false });
      shell.emit("rv-progress", {
        fileId: "f1",
        received: 0,
        total: 0,
        done: false,
        extracting: true,
      });
      shell.emit("catalog-progress", {
        key: "Pack",
        received: 7,
        total: 0,
        done: false,
        extracting: false,
      });
      shell.emit("chorus-progress", { md5: "unknown", received: 1, total: 1, done: true });
    });
    await waitFor(() => expect(result.current.downloads[0].received).toBe(10));
    const [c, r, p] = result.current.downloads;
    expect(c).toMatchObject({ received: 10, total: 40 });
    expect(r).toMatchObject({ extracting: true, received: 0 });
    expect(p).toMatchObject({ received: 7, total: 0 });
    unmount();
    for (const e of ["chorus-progress", "rv-progress", "catalog-progress"])
      expect(shell.listenerCount(e)).toBe(0);
  });
});

describe("entry outcomes", () => {
  it.each([
    ["a plain finish", undefined, { status: "done" }, "Done", null],
    [
      "a finish with a note",
      { note: "2 files skipped" },
      { status: "done", note: "2 files skipped" },
      "Done",
      "2 files skipped",
    ],
    [
      "a link handed to the browser",
      { openedInBrowser: true },
      { status: "done", openedInBrowser: true },
      "Opened in browser",
      null,
    ],
    ["an empty note", { note: "" }, { status: "done" }, "Done", null],
  ])("%s", (_what, resolved, state, text, note) => {
    const running = item("a", "active", { label: "Pack" });
    const fixed = settle([running], downloadId("chorus", "a"), running.seq, null, resolved);
    expect(downloadStateBySource(fixed, "chorus").get("a")).toEqual(expect.objectContaining(state));
    if (!("note" in state)) expect(fixed[0].note).toBeUndefined();
    render(<DownloadsPanel items={fixed} onClear={() => {}} />);
    expect(document.querySelector(".download-status")).toHaveTextContent(text);
    expect(document.querySelector(".download-note")?.textContent ?? null).toBe(note);
  });

  it("tells a screen reader how each download ended", () => {
    expect(announce("Pack", null)).toBe("Download finished: Pack");
    expect(announce("Pack", null, { openedInBrowser: true })).toBe("Opened in browser: Pack");
    expect(announce("Pack", "No songs were found in this pack.")).toBe(
      "Download failed: Pack. No songs were found in this pack.",
    );
  });

  it("starts the next entry after any failure, a stall included", async () => {
    const { result } = renderHook(() => useDownloadQueue());
    const runs = ["1", "2", "3", "4"].map(() => deferred());
    act(() =>
      runs.forEach((d, i) =>
        result.current.enqueue({ ...req(String(i + 1)), run: () => d.promise }),
      ),
    );
    await act(async () => runs[1].reject(new Error("Download interrupted: no data for 2 seconds")));
    expect(result.current.downloads.map((d) => d.status)).toEqual([
      "active",
      "error",
      "active",
      "active",
    ]);
    expect(result.current.announcements.map((a) => a.text)).toEqual([
      "Download failed: Song 2. Download interrupted: no data for 2 seconds",
    ]);
  });

  it("announces each finished download once, a second run of the same one again", async () => {
    let queue!: ReturnType<typeof useDownloadQueue>;
    function Page() {
      queue = useDownloadQueue();
      return (
        <>
          <DownloadsPanel items={queue.downloads} onClear={queue.clearFinished} />
          <DownloadAnnouncements lines={queue.announcements} />
        </>
      );
    }
    const { rerender } = render(<Page />);
    const region = screen.getByRole("log");
    const lines = () => [...region.children].map((p) => p.textContent);
    const runs = ["a", "b", "c"].map(() => deferred());
    act(() =>
      ["a", "b", "c"].forEach((k, i) => queue.enqueue({ ...req(k), run: () => runs[i].promise })),
    );
    expect(lines()).toEqual([]);

    // Two runs that end together are both told.
    await act(async () => {
      runs[0].resolve();
      runs[1].reject("Download failed (HTTP 404 Not Found)");
    });
    expect(lines()).toEqual([
      "Download finished: Song a",
      "Download failed: Song b. Download failed (HTTP 404 Not Found)",
    ]);
    const first = region.firstElementChild;

    // Drawing again, progress and clearing the list add nothing and keep the lines' nodes.
    rerender(<Page />);
    act(() => shell.emit("chorus-progress", { md5: "c", received: 5, total: 10, done: false }));
    await act(() => new Promise((r) => setTimeout(r, 80)));
    fireEvent.click(screen.getByRole("button", { name: "Clear finished" }));
    expect(queue.downloads.map((d) => d.key)).toEqual(["c"]);
    expect(lines()).toHaveLength(2);
    expect(region.firstElementChild).toBe(first);

    // The same chart downloaded again is a new line, though its text is the same.
    const again = deferred();
    act(() => queue.enqueue({ ...req("a"), run: () => again.promise }));
    await act(async () => again.resolve());
    expect(lines()).toEqual([
      "Download finished: Song a",
      "Download failed: Song b. Download failed (HTTP 404 Not Found)",
      "Download finished: Song a",
    ]);
    expect(region.firstElementChild).toBe(first);
  });
});

describe("DownloadsPanel", () => {
  it("shows each entry's status and clears finished ones without folding", () => {
    const items = [
      item("q", "queued", { label: "Queued song" }),
      item("x", "active", { label: "Unpacking", extracting: true }),
      item("p", "active", { label: "Half", received: 512, total: 1024 }),
      item("u", "active", { label: "" }),
      item("d", "done", { label: "Finished" }),
      item("e", "error", { label: "Broken", error: "Not a zip, 7z, rar or sng file" }),
    ];
    let cleared = 0;
    const { rerender, container } = render(
      <DownloadsPanel items={items} onClear={() => cleared++} />,
    );
    const status = (label: string) =>
      screen.getByTitle(label).parentElement!.querySelector(".download-status")!.textContent;
    expect(status("Queued song")).toBe("Queued");
    expect(status("Unpacking")).toBe("Extracting...");
    expect(status("Half")).toBe("50%");
    expect(status("u")).toBe("...");
    expect(status("Finished")).toBe("Done");
    expect(status("Broken")).toBe("Failed");
    expect(screen.getByTitle("Not a zip, 7z, rar or sng file")).toBeInTheDocument();
    expect(screen.getByText("3 active, 1 queued")).toBeInTheDocument();
    const fills = [...container.querySelectorAll<HTMLElement>(".download-fill")];
    expect(fills.map((f) => f.style.width)).toEqual(["100%", "50%", "40%"]);
    expect(fills[0]).toHaveClass("pulse");

    fireEvent.click(screen.getByRole("button", { name: "Clear finished" }));
    expect(cleared).toBe(1);
    expect(screen.getByText("▾")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Downloads"));
    expect(screen.getByText("▸")).toBeInTheDocument();
    expect(screen.queryByTitle("Half")).toBeNull();

    rerender(<DownloadsPanel items={[]} onClear={() => {}} />);
    expect(container.querySelector(".downloads-panel")).toBeNull();
  });
});
