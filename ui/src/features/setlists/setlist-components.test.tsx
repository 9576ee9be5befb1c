import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { makeSong } from "../../bridge/mock";
import type { Setlist, Song } from "../../bridge/types";
import { defaultRules } from "../../lib/rules";
import { AddSetlistDialog } from "./add-setlist-dialog";
import { DynamicSetlistDialog } from "./dynamic-setlist-dialog";
import { ExportDialog } from "./export-dialog";
import { BrandMark } from "../../components/brand-mark";
import { SetlistView, type SetlistViewProps } from "./setlist-view";

const songA = makeSong({ id: "a", name: "Alpha", artist: "X", songLengthMs: 60000 });
const songB = makeSong({ id: "b", name: "Beta", artist: "Y", songLengthMs: 30000 });
const songById = new Map<string, Song>([
  ["a", songA],
  ["b", songB],
]);

function renderView(setlist: Setlist, over: Partial<SetlistViewProps> = {}) {
  const props: SetlistViewProps = {
    setlist,
    songById,
    selectedId: null,
    onSelect: vi.fn(),
    onUpdate: vi.fn(),
    onDelete: vi.fn(),
    onExport: vi.fn(),
    onRefresh: vi.fn(),
    onContextMenu: vi.fn(),
    ...over,
  };
  const view = render(<SetlistView {...props} />);
  return { ...view, props };
}

const list: Setlist = { id: "l1", name: "Gig", songIds: ["a", "gone", "b"] };
const gone = "/music/Songs/Old Band - Lost Track/";

