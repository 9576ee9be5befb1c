import { describe, expect, it } from "vitest";
import { makeSong } from "../../bridge/mock";
import { sortSongs } from "./song-sort";
import { drawnSongIds, groupRows, songIds } from "./table-rows";
import { toggleCheck } from "./ticks";

describe("sorting and grouping", () => {
  it("orders groups by name whatever the direction and sorts inside them", () => {
    const songs = [
      makeSong({ id: "1", name: "A", artist: "Zed" }),
      makeSong({ id: "2", name: "B", artist: "" }),
      makeSong({ id: "3", name: "C", artist: "ABBA" }),
      makeSong({ id: "4", name: "D", artist: "Zed" }),
      makeSong({ id: "5", name: "E", artist: "Abba" }),
    ];
    const rows = groupRows(sortSongs(songs, "name", "desc"), "artist");
    expect(rows.map((r) => (r.type === "header" ? `${r.label}:${r.count}` : r.song.id))).toEqual([
      "Abba:1",
      "5",
      "ABBA:1",
      "3",
      "Unknown:1",
      "2",
      "Zed:2",
      "4",
      "1",
    ]);
    expect(rows[0]).toMatchObject({ type: "header", id: "h:Abba" });
  });
});

describe("the order the rows are drawn in", () => {
  // By title the artists alternate, so the rows of one group lie apart in sorted order.
  const songs = ["1", "2", "3", "4", "5", "6"].map((id, i) =>
    makeSong({ id, name: `Song ${id}`, artist: i % 2 ? "Alpha" : "Zulu" }),
  );
  const sorted = sortSongs(songs, "name", "asc");
  const drawn = drawnSongIds(groupRows(sorted, "artist"));

  it("runs group by group, headings passed over, and is the sorted order ungrouped", () => {
    expect(drawn).toEqual(["2", "4", "6", "1", "3", "5"]);
    expect(drawnSongIds(groupRows(sorted, "none"))).toEqual(songIds(sorted));
  });

  it.each<[string, string, string, string[]]>([
    ["two neighbours in a group", "2", "4", ["2", "4"]],
    ["upwards", "4", "2", ["4", "2"]],
    ["across a group's end", "6", "1", ["6", "1"]],
    ["over a whole group", "4", "3", ["4", "6", "1", "3"]],
  ])("a shift range over %s ticks the rows drawn between", (_n, anchor, id, ticked) => {
    const r = toggleCheck(new Set([anchor]), anchor, id, true, drawn);
    expect([...r.checked]).toEqual(ticked);
  });
});
