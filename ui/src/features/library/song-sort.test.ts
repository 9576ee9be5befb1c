import { describe, expect, it } from "vitest";
import { makeSong } from "../../bridge/mock";
import { nextSort, sortSongs } from "./song-sort";

describe("sorting and grouping", () => {
  it("sorts years as text and lengths as numbers, stable on ties", () => {
    const songs = [
      makeSong({ id: "a", year: "999", songLengthMs: 5 }),
      makeSong({ id: "b", year: "1999", songLengthMs: 0 }),
      makeSong({ id: "c", year: "1999", songLengthMs: 3 }),
    ];
    expect(sortSongs(songs, "year", "asc").map((s) => s.id)).toEqual(["b", "c", "a"]);
    expect(sortSongs(songs, "year", "desc").map((s) => s.id)).toEqual(["a", "b", "c"]);
    expect(sortSongs(songs, "songLengthMs", "asc").map((s) => s.id)).toEqual(["b", "c", "a"]);
    expect(sortSongs(songs, "format", "asc")).not.toBe(songs);
  });

  it("keeps library order among texts that compare equal, in both directions", () => {
    const songs = [
      makeSong({ id: "1", artist: "Abba" }),
      makeSong({ id: "2", artist: "<b>beatles</b>" }),
      makeSong({ id: "3", artist: "ABBA" }),
      makeSong({ id: "4", artist: "Beatles" }),
      makeSong({ id: "5", artist: "abbá" }),
    ];
    expect(sortSongs(songs, "artist", "asc").map((s) => s.id)).toEqual(["1", "3", "5", "2", "4"]);
    expect(sortSongs(songs, "artist", "desc").map((s) => s.id)).toEqual(["2", "4", "1", "3", "5"]);
  });

  it("flips the current column and starts a new one ascending", () => {
    expect(nextSort("name", "name", "asc")).toEqual({ sortKey: "name", sortDir: "desc" });
    expect(nextSort("year", "name", "desc")).toEqual({ sortKey: "year", sortDir: "asc" });
  });
});
