import { describe, expect, it } from "vitest";
import { isField, moveSelection } from "./shortcuts";

describe("shortcuts", () => {
  it("moves the selection over visible songs and stops at the ends", () => {
    const ids = ["a", "b", "c"];
    expect(moveSelection(ids, null, 1)).toBe("a");
    expect(moveSelection(ids, "gone", -1)).toBe("a");
    expect(moveSelection(ids, "a", -1)).toBe("a");
    expect(moveSelection(ids, "c", 1)).toBe("c");
    expect(moveSelection(ids, "b", 1)).toBe("c");
  });

  it("counts only typing controls as fields", () => {
    const make = (html: string) => {
      const host = document.createElement("div");
      host.innerHTML = html;
      return host.firstElementChild;
    };
    const cases: [string, boolean][] = [
      ["<input>", true],
      ['<input type="search">', true],
      ['<input type="number">', true],
      ["<textarea></textarea>", true],
      ["<select></select>", true],
      ['<input type="checkbox">', false],
      ['<input type="radio">', false],
      ['<input type="range">', false],
      ["<button></button>", false],
      ["<div></div>", false],
    ];
    for (const [html, field] of cases) expect([html, isField(make(html))]).toEqual([html, field]);
  });
});
