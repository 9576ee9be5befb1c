import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { makeSong } from "../../bridge/mock";
import { buildFilterOptions, emptyFilters, type Filters } from "./filter-options";
import { groupRows, type GroupBy } from "./table-rows";
import { LibraryToolbar, type LibraryToolbarProps } from "./library-toolbar";
import { SongTable, type SongTableProps } from "./song-table";
import { BulkBar } from "./bulk-bar";

const songs = [
  makeSong({
    id: "a",
    name: "<b>Bold</b> Title",
    artist: "",
    songLengthMs: 61_000,
    sizeBytes: 2048,
    format: "Midi",
  }),
  makeSong({ id: "b", name: "Other", artist: "X" }),
];

function table(over: Partial<SongTableProps> = {}) {
  const props: SongTableProps = {
    rows: groupRows(songs, "none"),
    sortKey: "name",
    sortDir: "desc",
    onSort: vi.fn(),
    selectedId: null,
    onSelect: vi.fn(),
    onContextMenu: vi.fn(),
    checkedIds: new Set(),
    onToggleCheck: vi.fn(),
    onToggleAll: vi.fn(),
    allChecked: false,
    someChecked: false,
    ...over,
  };
  render(<SongTable {...props} />);
  return props;
}

describe("SongTable", () => {
  it("draws cells with markup, dashes for empty text and formatted numbers", () => {
    table();
    const row = screen.getByText("Bold").closest(".tr") as HTMLElement;
    const cells = within(row).getAllByRole("gridcell");
    expect(cells.map((c) => c.textContent)).toEqual([
      "",
      "Bold Title",
      "-",
      "-",
      "-",
      "-",
      "-",
      "1:01",
      "MIDI",
      "2.0 KB",
    ]);
    expect(screen.getByText("Bold")).toHaveStyle({ fontWeight: "700" });
    expect(cells[1]).toHaveAttribute("title", "Bold Title");
    expect(within(row).getByRole("checkbox")).toHaveAccessibleName("Tick Bold Title");
    expect(screen.getByRole("button", { name: /Title/ })).toHaveTextContent("Title▼");
    expect(screen.getByRole("button", { name: "Artist" })).toHaveTextContent(/^Artist$/);
  });

  it("tick clicks pass the shift key and never select; right-click selects then opens the menu", () => {
    const p = table({ someChecked: true });
    expect(screen.getByRole("checkbox", { name: "Select all" })).toHaveProperty(
      "indeterminate",
      true,
    );
    const row = screen.getByText("Other").closest(".tr") as HTMLElement;
    fireEvent.click(within(row).getByRole("checkbox"), { shiftKey: true });
    expect(p.onToggleCheck).toHaveBeenCalledWith("b", true);
    fireEvent.click(row.querySelector(".td-check")!);
    expect(p.onSelect).not.toHaveBeenCalled();
    fireEvent.contextMenu(row, { clientX: 40, clientY: 50 });
    expect(p.onSelect).toHaveBeenCalledWith("b");
    expect(p.onContextMenu).toHaveBeenCalledWith(songs[1], 40, 50);
    fireEvent.click(screen.getByRole("button", { name: "Size" }));
    expect(p.onSort).toHaveBeenCalledWith("sizeBytes");
  });

  it("rows reused for other songs show those songs, their ticks and their selection", () => {
    const more = [makeSong({ id: "c", name: "Third", artist: "<i>Y</i>" }), songs[0]];
    const props = { ...baseProps(), selectedId: "a", checkedIds: new Set(["c"]) };
    const { rerender } = render(<SongTable {...props} rows={groupRows(songs, "none")} />);
    rerender(<SongTable {...props} rows={groupRows(more, "none")} />);
    const rows = [...document.querySelectorAll<HTMLElement>(".table-body .tr")];
    expect(rows.map((r) => r.dataset.id)).toEqual(["c", "a"]);
    expect(rows[0]).toHaveClass("checked");
    expect(rows[0]).not.toHaveClass("selected");
    expect(rows[1]).toHaveClass("selected");
    expect(within(rows[0]).getByText("Y")).toHaveStyle({ fontStyle: "italic" });
    expect(within(rows[1]).getByText("Bold")).toBeInTheDocument();
    rerender(<SongTable {...props} rows={groupRows(more, "artist")} />);
    expect([...document.querySelectorAll(".table-body .tr")].map((r) => r.textContent)).toEqual([
      "Unknown1",
      expect.stringContaining("Bold Title"),
      "Y1",
      expect.stringContaining("Third"),
    ]);
    // As many rows as before but of other kinds: the offsets follow the new kinds.
    rerender(
      <SongTable {...props} rows={groupRows([songs[1], ...more, makeSong({ id: "d" })], "none")} />,
    );
    const starts = [...document.querySelectorAll<HTMLElement>(".table-body .tr")].map(
      (r) => r.style.transform,
    );
    expect(starts).toEqual([
      "translateY(0px)",
      "translateY(30px)",
      "translateY(60px)",
      "translateY(90px)",
    ]);
  });

  it("shows group headers and the empty text", () => {
    const { unmount } = render(<SongTable {...baseProps()} rows={groupRows(songs, "artist")} />);
    expect(screen.getByText("Unknown").closest(".tr")).toHaveClass("group-header");
    unmount();
    table({ rows: [] });
    expect(screen.getByText("No songs match your filters.")).toBeInTheDocument();
  });
});