describe("SetlistView", () => {
  it("counts every entry but sums only songs still in the library", () => {
    const { container } = renderView(list);
    expect(container.querySelector(".setlist-meta")).toHaveTextContent("3 songs, 1:30");
    expect(screen.getByText("(missing song, no longer in library)")).toBeInTheDocument();
    expect(screen.queryByText("Refresh")).toBeNull();
  });

  it("names a missing entry by the last part of its id", () => {
    const { container } = renderView({ ...list, songIds: [gone, "C:\\Songs\\song.sng", "a"] });
    const titles = [...container.querySelectorAll(".setlist-row .title")];
    expect(titles.map((t) => t.textContent)).toEqual([
      "Old Band - Lost Track (missing song, no longer in library)",
      "song.sng (missing song, no longer in library)",
      "Alpha",
    ]);
    expect(titles[0]).toHaveAttribute("title", gone);
  });

  it.each([
    ["first up", 0, "Move up", null],
    ["last down", 2, "Move down", null],
    ["first down", 0, "Move down", ["gone", "a", "b"]],
    ["last up", 2, "Move up", ["a", "b", "gone"]],
  ])("moving the %s", async (_name, row, title, expected) => {
    const { props } = renderView(list);
    await userEvent.click(screen.getAllByTitle(title)[row]);
    if (expected === null) expect(props.onUpdate).not.toHaveBeenCalled();
    else expect(props.onUpdate).toHaveBeenCalledWith({ ...list, songIds: expected });
    expect(props.onSelect).not.toHaveBeenCalled();
  });

  it("removes every copy of an id", async () => {
    const { props } = renderView({ ...list, songIds: ["a", "b", "a"] });
    await userEvent.click(screen.getAllByTitle("Remove")[0]);
    expect(props.onUpdate).toHaveBeenCalledWith({ ...list, songIds: ["b"] });
  });

  it("selects library songs only and opens their menu without selecting", async () => {
    const { props, container } = renderView(list);
    const rows = container.querySelectorAll(".setlist-row");
    await userEvent.click(rows[1]);
    fireEvent.contextMenu(rows[1]);
    expect(props.onSelect).not.toHaveBeenCalled();
    expect(props.onContextMenu).not.toHaveBeenCalled();
    await userEvent.click(rows[2]);
    fireEvent.contextMenu(rows[0], { clientX: 5, clientY: 7 });
    expect(props.onSelect).toHaveBeenCalledWith("b");
    expect(props.onContextMenu).toHaveBeenCalledWith(songA, 5, 7, expect.any(Array));
  });

  // The list [a, gone, b] with the focus on its middle row.
  it.each([
    ["Alt+ArrowUp", "{Alt>}{ArrowUp}{/Alt}", ["gone", "a", "b"], 0],
    ["Alt+ArrowDown", "{Alt>}{ArrowDown}{/Alt}", ["a", "b", "gone"], 2],
    ["Delete", "{Delete}", ["a", "b"], 1],
    ["ArrowUp", "{ArrowUp}", null, 0],
  ])("%s on a focused row", async (_key, keys, expected, focused) => {
    const { props, container, rerender } = renderView(list);
    const rows = () => [...container.querySelectorAll<HTMLElement>(".setlist-row")];
    rows()[1].focus();
    await userEvent.keyboard(keys);
    if (expected === null) expect(props.onUpdate).not.toHaveBeenCalled();
    else {
      expect(props.onUpdate).toHaveBeenCalledWith({ ...list, songIds: expected });
      rerender(<SetlistView {...props} setlist={{ ...list, songIds: expected }} />);
    }
    await waitFor(() => expect(rows()[focused]).toHaveFocus());
    // One Tab stop: the row the focus went to, none of the buttons.
    const stops = container.querySelectorAll(
      '.setlist-songs [tabindex="0"], .setlist-songs button',
    );
    expect([...stops].filter((el) => (el as HTMLElement).tabIndex >= 0)).toEqual([rows()[focused]]);
  });

  it("leaves the focus on the page when the last entry goes", async () => {
    const one: Setlist = { ...list, songIds: ["a"] };
    const { props, container, rerender } = renderView(one);
    container.querySelector<HTMLElement>(".setlist-row")!.focus();
    await userEvent.keyboard("{Delete}");
    expect(props.onUpdate).toHaveBeenCalledWith({ ...one, songIds: [] });
    rerender(<SetlistView {...props} setlist={{ ...one, songIds: [] }} />);
    await waitFor(() => expect(screen.getByRole("button", { name: "Rename" })).toHaveFocus());
  });

  it("names its buttons and counts its rows for a screen reader", () => {
    renderView(list);
    const grid = screen.getByRole("grid", { name: "Gig" });
    expect(grid).toHaveAttribute("aria-rowcount", "4");
    expect(screen.getAllByRole("columnheader").map((h) => h.getAttribute("aria-label"))).toEqual([
      "Position",
      "Title",
      "Artist",
      "Length",
      "Actions",
    ]);
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((r) => r.getAttribute("aria-rowindex"))).toEqual(["2", "3", "4"]);
    for (const name of [
      "Move Alpha up",
      "Move Alpha down",
      "Remove Alpha from the setlist",
      "Remove gone from the setlist",
    ]) {
      expect(screen.getByRole("button", { name })).toBeInTheDocument();
    }
  });

  it("puts the row's moves and remove in its menu, a missing song's too", async () => {
    const { props, container } = renderView(list);
    const rows = container.querySelectorAll(".setlist-row");
    fireEvent.contextMenu(rows[0], { clientX: 5, clientY: 7 });
    const items = vi.mocked(props.onContextMenu).mock.calls[0][3];
    expect(items.map((i) => i.label)).toEqual(["Move up", "Move down", "Remove"]);
    items[1].onClick();
    expect(props.onUpdate).toHaveBeenLastCalledWith({ ...list, songIds: ["gone", "a", "b"] });

    fireEvent.contextMenu(rows[1], { clientX: 5, clientY: 7 });
    expect(props.onContextMenu).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole("menuitem", { name: "Remove" }));
    expect(props.onUpdate).toHaveBeenLastCalledWith({ ...list, songIds: ["a", "b"] });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("renames on Enter with a trimmed name and keeps the name on Escape or blanks", async () => {
    const { props } = renderView(list);
    await userEvent.click(screen.getByRole("button", { name: "Rename" }));
    const input = screen.getByDisplayValue("Gig");
    await userEvent.clear(input);
    await userEvent.type(input, "  Late show {Enter}");
    expect(props.onUpdate).toHaveBeenCalledTimes(1);
    expect(props.onUpdate).toHaveBeenCalledWith({ ...list, name: "Late show" });

    await userEvent.dblClick(screen.getByTitle("Double-click to rename"));
    await userEvent.type(screen.getByDisplayValue("Gig"), "zzz{Escape}");
    await userEvent.dblClick(screen.getByTitle("Double-click to rename"));
    const again = screen.getByDisplayValue("Gig");
    await userEvent.clear(again);
    await userEvent.type(again, "   ");
    fireEvent.blur(again);
    expect(props.onUpdate).toHaveBeenCalledTimes(1);
    expect(screen.getByTitle("Double-click to rename")).toHaveTextContent("Gig");
  });

  it("starts a rename from the setlist now shown", async () => {
    const { rerender, props } = renderView(list);
    await userEvent.click(screen.getByRole("button", { name: "Rename" }));
    rerender(<SetlistView {...props} setlist={{ id: "l2", name: "Other", songIds: [] }} />);
    expect(screen.queryByRole("textbox")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Rename" }));
    expect(screen.getByRole("textbox")).toHaveValue("Other");
  });

  it("offers refresh for rule setlists, no export when empty, and delete", async () => {
    const dyn: Setlist = { id: "d", name: "Dyn", songIds: [], rules: defaultRules() };
    const { props } = renderView(dyn);
    expect(screen.getByText("Dynamic")).toBeInTheDocument();
    expect(screen.getByText(/This setlist is empty/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Export Setlist" })).toBeDisabled();
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(props.onRefresh).toHaveBeenCalledWith("d");
    expect(props.onDelete).toHaveBeenCalledWith("d");
  });
});

describe("DynamicSetlistDialog", () => {
  const library = Array.from({ length: 30 }, (_, i) =>
    makeSong({
      id: `s${i}`,
      year: i < 25 ? "1985" : "1995",
      songLengthMs: (200 + i * 5) * 1000,
      difficulties: i === 0 ? { real_drums: 4, guitar: 2 } : { guitar: -1 },
    }),
  );
  const options = { genres: ["Rock"], decades: ["1980s", "1990s"], sources: [], charters: [] };

  it("counts matches after the limit and builds the rules object", async () => {
    const onCreate = vi.fn();
    const { container } = render(
      <DynamicSetlistDialog
        songs={library}
        options={options}
        onClose={() => undefined}
        onCreate={onCreate}
      />,
    );
    const create = screen.getByRole("button", { name: "Create" });
    await userEvent.type(screen.getByPlaceholderText("e.g. Fast 80s Rock"), " Eighties ");
    await userEvent.type(screen.getByPlaceholderText("no limit"), "10");
    // A name and only a limit still count as no rules.
    expect(create).toBeDisabled();
    await userEvent.click(screen.getByRole("button", { name: "1980s" }));
    expect(screen.getByText("10 songs match")).toBeInTheDocument();
    const lengthFrom = container.querySelectorAll<HTMLInputElement>('input[placeholder="from"]')[1];
    await userEvent.type(lengthFrom, "4.5");
    expect(lengthFrom).toHaveValue(4.5);
    await userEvent.click(create);
    expect(onCreate).toHaveBeenCalledWith("Eighties", {
      ...defaultRules(),
      decades: ["1980s"],
      lengthMinSec: 270,
      limit: 10,
    });
  });

  it("offers only instruments present under their own key", () => {
    render(
      <DynamicSetlistDialog
        songs={library}
        options={options}
        onClose={() => undefined}
        onCreate={vi.fn()}
      />,
    );
    const choices = [
      ...screen.getByRole("combobox", { name: "Instrument" }).querySelectorAll("option"),
    ].map((o) => o.textContent);
    expect(choices).toEqual(["Any instrument", "Guitar"]);
  });

  it("shows a hint for empty option lists and closes from the backdrop only", async () => {
    const onClose = vi.fn();
    const { container } = render(
      <DynamicSetlistDialog
        songs={[]}
        options={{ ...options, genres: [] }}
        onClose={onClose}
        onCreate={vi.fn()}
      />,
    );
    expect(screen.getByText("None in library")).toBeInTheDocument();
    await userEvent.keyboard("{Escape}");
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(container.querySelector(".modal-overlay")!);
    expect(onClose).toHaveBeenCalled();
  });
});

describe("AddSetlistDialog", () => {
  const base = {
    onClose: vi.fn(),
    onCreate: vi.fn(),
    onImport: vi.fn(),
    onDynamic: vi.fn(),
    importing: false,
    importError: null,
  };

  it("creates from the name screen with a trimmed name", async () => {
    const props = { ...base, onClose: vi.fn(), onCreate: vi.fn() };
    render(<AddSetlistDialog {...props} />);
    await userEvent.click(screen.getByText("New setlist"));
    expect(screen.getByRole("button", { name: "Create" })).toBeDisabled();
    await userEvent.type(screen.getByPlaceholderText("Setlist name"), "  Gig {Enter}");
    expect(props.onCreate).toHaveBeenCalledWith("Gig");
    expect(props.onClose).toHaveBeenCalled();
  });

  it("shows the import error and cannot be dismissed while importing", async () => {
    const onClose = vi.fn();
    const { rerender, container } = render(
      <AddSetlistDialog {...base} onClose={onClose} importError="Add a library folder first" />,
    );
    expect(screen.getByText("Add a library folder first")).toBeInTheDocument();
    rerender(<AddSetlistDialog {...base} onClose={onClose} importing />);
    expect(screen.getByText("Importing setlist...")).toBeInTheDocument();
    rerender(
      <AddSetlistDialog
        {...base}
        onClose={onClose}
        importing
        importProgress={{ done: 3, total: 9 }}
      />,
    );
    expect(screen.getByText("3 of 9 songs")).toBeInTheDocument();
    await userEvent.keyboard("{Escape}");
    fireEvent.mouseDown(container.querySelector(".modal-overlay")!);
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe("ExportDialog", () => {
  it("offers the three formats under the sidebar's logo and closes on Escape", () => {
    const onExport = vi.fn();
    const onClose = vi.fn();
    render(<ExportDialog setlist={list} onClose={onClose} onExport={onExport} />);
    expect(screen.getByRole("heading", { name: 'Export "Gig"' })).toBeInTheDocument();
    const cases: [string, string][] = [
      ["Setlist file (.setlistx)", "setlistx"],
      ["Clone Hero setlist (.setlist)", "setlist"],
      ["YARG playlist (.json)", "yarg"],
    ];
    for (const [title, key] of cases) {
      fireEvent.click(screen.getByText(title));
      expect(onExport).toHaveBeenLastCalledWith(key);
    }
    const logo = screen
      .getByText("Setlist file (.setlistx)")
      .closest(".big-choice")!
      .querySelector("svg")!;
    const brand = render(<BrandMark />).container.querySelector("svg")!;
    expect(logo.innerHTML).toBe(brand.innerHTML);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
