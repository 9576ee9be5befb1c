import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockShell, type MockShell } from "../../bridge/mock";
import type { DownloadState } from "../../lib/downloads";
import { ChorusChartDetail, type ChorusChartDetailProps } from "./chorus-chart-detail";
import { RvChartDetail, type RvChartDetailProps } from "./rv-chart-detail";
import { deferred, makeChart, makeRv } from "./test-charts";

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell({ chorus_chart_source: () => null });
});

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(() => Promise.resolve());
};

function renderChorus(over: Partial<ChorusChartDetailProps> = {}) {
  const props: ChorusChartDetailProps = {
    chart: makeChart({
      md5: "m1",
      chartId: 42,
      name: "<b>Title</b>",
      artist: "Band",
      albumArtMd5: "art1",
    }),
    dl: undefined,
    downloaded: false,
    canDownload: true,
    onDownload: vi.fn(),
    volume: 1,
    artBase: "http://127.0.0.1:9/files",
    ...over,
  };
  const view = render(<ChorusChartDetail {...props} />);
  return {
    ...view,
    props,
    show: (p: Partial<ChorusChartDetailProps>) =>
      view.rerender(<ChorusChartDetail {...props} {...p} />),
  };
}

const grid = () =>
  [...document.querySelectorAll(".meta-grid dt")].map(
    (dt) => `${dt.textContent}=${dt.nextElementSibling!.textContent}`,
  );

describe("ChorusChartDetail", () => {
  it("shows the chart, its source badge and drops the answers of an earlier chart", async () => {
    const first = deferred<string | null>();
    shell.on("chorus_chart_source", (a) => (a.md5 === "m1" ? first.promise : "Harmonix"));
    shell.on("get_source_icon", (a) =>
      a.icon === "Harmonix"
        ? { dataUrl: "data:image/png;base64,AA==", title: "Rock Band" }
        : { dataUrl: "data:x", title: "Old" },
    );
    const chart2 = makeChart({
      md5: "m2",
      chartId: 7,
      name: "Second",
      charter: "<b>Ch</b>",
      song_length: 125_000,
      hasVideoBackground: true,
      diff_guitar: 6,
      diff_vocals: -1,
    });
    const { show } = renderChorus();
    expect(screen.getByAltText("Album art")).toHaveAttribute(
      "src",
      "http://127.0.0.1:9/files/art1.jpg",
    );
    expect(document.querySelector(".detail-title")).toHaveTextContent("Title");
    expect(document.querySelector(".path-line")).toHaveTextContent("From Chorus Encore, chart #42");
    expect(screen.getByRole("button", { name: "Play preview" })).toBeEnabled();

    show({ chart: chart2 });
    await flush();
    first.resolve("oldsource");
    await flush();
    expect(shell.callsOf("get_source_icon")).toEqual([{ icon: "Harmonix" }]);
    expect(document.querySelector(".source-badge")).toHaveAttribute(
      "src",
      "data:image/png;base64,AA==",
    );
    expect(grid()).toEqual([
      "Album=-",
      "Genre=-",
      "Year=-",
      "Charter=Ch",
      "Length=2:05",
      "Background=Video",
      "Source=Rock Band (Harmonix)",
    ]);
    expect(document.querySelector(".art-placeholder")).toHaveTextContent("♪");
    expect([...document.querySelectorAll(".diff-row")].map((r) => r.textContent)).toEqual([
      "Guitar",
    ]);
  });

  it("shows no Source row or difficulties when there are none", async () => {
    renderChorus();
    await flush();
    expect(grid().some((r) => r.startsWith("Source="))).toBe(false);
    expect(screen.queryByText("Difficulties")).toBeNull();
  });

  it("shows the placeholder when art fails and tries the next result's art", () => {
    const { show } = renderChorus();
    fireEvent.error(screen.getByAltText("Album art"));
    expect(document.querySelector(".art-placeholder")).toBeInTheDocument();
    show({ chart: makeChart({ md5: "m3", albumArtMd5: "art3" }) });
    expect(screen.getByAltText("Album art")).toHaveAttribute(
      "src",
      "http://127.0.0.1:9/files/art3.jpg",
    );
  });

  const actionCases: [string, Partial<ChorusChartDetailProps>, string][] = [
    ["in library", { downloaded: true }, "✓ Added to library"],
    ["queued", { dl: { status: "queued", received: 0, total: 0 } }, "Queued for download"],
    ["active", { dl: { status: "active", received: 1, total: 3 } }, "33%"],
    ["active, size unknown", { dl: { status: "active", received: 1, total: 0 } }, "..."],
  ];
  it.each(actionCases)("download actions: %s", (_n, over, text) => {
    renderChorus(over);
    expect(document.querySelector(".detail-actions")).toHaveTextContent(text);
    expect(screen.queryByRole("button", { name: /Download/ })).toBeNull();
  });

  it("offers Retry with the message after a failure, and no download without a folder", () => {
    const failed: DownloadState = {
      status: "error",
      received: 0,
      total: 0,
      error: "Download interrupted: reset",
    };
    const { props, show } = renderChorus({ dl: failed });
    fireEvent.click(screen.getByRole("button", { name: /^Retry download / }));
    expect(props.onDownload).toHaveBeenCalled();
    expect(document.querySelector(".dl-error")).toHaveTextContent("Download interrupted: reset");
    show({ dl: undefined, canDownload: false });
    const button = screen.getByRole("button", { name: /^Download / });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute("title", "Add a library folder first");
  });
});

describe("RvChartDetail", () => {
  function renderRv(over: Partial<RvChartDetailProps> = {}) {
    const props: RvChartDetailProps = {
      chart: makeRv({
        fileId: "9",
        title: "Song",
        fileName: "song.zip",
        gameformat: "rb3xbox",
        sizeBytes: 2048,
      }),
      dl: undefined,
      downloaded: false,
      canDownload: true,
      onDownload: vi.fn(),
      onOpenExternal: vi.fn(),
      volume: 1,
      ...over,
    };
    render(<RvChartDetail {...props} />);
    return props;
  }

  it("previews and downloads a site-hosted file", async () => {
    shell.on("preview_rhythmverse", () => ({ urls: [], offsetMs: 0 }));
    const props = renderRv();
    expect(grid()).toEqual([
      "Album=-",
      "Genre=-",
      "Year=-",
      "Charter=-",
      "Length=-",
      "Format=CON file",
      "Size=2.0 KB",
    ]);
    expect(document.querySelector(".path-line")).toHaveTextContent("From RhythmVerse, song.zip");
    fireEvent.click(screen.getByRole("button", { name: "Play preview" }));
    await flush();
    expect(shell.callsOf("preview_rhythmverse")).toEqual([{ downloadUrl: "/download/9" }]);
    expect(screen.getByRole("button", { name: "No audio to preview" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: /^Download / }));
    expect(props.onDownload).toHaveBeenCalled();
  });

  it("sends an externally hosted file to the browser, without a preview", () => {
    const props = renderRv({
      chart: makeRv({
        fileId: "5",
        external: true,
        downloadUrl: "https://mega.nz/file/x",
        gameformat: "ch",
      }),
    });
    expect(screen.queryByRole("button", { name: /preview/i })).toBeNull();
    expect(grid().some((r) => r.startsWith("Format="))).toBe(false);
    expect(screen.getByText("Hosted externally, opens in your browser.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /^Open download page / }));
    expect(props.onOpenExternal).toHaveBeenCalled();
    expect(screen.queryByRole("button", { name: /^Download / })).toBeNull();
  });
});
