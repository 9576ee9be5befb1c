import { act, renderHook } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockShell, makeSong, type MockShell } from "../../bridge/mock";
import type { Song } from "../../bridge/types";
import { useChartActions } from "./chart-actions";
import type { DownloadRequest } from "../../lib/downloads";
import { makeChart, makeRv } from "./test-charts";

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
});

function setup(initial: { destination: string | null; noVideo?: boolean; songs?: Song[] }) {
  const queued: DownloadRequest[] = [];
  const enqueue = (r: DownloadRequest) => queued.push(r);
  const hook = renderHook(
    (p: { destination: string | null; noVideo: boolean }) => {
      const [songs, setSongs] = useState<Song[]>(initial.songs ?? []);
      const [md5s, setDownloadedMd5s] = useState(new Set<string>());
      const [rvIds, setDownloadedRvIds] = useState(new Set<string>());
      const actions = useChartActions({
        enqueue,
        ...p,
        setSongs,
        setDownloadedMd5s,
        setDownloadedRvIds,
      });
      return { actions, songs, md5s, rvIds };
    },
    { initialProps: { destination: initial.destination, noVideo: initial.noVideo ?? false } },
  );
  return { hook, queued };
}

describe("useChartActions", () => {
  it("does nothing without a destination", () => {
    const { hook, queued } = setup({ destination: null });
    hook.result.current.actions.downloadChorusChart(makeChart({ md5: "m" }));
    hook.result.current.actions.downloadRvSong(makeRv({ fileId: "1" }));
    expect(queued).toEqual([]);
  });

  it("queues a chart with the video choice of the moment and adds its song and MD5", async () => {
    const song = makeSong({ id: "/lib/Band - Song [Me].sng" });
    shell.on("download_chart", () => song);
    const old = makeSong({ id: song.id, name: "old" });
    const { hook, queued } = setup({
      destination: "/lib",
      noVideo: true,
      songs: [old, makeSong({ id: "x" })],
    });
    const chart = makeChart({ md5: "m", artist: "<b>Band</b>", name: "Song", charter: "Me" });
    hook.result.current.actions.downloadChorusChart(chart);
    expect(queued.map(({ source, key, label }) => ({ source, key, label }))).toEqual([
      { source: "chorus", key: "m", label: "Band - Song" },
    ]);
    // Clearing the box before the job runs does not change what it asks for.
    hook.rerender({ destination: "/other", noVideo: false });
    await act(() => queued[0].run());
    expect(shell.callsOf("download_chart")).toEqual([
      { md5: "m", filename: "Band - Song [Me]", destDir: "/lib", noVideo: true },
    ]);
    expect(hook.result.current.songs.map((s) => s.id)).toEqual(["x", song.id]);
    expect(hook.result.current.songs[1]).toBe(song);
    expect([...hook.result.current.md5s]).toEqual(["m"]);
  });

  it("queues a RhythmVerse file and puts its songs in the list", async () => {
    const added = [makeSong({ id: "/lib/p/a" }), makeSong({ id: "/lib/p/b" })];
    shell.on("download_rhythmverse", () => added);
    const { hook, queued } = setup({
      destination: "/lib",
      songs: [makeSong({ id: "/lib/p/a" }), makeSong({ id: "k" })],
    });
    hook.result.current.actions.downloadRvSong(
      makeRv({ fileId: "7", artist: "", title: "", fileName: "pack.zip" }),
    );
    expect(queued[0]).toMatchObject({ source: "rhythmverse", key: "7", label: "pack.zip" });
    await act(() => queued[0].run());
    expect(shell.callsOf("download_rhythmverse")).toEqual([
      { fileId: "7", downloadUrl: "/download/7", fileName: "pack.zip", destDir: "/lib" },
    ]);
    expect(hook.result.current.songs.map((s) => s.id)).toEqual(["k", "/lib/p/a", "/lib/p/b"]);
    expect([...hook.result.current.rvIds]).toEqual(["7"]);
  });

  it("leaves the lists alone when a download fails", async () => {
    shell.on("download_chart", () =>
      Promise.reject("Download failed (HTTP 500 Internal Server Error)"),
    );
    const { hook, queued } = setup({ destination: "/lib" });
    hook.result.current.actions.downloadChorusChart(makeChart({ md5: "m" }));
    await expect(queued[0].run()).rejects.toBe("Download failed (HTTP 500 Internal Server Error)");
    expect(hook.result.current.md5s.size).toBe(0);
  });

  it("fails a RhythmVerse file that holds no song, so it is not taken as in the library", async () => {
    shell.on("download_rhythmverse", () => []);
    const { hook, queued } = setup({ destination: "/lib", songs: [makeSong({ id: "k" })] });
    hook.result.current.actions.downloadRvSong(makeRv({ fileId: "7" }));
    await act(() =>
      expect(queued[0].run()).rejects.toThrow("No songs were found in the downloaded file."),
    );
    expect(hook.result.current.songs.map((s) => s.id)).toEqual(["k"]);
    expect(hook.result.current.rvIds.size).toBe(0);
  });

  it("opens the download page only when there is one", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { hook } = setup({ destination: null });
    hook.result.current.actions.openRvPage(makeRv({ fileId: "1", openUrl: "" }));
    expect(shell.callsOf("open_url")).toEqual([]);
    shell.on("open_url", () => Promise.reject("no browser"));
    hook.result.current.actions.openRvPage(makeRv({ fileId: "1", openUrl: "https://mega.nz/x" }));
    await act(() => Promise.resolve());
    await act(() => Promise.resolve());
    expect(shell.callsOf("open_url")).toEqual([{ url: "https://mega.nz/x" }]);
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });
});
