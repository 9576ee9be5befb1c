import { describe, expect, it } from "vitest";
import { makeSong } from "../../bridge/mock";
import type { Song } from "../../bridge/types";
import {
  allChecked,
  availableInstruments,
  buildFilterOptions,
  buildSearchIndex,
  emptyFilters,
  filterSongs,
  groupRows,
  nextSort,
  pruneChecked,
  songIds,
  sortSongs,
  toggleAll,
  toggleCheck,
  visibleSongs,
  type Filters,
} from "./library-model";

function visible(
  songs: Song[],
  search = "",
  instruments: string[] = [],
  filters: Partial<Filters> = {},
) {
  const index = buildSearchIndex(songs);
  return visibleSongs(
    songs,
    index,
    search,
    instruments,
    { ...emptyFilters, ...filters },
    "name",
    "asc",
  ).map((s) => s.id);
}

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

describe("filters", () => {
  const songs = [
    makeSong({
      id: "1",
      name: "a",
      difficulties: { guitar: 2, drums: 3 },
      icon: "rb3",
      charter: "<b>Nyx</b> ",
      year: "1987",
      genre: "metal",
      format: "Sng",
      source: "/m/x",
    }),
    makeSong({
      id: "2",
      name: "b",
      difficulties: { guitar: 1, drums: -1 },
      icon: "Rb3",
      charter: "Quill",
      year: "1991",
      format: "Chart",
    }),
    makeSong({
      id: "3",
      name: "c",
      difficulties: { real_drums: 4, guitar: 0 },
      icon: "gh",
      year: "85",
      genre: "Dubstep",
      format: "None",
      source: "/m/y",
    }),
  ];

  it("needs every ticked instrument with a tier of 0 or more", () => {
    expect(visible(songs, "", ["guitar", "drums"])).toEqual(["1"]);
    expect(visible(songs, "", ["guitar"])).toEqual(["1", "2", "3"]);
    expect(availableInstruments(buildSearchIndex(songs))).toEqual([
      "guitar",
      "drums",
      "drums_real",
    ]);
  });

  it.each<[Partial<Filters>, string[]]>([
    [{ icon: "RB3" }, ["1", "2"]],
    [{ charter: "Nyx" }, ["1"]],
    [{ genre: "Heavy Metal" }, ["1"]],
    [{ genre: "Novelty/Other" }, ["2"]],
    [{ decade: "1980s" }, ["1"]],
    [{ decade: "80s" }, ["3"]],
    [{ format: "Sng" }, ["1"]],
    [{ source: "/m/y" }, ["3"]],
    [{ source: "/m/y", format: "Sng" }, []],
  ])("%j keeps %j", (f, ids) => expect(visible(songs, "", [], f)).toEqual(ids));

  it("derives each choice once, keeping the first-met order among choices that compare equal", () => {
    const lib = [
      makeSong({ id: "a", charter: "nyx", genre: " METAL " }),
      makeSong({ id: "b", charter: "<b>Nyx</b>", genre: "metal" }),
      makeSong({ id: "c", charter: "Nyx ", genre: "Heavy Metal" }),
      makeSong({ id: "d", charter: "nyx" }),
    ];
    const o = buildFilterOptions(lib);
    expect(o.charters).toEqual(["nyx", "Nyx"]);
    expect(o.genres).toEqual(["Heavy Metal", "Novelty/Other"]);
    expect(buildFilterOptions([lib[2], lib[0]]).charters).toEqual(["Nyx", "nyx"]);
  });

  it("builds the choices from the whole library", () => {
    expect(buildFilterOptions(songs)).toEqual({
      charters: ["Nyx", "Quill"],
      sources: ["/m/x", "/m/y"],
      genres: ["Dubstep", "Heavy Metal", "Novelty/Other"],
      decades: ["1980s", "1990s", "80s"],
      formats: ["Chart", "Sng"],
      icons: ["gh", "Rb3"],
    });
  });
});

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

  it("flips the current column and starts a new one ascending", () => {
    expect(nextSort("name", "name", "asc")).toEqual({ sortKey: "name", sortDir: "desc" });
    expect(nextSort("year", "name", "desc")).toEqual({ sortKey: "year", sortDir: "asc" });
  });
});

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
