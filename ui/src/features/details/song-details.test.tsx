import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockShell, makeSong, type MockShell } from "../../bridge/mock";
import type { Setlist, Song } from "../../bridge/types";
import { SongDetail, type SongDetailProps } from "./song-details";

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
});

const setlists: Setlist[] = [
  { id: "s1", name: "Warmup", songIds: [] },
  { id: "s2", name: "Encore", songIds: [] },
];

function renderDetail(song: Song | null, over: Partial<SongDetailProps> = {}) {
  const props: SongDetailProps = {
    song,
    setlists,
    onAddToSetlist: vi.fn(),
    onOpenFolder: vi.fn(),
    onDelete: vi.fn(),
    volume: 1,
    onRegisterPreview: vi.fn(),
    onBrowseCharter: vi.fn(),
    onBrowseSource: vi.fn(),
    ...over,
  };
  const view = render(<SongDetail {...props} />);
  return {
    ...view,
    props,
    show: (s: Song | null) => view.rerender(<SongDetail {...props} song={s} />),
  };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(() => Promise.resolve());
};

describe("SongDetail", () => {
  it("shows the empty state without a song", () => {
    const { container } = renderDetail(null);
    expect(container.firstChild).toHaveClass("detail", "empty-detail");
    expect(container).toHaveTextContent("Select a song to see its details.");
  });

  it("shows metadata, difficulties and stems", () => {
    const song = makeSong({
      id: "/lib/a",
      name: "<b>Song</b>",
      artist: "",
      format: "Sng",
      songLengthMs: 61000,
      sizeBytes: 1536,
      difficulties: { guitar: 3, guitar_ghl: 2, vocals: -1 },
      stems: ["song", "guitar"],
    });
    const { container } = renderDetail(song);
    expect(container.querySelector(".detail-title")).toHaveTextContent("Song");
    expect(container.querySelector(".detail-artist")).toHaveTextContent("Unknown artist");
    const grid = container.querySelector(".meta-grid")!;
    const pairs = [...grid.querySelectorAll("dt")].map((dt) => [
      dt.textContent,
      dt.nextElementSibling?.textContent,
    ]);
    expect(pairs).toEqual([
      ["Album", "-"],
      ["Genre", "-"],
      ["Year", "-"],
      ["Charter", "-"],
      ["Length", "1:01"],
      ["Format", "Clone Hero (.sng)"],
      ["Size", "1.5 KB"],
    ]);
    const rows = [...container.querySelectorAll(".diff-row")].map((r) => [
      r.firstChild?.textContent,
      r.querySelectorAll(".pip.lit").length,
    ]);
    expect(rows).toEqual([
      ["Guitar", 3],
      ["GHL Guitar", 2],
    ]);
    expect(screen.getByText("Audio stems")).toBeInTheDocument();
    expect(container.querySelector(".path-line")).toHaveAttribute("title", "/lib/a");
  });

  it("asks for art only when the song has some, and for the icon of its source", async () => {
    shell.on("get_album_art", () => "data:image/png;base64,AAAA");
    shell.on("get_source_icon", () => ({ dataUrl: null, title: "Harmonix" }));
    const { container, show } = renderDetail(makeSong({ id: "/lib/a", icon: "harmonix" }));
    await flush();
    expect(shell.callsOf("get_album_art")).toHaveLength(0);
    expect(container.querySelector(".art")).toHaveTextContent("♪");
    // A title equal to the key apart from case reads as the key alone; no data URL, no badge.
    expect(screen.getByTitle("Show all songs from this source")).toHaveTextContent(/^harmonix$/);
    expect(container.querySelector(".source-badge")).toBeNull();

    shell.on("get_source_icon", () => ({
      dataUrl: "data:image/png;base64,BBBB",
      title: "Rock Band",
    }));
    show(makeSong({ id: "/lib/b", hasAlbumArt: true, artPath: null, icon: "rb3" }));
    await flush();
    expect(shell.callsOf("get_album_art")).toEqual([{ path: "/lib/b", artPath: null }]);
    expect(screen.getByAltText("Album art")).toHaveAttribute("src", "data:image/png;base64,AAAA");
    expect(container.querySelector(".source-badge")).toHaveAttribute("title", "Rock Band");
    expect(screen.getByTitle("Show all songs from this source")).toHaveTextContent(
      "Rock Band (rb3)",
    );
  });

  it("drops an art answer that arrives after another song is shown", async () => {
    let release: (v: string) => void = () => undefined;
    shell.on("get_album_art", () => new Promise((r) => (release = r)));
    const { show } = renderDetail(makeSong({ id: "/lib/a", hasAlbumArt: true }));
    show(makeSong({ id: "/lib/b" }));
    release("data:image/png;base64,AAAA");
    await flush();
    expect(screen.queryByAltText("Album art")).toBeNull();
  });

  it("links the charter and the source to the library filters", async () => {
    const { props } = renderDetail(
      makeSong({ id: "/a", charter: " <color=red>Alice</color> ", icon: "CH" }),
    );
    await userEvent.click(screen.getByTitle("Show all songs by this charter"));
    await userEvent.click(screen.getByTitle("Show all songs from this source"));
    expect(props.onBrowseCharter).toHaveBeenCalledWith("Alice");
    expect(props.onBrowseSource).toHaveBeenCalledWith("CH");
  });

  it("adds to the chosen setlist and keeps the choice for the next song", async () => {
    const { props, show } = renderDetail(makeSong({ id: "/a" }));
    const add = screen.getByRole("button", { name: "Add" });
    expect(add).toBeDisabled();
    await userEvent.selectOptions(screen.getByRole("combobox"), "s2");
    await userEvent.click(add);
    show(makeSong({ id: "/b" }));
    await userEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(props.onAddToSetlist).toHaveBeenNthCalledWith(1, "s2", "/a");
    expect(props.onAddToSetlist).toHaveBeenNthCalledWith(2, "s2", "/b");
  });

  it("confirms a delete in place and forgets the question for another song", async () => {
    const a = makeSong({ id: "/a" });
    const { props, show } = renderDetail(a);
    await userEvent.click(screen.getByRole("button", { name: "Delete song..." }));
    expect(screen.getByText("Move to trash?")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await userEvent.click(screen.getByRole("button", { name: "Delete song..." }));
    show(makeSong({ id: "/b" }));
    expect(screen.queryByText("Move to trash?")).toBeNull();
    show(a);
    await userEvent.click(screen.getByRole("button", { name: "Delete song..." }));
    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(props.onDelete).toHaveBeenCalledWith(a);
  });

  it("registers its preview toggle, which asks for the shown song's preview", async () => {
    const { props } = renderDetail(makeSong({ id: "/a", path: "/lib/a", previewStartMs: 12000 }));
    const register = props.onRegisterPreview as ReturnType<typeof vi.fn>;
    const toggle = register.mock.calls.at(-1)![0] as () => void;
    act(() => toggle());
    await flush();
    expect(shell.callsOf("get_preview_audio")).toEqual([{ path: "/lib/a", previewStartMs: 12000 }]);
    expect(screen.getByRole("button", { name: "No audio to preview" })).toBeDisabled();
  });

  it.each([
    ["a song without audio", [], "No audio to preview"],
    ["a song whose folder went away", ["/lib/gone"], "This song's folder is gone"],
  ])("tells why %s has no preview", async (_what, missing, text) => {
    shell.on("missing_paths", () => missing);
    const { props } = renderDetail(makeSong({ id: "/lib/gone" }));
    const register = props.onRegisterPreview as ReturnType<typeof vi.fn>;
    act(() => (register.mock.calls.at(-1)![0] as () => void)());
    await flush();
    expect(shell.callsOf("missing_paths")).toEqual([{ paths: ["/lib/gone"] }]);
    expect(screen.getByRole("button", { name: text })).toBeDisabled();
  });

  it("shows the placeholder when the art does not load", async () => {
    shell.on("get_album_art", () => "data:image/png;base64,broken");
    const { container } = renderDetail(makeSong({ id: "/lib/a", hasAlbumArt: true }));
    await flush();
    fireEvent.error(screen.getByAltText("Album art"));
    expect(screen.queryByAltText("Album art")).toBeNull();
    expect(container.querySelector(".art-placeholder")).toHaveTextContent("♪");
  });
});