function baseProps(): SongTableProps {
  return {
    rows: [],
    sortKey: "name",
    sortDir: "asc",
    onSort: () => {},
    selectedId: null,
    onSelect: () => {},
    onContextMenu: () => {},
    checkedIds: new Set(),
    onToggleCheck: () => {},
    onToggleAll: () => {},
    allChecked: false,
    someChecked: false,
  };
}

describe("LibraryToolbar", () => {
  function toolbar(over: Partial<LibraryToolbarProps> = {}) {
    const props: LibraryToolbarProps = {
      search: "q",
      setSearch: vi.fn(),
      instruments: [],
      setInstruments: vi.fn(),
      availableInstruments: ["guitar", "vocals_harm"],
      filters: emptyFilters,
      setFilters: vi.fn(),
      filterOptions: buildFilterOptions([makeSong({ id: "1", source: "C:\\Songs\\Rock" })]),
      groupBy: "none" as GroupBy,
      setGroupBy: vi.fn(),
      total: 12345,
      shown: 1000,
      ...over,
    };
    render(<LibraryToolbar {...props} />);
    return props;
  }

  it("counts with digit grouping, names folders by their last part, hides an empty source list", () => {
    toolbar();
    expect(screen.getByText("1,000 / 12,345 songs")).toBeInTheDocument();
    const folder = screen.getByRole("option", { name: "Rock" });
    expect(folder).toHaveAttribute("title", "C:\\Songs\\Rock");
    expect(screen.queryByRole("combobox", { name: "Any source" })).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Clear" })).not.toBeInTheDocument();
  });

  it("ticks instruments in order and Clear resets filters and grouping only", () => {
    const p = toolbar({
      instruments: ["vocals_harm"],
      filters: { ...emptyFilters, genre: "Rock" } as Filters,
    });
    expect(screen.getByText("Instruments (1) ▾")).toBeInTheDocument();
    fireEvent.click(screen.getByLabelText("Guitar"));
    expect(p.setInstruments).toHaveBeenCalledWith(["vocals_harm", "guitar"]);
    fireEvent.click(screen.getByLabelText("Harmonies"));
    expect(p.setInstruments).toHaveBeenLastCalledWith([]);
    // The filter bar's Clear, not the instrument menu's.
    fireEvent.click(
      within(document.querySelector<HTMLElement>(".filter-bar")!).getByRole("button", {
        name: "Clear",
      }),
    );
    expect(p.setFilters).toHaveBeenCalledWith(emptyFilters);
    expect(p.setGroupBy).toHaveBeenCalledWith("none");
    expect(p.setSearch).not.toHaveBeenCalled();
  });

  it("keeps a filter value that is no longer among the choices", () => {
    toolbar({ filters: { ...emptyFilters, charter: "Gone" } });
    expect(screen.getByRole("combobox", { name: "Any charter" })).toHaveValue("Gone");
  });
});

describe("BulkBar", () => {
  it("picks a setlist and returns to its first choice; disabled without setlists", () => {
    const add = vi.fn();
    const { unmount } = render(
      <BulkBar
        count={3}
        setlists={[{ id: "s1", name: "Gig", songIds: [] }]}
        onAddToSetlist={add}
        onDelete={() => {}}
        onClear={() => {}}
      />,
    );
    const select = screen.getByRole("combobox", { name: "Add to setlist" });
    fireEvent.change(select, { target: { value: "s1" } });
    expect(add).toHaveBeenCalledWith("s1");
    expect(select).toHaveValue("");
    unmount();
    render(
      <BulkBar
        count={1}
        setlists={[]}
        onAddToSetlist={add}
        onDelete={() => {}}
        onClear={() => {}}
      />,
    );
    expect(screen.getByRole("combobox", { name: "Add to setlist" })).toBeDisabled();
    expect(screen.getByRole("option", { name: "No setlists yet" })).toBeInTheDocument();
  });
});
