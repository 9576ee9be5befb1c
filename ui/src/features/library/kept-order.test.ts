import { describe, expect, it } from "vitest";
import { makeSong } from "../../bridge/mock";
import { sortKeepingOrder } from "./kept-order";
import { keptSorted, sortSongs, type SortKey } from "./song-sort";

// Names that tie in locale order ("abba" and "ABBA") and numbers that tie, so a faulty kept
// order would show in the library order of equal songs.
const songs = Array.from({ length: 40 }, (_, i) =>
  makeSong({
    id: `s${i}`,
    name: ["abba", "ABBA", "Zed", "émile", "Emile", "beta"][i % 6],
    artist: `Band ${i % 7}`,
    sizeBytes: (i % 5) * 1000,
  }),
);

describe("the order a delete keeps", () => {
  const [a, b, c] = songs;
  const from = [a, b, c];
  const sorted = sortSongs(from, "name", "asc");
  it.each([
    ["one song gone", [a, c], true],
    ["all gone", [], true],
    ["nothing gone", [a, b, c], false],
    ["the rest reordered", [c, a], false],
    ["a song added", [a, songs[4]], false],
  ])("%s", (_, next, kept) => {
    const out = keptSorted(sorted, from, next);
    expect(out).toEqual(kept ? sortSongs(next, "name", "asc") : null);
  });

  it.each<SortKey>(["name", "sizeBytes"])(
    "songs leaving in steps keep the order a new sort by %s gives",
    (key) => {
      for (const dir of ["asc", "desc"] as const) {
        let list = songs;
        expect(sortKeepingOrder(list, key, dir)).toEqual(sortSongs(list, key, dir));
        for (const gone of [3, 0, 7, 5]) {
          list = list.filter((_, i) => i % 9 !== gone);
          expect(sortKeepingOrder(list, key, dir)).toEqual(sortSongs(list, key, dir));
          expect(sortKeepingOrder(list, key, dir)).toBe(sortKeepingOrder(list, key, dir));
        }
        // A song back in the list is sorted afresh.
        list = [...list, songs[3]];
        expect(sortKeepingOrder(list, key, dir)).toEqual(sortSongs(list, key, dir));
      }
    },
  );
});
