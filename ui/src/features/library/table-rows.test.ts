import { describe, expect, it } from "vitest";
import { makeSong } from "../../bridge/mock";
import { sortSongs } from "./song-sort";
import { groupRows } from "./table-rows";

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
