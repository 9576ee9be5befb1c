import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { makeSong } from "../bridge/mock";
import { ContextMenu, placeMenu, SongContextMenu } from "./context-menu";
import { InlineRename } from "./inline-rename";

describe("menu placement", () => {
  it.each([
    ["inside stays", 100, 100, { x: 100, y: 100 }],
    ["bottom right corner keeps 8 px", 1310, 830, { x: 1320 - 200 - 8, y: 840 - 150 - 8 }],
    ["top left keeps 4 px", -20, 0, { x: 4, y: 4 }],
    ["menu taller than window pins to 4 px", 50, 500, { x: 50, y: 4 }],
  ])("%s", (_n, x, y, expected) => {
    const h = _n.startsWith("menu taller") ? 900 : 150;
    expect(placeMenu(x, y, 200, h, 1320, 840)).toEqual(expected);
  });
});

describe("menus", () => {
  it("runs an item then closes; disabled items do nothing", () => {
    const onClose = vi.fn();
    const run = vi.fn();
    const never = vi.fn();
    render(
      <ContextMenu
        x={1}
        y={1}
        onClose={onClose}
        items={[
          { label: "Go", onClick: run },
          { label: "Off", onClick: never, disabled: true },
        ]}
      />,
    );
    fireEvent.click(screen.getByText("Off"));
    expect(never).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("Go"));
    expect(run).toHaveBeenCalledOnce();
    expect(onClose).toHaveBeenCalledOnce();
  });

  it.each([
    ["outside press", () => fireEvent.mouseDown(document.body)],
    ["scroll anywhere", () => fireEvent.scroll(window)],
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
  ])("closes on %s but not on a press inside", (_n, act) => {
    const onClose = vi.fn();
    render(
      <ContextMenu x={1} y={1} onClose={onClose} items={[{ label: "Go", onClick: () => {} }]} />,
    );
    fireEvent.mouseDown(screen.getByText("Go"));
    expect(onClose).not.toHaveBeenCalled();
    act();
    expect(onClose).toHaveBeenCalled();
  });

  it("song menu: no setlists, folding list, delete closes first", () => {
    const song = makeSong({ id: "/s", name: "Song" });
    const calls: string[] = [];
    const props = {
      x: 5,
      y: 5,
      song,
      onOpenFolder: (p: string) => calls.push(`open ${p}`),
      onAddToSetlist: (sid: string, id: string) => calls.push(`add ${sid} ${id}`),
      onDelete: () => calls.push("delete"),
      onClose: () => calls.push("close"),
    };
    const { unmount } = render(<SongContextMenu {...props} setlists={[]} />);
    expect(screen.getByText("Add to setlist (none yet)")).toBeDisabled();
    unmount();

    render(<SongContextMenu {...props} setlists={[{ id: "l1", name: "Gig", songIds: [] }]} />);
    expect(screen.queryByText("Gig")).not.toBeInTheDocument();
    fireEvent.click(screen.getByText("Add to setlist"));
    expect(screen.getByText("▾")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Gig"));
    fireEvent.click(screen.getByText("Delete song..."));
    fireEvent.click(screen.getByText("Open folder"));
    expect(calls).toEqual(["add l1 /s", "close", "close", "delete", "open /s", "close"]);
  });
});

describe("menu keyboard", () => {
  it("arrows move over the enabled items, Enter runs one, and the focus goes back", async () => {
    const user = userEvent.setup();
    const ran: string[] = [];
    const behind = vi.fn();
    function Page() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            Opener
          </button>
          {open && (
            <ContextMenu
              x={1}
              y={1}
              onClose={() => setOpen(false)}
              items={["One", "Off", "Two", "Three"].map((label) => ({
                label,
                disabled: label === "Off",
                onClick: () => ran.push(label),
              }))}
            />
          )}
        </>
      );
    }
    render(<Page />);
    await user.click(screen.getByText("Opener"));
    expect(screen.getByRole("menuitem", { name: "One" })).toHaveFocus();
    window.addEventListener("keydown", behind);
    const path: string[] = [];
    for (const key of [
      "{ArrowDown}",
      "{ArrowDown}",
      "{ArrowDown}",
      "{ArrowUp}",
      "{End}",
      "{Home}",
      "{ArrowUp}",
    ]) {
      await user.keyboard(key);
      path.push(document.activeElement!.textContent!);
    }
    window.removeEventListener("keydown", behind);
    expect(path).toEqual(["Two", "Three", "One", "Three", "Three", "One", "Three"]);
    expect(behind).not.toHaveBeenCalled();
    await user.keyboard("{Enter}");
    expect(ran).toEqual(["Three"]);
    expect(screen.queryByRole("menu")).not.toBeInTheDocument();
    expect(screen.getByText("Opener")).toHaveFocus();
  });
});

describe("InlineRename", () => {
  it.each([
    [
      "Enter commits once",
      (el: HTMLElement) => {
        fireEvent.keyDown(el, { key: "Enter" });
        fireEvent.blur(el);
      },
      ["commit New"],
    ],
    [
      "Escape cancels without commit",
      (el: HTMLElement) => {
        fireEvent.keyDown(el, { key: "Escape" });
        fireEvent.blur(el);
      },
      ["cancel"],
    ],
    ["leaving commits", (el: HTMLElement) => fireEvent.blur(el), ["commit New"]],
  ])("%s", (_n, act, expected) => {
    const seen: string[] = [];
    render(
      <InlineRename
        initial="Old"
        onCommit={(t) => seen.push(`commit ${t}`)}
        onCancel={() => seen.push("cancel")}
      />,
    );
    const el = screen.getByRole("textbox");
    expect(el).toHaveFocus();
    fireEvent.change(el, { target: { value: "New" } });
    act(el);
    expect(seen).toEqual(expected);
  });
});
