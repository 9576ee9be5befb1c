import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { makeSong } from "../../bridge/mock";
import { DuplicatesView, duplicateGroups } from "./duplicates-view";

const h = (c: string) => c.repeat(32);

describe("duplicateGroups", () => {
  it("groups by hash, biggest first, then by label; empty hashes never group", () => {
    const songs = [
      makeSong({ id: "/one/x", hash: h("a"), artist: "Zed", name: "Tune" }),
      makeSong({ id: "/one/e1", hash: "" }),
      makeSong({ id: "/one/y", hash: h("b"), artist: "", name: "" }),
      makeSong({ id: "/two/x", hash: h("a") }),
      makeSong({ id: "/one/z", hash: h("c"), artist: "Abba", name: "<b>Hit</b>" }),
      makeSong({ id: "/two/e2", hash: "" }),
      makeSong({ id: "/two/y", hash: h("b") }),
      makeSong({ id: "/three/z", hash: h("c") }),
      makeSong({ id: "/four/z", hash: h("c") }),
      makeSong({ id: "/solo", hash: h("d") }),
    ];
    const groups = duplicateGroups(songs);
    expect(groups.map((g) => [g.label, g.songs.map((s) => s.id)])).toEqual([
      ["Abba - Hit", ["/one/z", "/three/z", "/four/z"]],
      ["Unknown - Unknown", ["/one/y", "/two/y"]],
      ["Zed - Tune", ["/one/x", "/two/x"]],
    ]);
  });
});

describe("DuplicatesView", () => {
  it("shows the empty state when no chart is shared", () => {
    render(
      <DuplicatesView
        songs={[makeSong({ id: "a", hash: "" }), makeSong({ id: "b", hash: "" })]}
        selectedId={null}
        onSelect={() => undefined}
        onContextMenu={() => undefined}
      />,
    );
    expect(screen.getByText("No duplicates found")).toBeInTheDocument();
  });

  it("lists each copy with its format and passes clicks on", async () => {
    const songs = [
      makeSong({
        id: "/a.sng",
        hash: h("a"),
        packed: true,
        format: "Sng",
        charter: "Bob",
        sizeBytes: 2048,
      }),
      makeSong({ id: "/pkg|x", path: "/pkg", hash: h("a"), packed: true, format: "Con" }),
      makeSong({ id: "/dir", hash: h("a"), format: "Midi" }),
    ];
    const onSelect = vi.fn();
    const onContextMenu = vi.fn();
    const { container } = render(
      <DuplicatesView
        songs={songs}
        selectedId="/dir"
        onSelect={onSelect}
        onContextMenu={onContextMenu}
      />,
    );
    expect(screen.getByText("1 duplicate groups, 3 songs involved")).toBeInTheDocument();
    const rows = [...container.querySelectorAll(".dupe-row")];
    expect(rows.map((r) => [...r.children].slice(0, 3).map((c) => c.textContent))).toEqual([
      ["Bob", ".sng", "2.0 KB"],
      ["-", "Con", "-"],
      ["-", "Midi", "-"],
    ]);
    expect(rows[2]).toHaveClass("selected");
    // A screen reader hears a grid of the group's rows, named by its head.
    const grid = screen.getByRole("grid", { name: /^Unknown - Unknown/ });
    expect(within(grid).getAllByRole("row")).toEqual(rows);
    expect(within(rows[0] as HTMLElement).getAllByRole("gridcell")).toHaveLength(4);
    expect(rows[1]).toHaveAttribute("title", "/pkg");
    await userEvent.click(rows[0]);
    expect(onSelect).toHaveBeenCalledWith("/a.sng");
    await userEvent.pointer({ keys: "[MouseRight]", target: rows[1] });
    expect(onContextMenu).toHaveBeenCalledWith(songs[1], expect.any(Number), expect.any(Number));
    expect(onSelect).toHaveBeenCalledTimes(1);
  });

  it("drops a group once one of its two songs is gone", () => {
    const a = makeSong({ id: "/a", hash: h("a") });
    const b = makeSong({ id: "/b", hash: h("a") });
    const props = { selectedId: null, onSelect: () => undefined, onContextMenu: () => undefined };
    const { rerender } = render(<DuplicatesView songs={[a, b]} {...props} />);
    expect(screen.queryByText("No duplicates found")).toBeNull();
    rerender(<DuplicatesView songs={[a]} {...props} />);
    expect(screen.getByText("No duplicates found")).toBeInTheDocument();
  });
});
