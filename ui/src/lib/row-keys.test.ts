import { describe, expect, it } from "vitest";
import { pagedRow, pageRows } from "./row-keys";

describe("paging through rows", () => {
  it.each([
    [300, 30, 9],
    [30, 30, 1],
    [10, 30, 1],
    [0, 30, 1],
  ])("a view %i px high pages over rows %i px high %i at a time", (view, row, rows) => {
    expect(pageRows(view, row)).toBe(rows);
  });

  // Rows 0 and 5 are group headings, which take no focus.
  const songAt = (i: number) => i !== 0 && i !== 5;
  it.each([
    ["down a page", 1, 3, 10, 4],
    ["down onto a heading moves past it", 2, 3, 10, 6],
    ["down past the end stops at the last row", 8, 9, 10, 9],
    ["up a page", 9, -3, 10, 6],
    ["up onto a heading moves on up", 8, -3, 10, 4],
    ["up past the top onto a heading comes back down", 3, -9, 10, 1],
    ["with no rows", 0, 3, 0, -1],
  ])("%s", (_, from, by, count, to) => {
    expect(pagedRow(from, by, count, songAt)).toBe(to);
  });
});
