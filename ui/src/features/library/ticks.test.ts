import { describe, expect, it } from "vitest";
import { makeSong } from "../../bridge/mock";
import { allChecked, pruneChecked, toggleAll, toggleCheck } from "./ticks";

describe("ticks", () => {
  const ids = ["a", "b", "c", "d", "e"];
  it.each<[string, string[], string | null, string, boolean, string[]]>([
    ["plain click flips", ["a"], null, "a", false, []],
    ["shift without anchor flips", [], null, "c", true, ["c"]],
    ["shift range downwards", ["b"], "b", "d", true, ["b", "c", "d"]],
    ["shift range upwards never unticks", ["d", "c"], "d", "b", true, ["d", "c", "b"]],
    ["anchor filtered out flips only", [], "z", "c", true, ["c"]],
  ])("%s", (_n, before, anchor, id, shift, after) => {
    const r = toggleCheck(new Set(before), anchor, id, shift, ids);
    expect([...r.checked]).toEqual(after);
    expect(r.anchor).toBe(id);
  });

  it("header box ticks all visible, unticks when all are ticked, keeps hidden ticks", () => {
    const some = toggleAll(new Set(["x", "a"]), ["a", "b"]);
    expect([...some].sort()).toEqual(["a", "b", "x"]);
    expect([...toggleAll(some, ["a", "b"])]).toEqual(["x"]);
    expect(allChecked(new Set(["x"]), [])).toBe(false);
  });

  it("drops ticks of songs that left the library", () => {
    expect([...pruneChecked(new Set(["a", "gone"]), [makeSong({ id: "a" })])]).toEqual(["a"]);
  });
});
