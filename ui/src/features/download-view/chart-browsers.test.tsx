import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockShell, type MockShell } from "../../bridge/mock";
import type { ChorusSearchResponse, RvSearchResult } from "../../bridge/types";
import type { DownloadState } from "../../lib/downloads";
import { ChorusBrowser, type ChorusBrowserProps } from "./chorus-browser";
import { RhythmVerseBrowser, type RhythmVerseBrowserProps } from "./rhythmverse-browser";
import { deferred, makeChart, makeRv } from "./test-charts";

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
});

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(() => Promise.resolve());
};

function chorusProps(over: Partial<ChorusBrowserProps> = {}): ChorusBrowserProps {
  return {
    source: "chorus",
    onChangeSource: vi.fn(),
    libraryPaths: ["/lib"],
    downloadPath: "/lib",
    onChangeDownloadPath: vi.fn(),
    noVideo: false,
    onChangeNoVideo: vi.fn(),
    dlState: new Map(),
    downloadedMd5: new Set(),
    onDownload: vi.fn(),
    selectedChartMd5: null,
    onSelectChart: vi.fn(),
    artBase: "http://127.0.0.1:9/files",
    ...over,
  };
}

const page = (prefix: string, n: number, found: number): ChorusSearchResponse => ({
  found,
  data: Array.from({ length: n }, (_, i) =>
    makeChart({ md5: `${prefix}${i}`, chartId: i, name: `${prefix} song ${i}` }),
  ),
});

const rows = () => document.querySelectorAll(".browse-row");
const searchBox = () =>
  screen.getByPlaceholderText("Search Chorus Encore by title, artist, or charter");

describe("ChorusBrowser searching", () => {
  it("searches, pages with Load more and lets the newest search win", async () => {
    const answers: ReturnType<typeof deferred<ChorusSearchResponse>>[] = [];
    shell.on("search_chorus", () => {
      const d = deferred<ChorusSearchResponse>();
      answers.push(d);
      return d.promise;
    });
    render(<ChorusBrowser {...chorusProps()} />);
    expect(screen.getByText("Browse Chorus Encore")).toBeInTheDocument();

    fireEvent.change(searchBox(), { target: { value: "  rush " } });
    fireEvent.change(screen.getByLabelText("Instrument"), { target: { value: "drums" } });
    fireEvent.keyDown(searchBox(), { key: "Enter" });
    await flush();
    expect(screen.getByRole("button", { name: "Searching..." })).toBeDisabled();
    expect(shell.callsOf("search_chorus")).toEqual([
      { query: "  rush ", page: 1, instrument: "drums" },
    ]);

    answers[0].resolve(page("a", 25, 60));
    await flush();
    expect(rows()).toHaveLength(25);
    expect(screen.getByText("60 charts")).toBeInTheDocument();

    // Load more asks the next page of the same search, even after the box changed.
    fireEvent.change(searchBox(), { target: { value: "other" } });
    fireEvent.click(screen.getByRole("button", { name: "Load more" }));
    await flush();
    expect(shell.callsOf("search_chorus")[1]).toEqual({
      query: "  rush ",
      page: 2,
      instrument: "drums",
    });
    expect(screen.getByRole("button", { name: "Loading..." })).toBeDisabled();
    // With results on screen the button reads "Search" while loading.
    expect(screen.getByRole("button", { name: "Search" })).toBeDisabled();

    // Load more keeps the results as they are; a new search dims them and says it searches.
    expect(screen.queryByText("Searching...")).toBeNull();
    expect(document.querySelector(".browse-results")).not.toHaveClass("stale");

    // A new search while the page is loading: the late page is dropped.
    fireEvent.keyDown(searchBox(), { key: "Enter" });
    await flush();
    expect(shell.callsOf("search_chorus")[2]).toEqual({
      query: "other",
      page: 1,
      instrument: "drums",
    });
    expect(document.querySelector(".browse-results")).toHaveClass("stale");
    expect(screen.getByText("Searching...")).toBeInTheDocument();
    expect(rows()).toHaveLength(25);
    answers[2].resolve(page("b", 2, 2));
    await flush();
    answers[1].resolve(page("late", 25, 60));
    await flush();
    expect([...rows()].map((r) => r.querySelector(".row-title")!.textContent)).toEqual([
      "b song 0",
      "b song 1",
    ]);
    expect(screen.queryByRole("button", { name: "Load more" })).toBeNull();
    expect(screen.getByRole("button", { name: "Search" })).toBeEnabled();
    expect(screen.queryByText("Searching...")).toBeNull();
    expect(screen.getByText("2 charts")).toBeInTheDocument();
  });

  it("keeps the last good results when a search fails, and says when nothing matched", async () => {
    let next: () => unknown = () => page("a", 3, 3);
    shell.on("search_chorus", () => next());
    render(<ChorusBrowser {...chorusProps()} />);
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    await flush();
    expect(shell.callsOf("search_chorus")[0]).toEqual({ query: "", page: 1, instrument: "" });
    expect(rows()).toHaveLength(3);

    next = () => Promise.reject("Could not reach Chorus Encore: timeout");
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    await flush();
    expect(document.querySelector(".browse-notice.error")).toHaveTextContent(
      "Could not reach Chorus Encore: timeout",
    );
    expect(rows()).toHaveLength(3);

    // The failure is read out as well as shown.
    expect(document.querySelector("[aria-live=polite]")).toHaveTextContent(
      "Could not reach Chorus Encore: timeout",
    );

    next = () => ({ found: 1, data: [makeChart({ md5: "one" })] });
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    await flush();
    expect(screen.getByText("1 chart")).toBeInTheDocument();

    next = () => ({ found: 0, data: [] });
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    await flush();
    expect(document.querySelector(".browse-notice.error")).toBeNull();
    expect(screen.getByText("No charts matched your search.")).toBeInTheDocument();
  });
});

