import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { SaveToSelect, SourceSelect } from "./source-select";

describe("SourceSelect", () => {
  it("lists the five sources, moves with the arrows and closes on a choice or outside press", () => {
    const onChange = vi.fn();
    render(<SourceSelect value="not-a-source" onChange={onChange} />);
    const button = screen.getByRole("button", { name: /Chorus Encore/ });
    fireEvent.click(button);
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Chorus Encore✓",
      "RhythmVerse",
      "Official Setlists",
      "Community Setlists & Packs",
      "CSC Monthly & Quarterly",
    ]);
    expect(document.activeElement).toBe(screen.getByRole("option", { name: /Chorus Encore/ }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(document.activeElement).toBe(screen.getByRole("option", { name: /CSC/ }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    fireEvent.click(document.activeElement!);
    expect(onChange).toHaveBeenCalledWith("rhythmverse");
    expect(screen.queryByRole("listbox")).toBeNull();

    fireEvent.click(button);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(button);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});

describe("SaveToSelect", () => {
  it("offers the library folders, or only the hint to add one", () => {
    const onChange = vi.fn();
    const { rerender } = render(
      <SaveToSelect libraryPaths={["/a", "/b"]} downloadPath="/b" onChange={onChange} />,
    );
    const select = screen.getByRole("combobox");
    expect(select).toHaveValue("/b");
    fireEvent.change(select, { target: { value: "/a" } });
    expect(onChange).toHaveBeenCalledWith("/a");
    rerender(<SaveToSelect libraryPaths={[]} downloadPath="" onChange={onChange} />);
    expect(screen.getByRole("combobox")).toBeDisabled();
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Add a library folder first",
    ]);
  });
});
