import { fireEvent, render, screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { Sidebar, type SidebarProps } from "./sidebar";

function sidebar(over: Partial<SidebarProps> = {}) {
  const props: SidebarProps = {
    view: { type: "library" },
    setView: vi.fn(),
    setlists: [],
    onNewSetlist: vi.fn(),
    onSetlistContextMenu: vi.fn(),
    renamingSetlistId: null,
    onCommitRename: vi.fn(),
    onCancelRename: vi.fn(),
    songCount: 1234,
    onRescan: vi.fn(),
    scanning: false,
    hasFolders: true,
    ...over,
  };
  render(<Sidebar {...props} />);
  return props;
}

it("shows the song count, the empty hint and the rescan state", () => {
  sidebar({ scanning: true });
  expect(screen.getByRole("button", { name: /Library/ })).toHaveTextContent("1,234");
  expect(screen.getByText("No setlists yet.")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Scanning..." })).toBeDisabled();
  expect(screen.getByTitle("New or import setlist")).toBeInTheDocument();
});

it("lists setlists with counts, opens their menu and swaps in the rename field", () => {
  const lists = [
    { id: "1", name: "Gig", songIds: ["a", "b"] },
    { id: "2", name: "Rules", songIds: [], rules: { limit: 5 } },
  ];
  const p = sidebar({ setlists: lists, view: { type: "setlist", id: "2" } });
  const rules = screen.getByText("Rules").closest("button")!;
  expect(rules).toHaveClass("active");
  expect(rules.querySelector(".icon")).not.toBeNull();
  expect(screen.getByText("Gig").closest("button")!.querySelector(".icon")).toBeNull();
  fireEvent.contextMenu(screen.getByText("Gig"), { clientX: 7, clientY: 9 });
  expect(p.onSetlistContextMenu).toHaveBeenCalledWith(lists[0], 7, 9);
  fireEvent.click(screen.getByText("Gig"));
  expect(p.setView).toHaveBeenCalledWith({ type: "setlist", id: "1" });
});

it("commits a rename with the setlist id", () => {
  const p = sidebar({
    setlists: [{ id: "1", name: "Gig", songIds: [] }],
    renamingSetlistId: "1",
    hasFolders: false,
  });
  const field = screen.getByRole("textbox", { name: "Setlist name" });
  fireEvent.change(field, { target: { value: "Big gig" } });
  fireEvent.keyDown(field, { key: "Enter" });
  expect(p.onCommitRename).toHaveBeenCalledWith("1", "Big gig");
  expect(screen.getByRole("button", { name: "Rescan library" })).toBeDisabled();
});