describe("ChorusBrowser rows", () => {
  const charts = [
    makeChart({ md5: "lib", chartId: 1, name: "In Lib" }),
    makeChart({ md5: "q", chartId: 2, name: "Queued One" }),
    makeChart({ md5: "act", chartId: 3, name: "Active One" }),
    makeChart({ md5: "unk", chartId: 4, name: "Unknown Size" }),
    makeChart({ md5: "err", chartId: 5, name: "Failed One" }),
    makeChart({
      md5: "new",
      chartId: 6,
      name: "<b>Fresh</b>",
      artist: "Band",
      charter: "<i>Me</i>",
      song_length: 61_000,
      hasVideoBackground: true,
      diff_drums: 4,
      diff_guitar: 2,
      diff_bass: -1,
    }),
  ];
  const states: [string, DownloadState][] = [
    ["q", { status: "queued", received: 0, total: 0 }],
    ["act", { status: "active", received: 50, total: 200 }],
    ["unk", { status: "active", received: 50, total: 0 }],
    [
      "err",
      { status: "error", received: 0, total: 0, error: "Download failed (HTTP 404 Not Found)" },
    ],
  ];

  async function shown(over: Partial<ChorusBrowserProps> = {}) {
    shell.on("search_chorus", () => ({ found: charts.length, data: charts }));
    const props = chorusProps({
      dlState: new Map(states),
      downloadedMd5: new Set(["lib"]),
      ...over,
    });
    render(<ChorusBrowser {...props} />);
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    await flush();
    const row = (title: string) => screen.getByText(title).closest(".browse-row") as HTMLElement;
    return { props, row };
  }

  it("reaches rows with the keyboard: arrows move, Enter selects, Shift+F10 and the menu key open the menu", async () => {
    const { props, row } = await shown();
    const first = row("In Lib");
    expect(first).toHaveAttribute("tabindex", "0");
    expect(row("Queued One")).toHaveAttribute("tabindex", "-1");
    expect(screen.getByRole("list", { name: "Search results" })).toBeInTheDocument();
    first.focus();
    fireEvent.keyDown(first, { key: "ArrowDown" });
    expect(row("Queued One")).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    expect(row("Fresh")).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(row("Fresh")).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    expect(props.onSelectChart).toHaveBeenCalledWith(charts[5]);
    for (const key of [{ key: "F10", shiftKey: true }, { key: "ContextMenu" }]) {
      fireEvent.keyDown(row("Fresh"), key);
      expect(screen.getByRole("menuitem", { name: "Download" })).toBeInTheDocument();
      fireEvent.keyDown(window, { key: "Escape" });
    }
    // A key on the row's own button stays the button's.
    const button = within(row("Fresh")).getByRole("button", { name: "Download Fresh – Band" });
    fireEvent.keyDown(button, { key: "Enter" });
    expect(props.onSelectChart).toHaveBeenCalledTimes(1);
  });

  it("shows each row's download state, chips and length", async () => {
    const { props, row } = await shown();
    expect(within(row("In Lib")).getByText("✓ In library")).toBeInTheDocument();
    expect(within(row("Queued One")).getByText("Queued")).toBeInTheDocument();
    expect(within(row("Active One")).getByText("25%")).toBeInTheDocument();
    expect(row("Active One").querySelector(".dl-fill")).toHaveStyle({ width: "25%" });
    expect(within(row("Unknown Size")).getByText("...")).toBeInTheDocument();
    expect(row("Unknown Size").querySelector(".dl-fill")).toHaveStyle({ width: "40%" });
    const retry = within(row("Failed One")).getByRole("button", { name: /^Retry / });
    expect(retry).toHaveAttribute("title", "Download failed (HTTP 404 Not Found)");

    const fresh = row("Fresh");
    expect(fresh.querySelector(".row-sub")).toHaveTextContent("Band, charted by Me");
    expect([...fresh.querySelectorAll(".chip")].map((c) => c.textContent)).toEqual([
      "Guitar",
      "Drums",
      "video",
    ]);
    expect(fresh.querySelector(".row-len")).toHaveTextContent("1:01");
    expect(row("In Lib").querySelector(".row-sub")).toHaveTextContent("Unknown artist");
    expect(row("In Lib").querySelector(".row-art")).toHaveTextContent("♪");

    // A click in the action cell downloads without selecting; a click elsewhere selects.
    fireEvent.click(within(fresh).getByRole("button", { name: /^Download / }));
    expect(props.onDownload).toHaveBeenCalledWith(charts[5]);
    expect(props.onSelectChart).not.toHaveBeenCalled();
    fireEvent.click(fresh);
    expect(props.onSelectChart).toHaveBeenCalledWith(charts[5]);
  });

  it("offers the right download item in each row's menu", async () => {
    const { props, row } = await shown();
    const itemFor = (title: string) => {
      fireEvent.contextMenu(row(title), { clientX: 10, clientY: 10 });
      const items = [...document.querySelectorAll(".ctx-menu .ctx-item")] as HTMLButtonElement[];
      const first = {
        label: items[0].textContent,
        disabled: items[0].disabled,
        copy: items[1].textContent,
      };
      fireEvent.keyDown(window, { key: "Escape" });
      return first;
    };
    expect(itemFor("In Lib")).toEqual({
      label: "In library",
      disabled: true,
      copy: 'Copy "Artist - Title"',
    });
    expect(itemFor("Queued One")).toMatchObject({ label: "Downloading...", disabled: true });
    expect(itemFor("Active One")).toMatchObject({ label: "Downloading...", disabled: true });
    expect(itemFor("Failed One")).toMatchObject({ label: "Retry download", disabled: false });
    expect(itemFor("Fresh")).toMatchObject({ label: "Download", disabled: false });

    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    fireEvent.contextMenu(row("Fresh"), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole("menuitem", { name: 'Copy "Artist - Title"' }));
    expect(writeText).toHaveBeenCalledWith("Band - Fresh");
    fireEvent.contextMenu(row("Failed One"), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Retry download" }));
    expect(props.onDownload).toHaveBeenCalledWith(charts[4]);
  });

  it("disables every download without a library folder and says where to add one", async () => {
    await shown({ libraryPaths: [], downloadPath: "" });
    expect(
      screen.getByText(
        "Add a library folder (in Settings) to choose where downloaded charts are saved.",
      ),
    ).toBeInTheDocument();
    for (const b of screen.getAllByRole("button", { name: /^(Download|Retry) / }))
      expect(b).toBeDisabled();
    fireEvent.contextMenu(screen.getByText("Fresh").closest(".browse-row")!, {
      clientX: 1,
      clientY: 1,
    });
    expect(screen.getByRole("menuitem", { name: "Download" })).toBeDisabled();
  });
});

describe("RhythmVerseBrowser", () => {
  function rvProps(over: Partial<RhythmVerseBrowserProps> = {}): RhythmVerseBrowserProps {
    return {
      source: "rhythmverse",
      onChangeSource: vi.fn(),
      libraryPaths: ["/lib"],
      downloadPath: "/lib",
      onChangeDownloadPath: vi.fn(),
      dlState: new Map(),
      downloadedIds: new Set(),
      onDownload: vi.fn(),
      onOpenExternal: vi.fn(),
      selectedFileId: null,
      onSelect: vi.fn(),
      ...over,
    };
  }
  const songs = [
    makeRv({
      fileId: "1",
      title: "Site Hosted",
      artist: "A",
      charter: "C",
      gameformat: "rb3",
      sizeBytes: 1536,
      difficulties: { drums: 3, guitar: 1 },
    }),
    makeRv({
      fileId: "2",
      title: "Dropbox",
      external: true,
      downloadUrl: "https://WWW.DROPBOX.COM/s/x.zip",
    }),
    makeRv({
      fileId: "3",
      title: "Docs Only",
      external: true,
      downloadUrl: "https://docs.google.com/x",
      openUrl: "https://docs.google.com/x",
    }),
    makeRv({ fileId: "4", title: "Unpacking" }),
  ];

  it("sends the filters, tells direct from external results and shows unpacking", async () => {
    shell.on("search_rhythmverse", (): RvSearchResult => ({ total: 4, songs }));
    const props = rvProps({
      dlState: new Map([["4", { status: "active", received: 5, total: 10, extracting: true }]]),
    });
    render(<RhythmVerseBrowser {...props} />);
    expect(screen.getByText("Browse RhythmVerse")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Genre"), { target: { value: "metal" } });
    fireEvent.change(screen.getByLabelText("Year"), { target: { value: "2019" } });
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    await flush();
    expect(shell.callsOf("search_rhythmverse")).toEqual([
      { query: "", page: 1, instrument: "", year: "2019", genre: "metal" },
    ]);
    const row = (t: string) => screen.getByText(t).closest(".browse-row") as HTMLElement;
    expect([...row("Site Hosted").querySelectorAll(".chip")].map((c) => c.textContent)).toEqual([
      "CON",
      "Drums",
      "Guitar",
    ]);
    expect(row("Site Hosted").querySelector(".row-size")).toHaveTextContent("1.5 KB");
    expect(within(row("Dropbox")).getByRole("button", { name: /^Download / })).toBeEnabled();
    const open = within(row("Docs Only")).getByRole("button", { name: /^Open / });
    expect(open).toHaveAttribute("title", "https://docs.google.com/x");
    fireEvent.click(open);
    expect(props.onOpenExternal).toHaveBeenCalledWith(songs[2]);
    expect(within(row("Unpacking")).getByText("Extracting...")).toBeInTheDocument();
    expect(row("Unpacking").querySelector(".dl-fill")).toHaveClass("pulse");

    fireEvent.contextMenu(row("Docs Only"), { clientX: 1, clientY: 1 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Open download page ↗" }));
    expect(props.onOpenExternal).toHaveBeenCalledTimes(2);
  });

  it("marks a file downloaded since the start as in the library", async () => {
    shell.on("search_rhythmverse", (): RvSearchResult => ({ total: 1, songs: [songs[0]] }));
    render(<RhythmVerseBrowser {...rvProps({ downloadedIds: new Set(["1"]) })} />);
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    await flush();
    expect(screen.getByText("✓ In library")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Load more" })).toBeNull();
  });
});
