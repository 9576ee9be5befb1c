import { describe, expect, it } from "vitest";
import { makeSong } from "../../bridge/mock";
import { keptScrollTop } from "./row-place";
import type { TableRow } from "./table-rows";

// "h:X" is a group heading of 26 px, anything else a song row of 30 px.
const rows = (...keys: string[]): TableRow[] =>
  keys.map((k) =>
    k.startsWith("h:")
      ? { type: "header", id: k, label: k.slice(2), count: 1 }
      : { type: "song", song: makeSong({ id: k }) },
  );
const size = (r: TableRow) => (r.type === "header" ? 26 : 30);
const ten = rows("0", "1", "2", "3", "4", "5", "6", "7", "8", "9");

describe("the first row in view after the rows change", () => {
  it.each<[string, TableRow[], number, TableRow[], number | null]>([
    ["rows above leave: it stays at the top", ten, 90, rows("2", "3", "4", "5"), 30],
    ["it keeps the part scrolled above the top", ten, 100, rows("1", "2", "3", "4"), 70],
    ["it left: the next row still there takes the top", ten, 90, rows("0", "2", "4", "5"), 60],
    ["rows added above keep the place too", ten, 30, rows("new", ...[..."0123"]), 60],
    [
      "a whole group above leaves with its heading",
      rows("h:A", "a", "b", "h:B", "c"),
      86,
      rows("h:B", "c"),
      0,
    ],
    ["at the top the table stays there", ten, 0, rows("1", "2"), null],
    ["only rows below changed: nothing moves", ten, 90, rows(..."012345"), null],
    ["no row from the view on is left", ten, 240, rows("0", "1"), null],
  ])("%s", (_n, before, top, after, expected) => {
    expect(keptScrollTop(before, after, top, size)).toBe(expected);
  });
});
