import { describe, expect, it } from "vitest";
import { makeSong } from "../../bridge/mock";
import { buildFilterOptions, type Filters } from "./filter-options";
import { availableInstruments, buildSearchIndex } from "./search-index";
import { visible } from "./test-support";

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
