import { describe, expect, it } from "vitest";
import { makeSong } from "../../bridge/mock";
import type { Song } from "../../bridge/types";
import { emptyFilters } from "./filter-options";
import { buildSearchIndex } from "./search-index";
import { sortSongs } from "./song-sort";
import { filterSongs, groupRows, songIds } from "./table-rows";
import { visible } from "./test-support";

describe("search", () => {
  const songs = [
    makeSong({ id: "a", name: "Déjà Vu", artist: "Beyoncé" }),
    makeSong({ id: "b", name: "Beat It", artist: "Beyonce" }),
    makeSong({ id: "c", name: "<color=red>Thunder</color>struck", artist: "AC/DC" }),
    makeSong({ id: "d", name: "Plain", genre: "Shoegaze" }),
    makeSong({ id: "e", name: "残酷な天使のテーゼ", artist: "高橋洋子" }),
    makeSong({ id: "f", name: "天使の羽", artist: "ｶﾞﾝﾀﾞﾑ" }),
    makeSong({ id: "g", name: "Группа крови", artist: "Кино" }),
  ];
  it.each([
    ["Beyonce", ["b", "a"]],
    ["Beyoncé", ["b", "a"]],
    ["ac/dc", ["c"]],
    ["ac dc", ["c"]],
    ["eat", ["b"]],
    ["it beat", ["b"]],
    ["red", []],
    ["thunderstruck", ["c"]],
    ["shoegaze", ["d"]],
    ["天使", ["f", "e"]],
    ["テーゼ 高橋", ["e"]],
    ["ガンダム", ["f"]],
    ["КРОВИ", ["g"]],
    ["日本", []],
    ["— !", ["b", "a", "d", "c", "g", "f", "e"]],
  ])("%j finds %j", (q, ids) => {
    expect(visible(songs, q)).toEqual(ids);
  });
});

describe("search index", () => {
  it("finds songs in whatever order the list to filter is in, and follows a new list", () => {
    const songs = [
      makeSong({ id: "1", name: "Zebra Night" }),
      makeSong({ id: "2", name: "Alpha", difficulties: { drums: 1 } }),
      makeSong({ id: "3", name: "Night Moves", difficulties: { drums: 2 } }),
    ];
    const index = buildSearchIndex(songs);
    // Partly warmed up: a search completes the index first.
    expect(index.warm(2)).toBe(false);
    const byName = sortSongs(songs, "name", "asc");
    const reversed = sortSongs(songs, "name", "desc");
    expect(filterSongs(byName, index, "night", [], emptyFilters).map((s) => s.id)).toEqual([
      "3",
      "1",
    ]);
    expect(filterSongs(reversed, index, "night", [], emptyFilters).map((s) => s.id)).toEqual([
      "1",
      "3",
    ]);
    expect(filterSongs(reversed, index, "", ["drums"], emptyFilters).map((s) => s.id)).toEqual([
      "3",
      "2",
    ]);
    expect(filterSongs(reversed, index, "night", ["drums"], emptyFilters).map((s) => s.id)).toEqual(
      ["3"],
    );
    const charts = { ...emptyFilters, format: "Chart" };
    expect(filterSongs(reversed, index, "ni mov", [], charts).map((s) => s.id)).toEqual(["3"]);
    // Ids and rows of a filtered list come from its sorted list, in the filtered order.
    for (const search of ["", "night", "zzz"]) {
      const kept = filterSongs(reversed, index, search, [], emptyFilters);
      expect(songIds(kept)).toEqual(kept.map((s) => s.id));
      expect(groupRows(kept, "none")).toEqual(kept.map((song) => ({ type: "song", song })));
    }
    // A song the index was not built from has no search text.
    const stranger = makeSong({ id: "4", name: "Night Train" });
    expect(
      filterSongs([stranger, ...byName], index, "night", [], emptyFilters).map((s) => s.id),
    ).toEqual(["3", "1"]);
  });
  it("finds each song's texts and instruments in lists sorted any way, whatever order it warmed up in", () => {
    const songs = [
      makeSong({ id: "1", name: "Night Train", sizeBytes: 30, difficulties: { drums: 1 } }),
      makeSong({ id: "2", name: "Alpha Night", sizeBytes: 10 }),
      makeSong({ id: "3", name: "Zulu", sizeBytes: 40, difficulties: { drums: 0 } }),
      makeSong({ id: "4", name: "Midnight", sizeBytes: 20, difficulties: { drums: 2 } }),
    ];
    const index = buildSearchIndex(songs);
    const byName = sortSongs(songs, "name", "asc");
    expect(index.warm(3, byName)).toBe(false);
    const bySize = sortSongs(songs, "sizeBytes", "desc");
    const ids = (list: readonly Song[]) => list.map((s) => s.id);
    expect(ids(filterSongs(bySize, index, "night", [], emptyFilters))).toEqual(["1", "4", "2"]);
    expect(ids(filterSongs(bySize, index, "", ["drums"], emptyFilters))).toEqual(["3", "1", "4"]);
    expect(ids(filterSongs(byName, index, "night", ["drums"], emptyFilters))).toEqual(["4", "1"]);
    expect(ids(filterSongs(songs, index, "ni", [], emptyFilters))).toEqual(["1", "2", "4"]);
  });
});
