import { describe, expect, it } from "vitest";
import { makeSong } from "../bridge/mock";
import type { Song } from "../bridge/types";
import {
  defaultRules,
  evaluateRules,
  leadingYear,
  matchesRules,
  normalizeRules,
  rulesEmpty,
  type DynamicRules,
} from "./rules";

const rules = (over: Partial<DynamicRules>): DynamicRules => ({ ...defaultRules(), ...over });
const song = (over: Partial<Song>) => makeSong({ id: "s", ...over });

describe("matchesRules", () => {
  // Each row: one rule, a song it must keep and a song it must drop.
  const cases: {
    name: string;
    rule: Partial<DynamicRules>;
    pass: Partial<Song>[];
    fail: Partial<Song>[];
  }[] = [
    {
      name: "genres use the canonical genre",
      rule: { genres: ["Heavy Metal"] },
      pass: [{ genre: "  Metal " }, { genre: "heavy metal" }],
      fail: [{ genre: "Pop" }, { genre: "" }],
    },
    {
      name: "unknown genres fall in Novelty/Other",
      rule: { genres: ["Novelty/Other"] },
      pass: [{ genre: "" }, { genre: "Polka Punk Fusion Thing" }],
      fail: [{ genre: "Rock" }],
    },
    {
      name: "decades",
      rule: { decades: ["1980s"] },
      pass: [{ year: "1987" }, { year: "1980-01-01" }],
      fail: [{ year: "1990" }, { year: "" }, { year: "85" }],
    },
    {
      name: "yearMin drops songs without a leading number",
      rule: { yearMin: 1990 },
      pass: [{ year: "1990" }, { year: "1991-04" }, { year: " 2001" }],
      fail: [{ year: "1989" }, { year: "" }, { year: "unknown" }, { year: "c. 1995" }],
    },
    {
      name: "yearMax",
      rule: { yearMax: 1991 },
      pass: [{ year: "1991-04" }, { year: "1800" }],
      fail: [{ year: "1992" }, { year: "" }],
    },
    {
      name: "yearMin of 0 is a set bound",
      rule: { yearMin: 0 },
      pass: [{ year: "0" }, { year: "2020" }],
      fail: [{ year: "" }, { year: "-5" }],
    },
    {
      name: "sources compare icon keys ignoring case",
      rule: { sources: ["Harmonix"] },
      pass: [{ icon: "harmonix" }, { icon: "HARMONIX" }],
      fail: [{ icon: "" }, { icon: "harmonix2" }],
    },
    {
      name: "charters compare the tag-stripped, trimmed charter",
      rule: { charters: ["Alice"] },
      pass: [{ charter: "<color=#f00>Alice</color> " }, { charter: "Alice" }],
      fail: [{ charter: "alice" }, { charter: "" }],
    },
    {
      name: "instrument needs the exact key with a tier of 0 or more",
      rule: { instrument: "drums_real" },
      pass: [{ difficulties: { drums_real: 0 } }, { difficulties: { drums_real: 6 } }],
      fail: [
        { difficulties: { real_drums: 5 } },
        { difficulties: { drums_real: -1 } },
        { difficulties: {} },
      ],
    },
    {
      name: "difficulty bounds apply to the instrument's tier",
      rule: { instrument: "guitar", diffMin: 2, diffMax: 4 },
      pass: [{ difficulties: { guitar: 2 } }, { difficulties: { guitar: 4 } }],
      fail: [
        { difficulties: { guitar: 1 } },
        { difficulties: { guitar: 5 } },
        { difficulties: { bass: 3 } },
      ],
    },
    {
      name: "difficulty bounds without an instrument do nothing",
      rule: { diffMin: 5 },
      pass: [{ difficulties: {} }, { difficulties: { guitar: 0 } }],
      fail: [],
    },
    {
      name: "length bounds count fractions of a second",
      rule: { lengthMinSec: 60, lengthMaxSec: 270 },
      pass: [{ songLengthMs: 60000 }, { songLengthMs: 270000 }],
      fail: [{ songLengthMs: 59999 }, { songLengthMs: 270001 }, { songLengthMs: 0 }],
    },
    {
      name: "a song without length counts as 0 seconds",
      rule: { lengthMaxSec: 10 },
      pass: [{ songLengthMs: 0 }],
      fail: [{ songLengthMs: 10001 }],
    },
  ];

  it.each(cases)("$name", ({ rule, pass, fail }) => {
    const r = rules(rule);
    for (const over of pass) expect(matchesRules(song(over), r), JSON.stringify(over)).toBe(true);
    for (const over of fail) expect(matchesRules(song(over), r), JSON.stringify(over)).toBe(false);
  });

  it("requires every set rule at once", () => {
    const r = rules({ decades: ["1980s"], genres: ["Rock"], instrument: "bass" });
    const base = { year: "1984", genre: "rock", difficulties: { bass: 3 } };
    expect(matchesRules(song(base), r)).toBe(true);
    expect(matchesRules(song({ ...base, year: "1994" }), r)).toBe(false);
    expect(matchesRules(song({ ...base, genre: "pop" }), r)).toBe(false);
    expect(matchesRules(song({ ...base, difficulties: { guitar: 3 } }), r)).toBe(false);
  });
});

describe("evaluateRules", () => {
  const library = Array.from({ length: 40 }, (_, i) =>
    makeSong({ id: `song-${i}`, year: i % 8 < 5 ? `198${i % 10}` : "1995" }),
  );
  const matching = library.filter((s) => s.year.startsWith("198")).map((s) => s.id);

  it("keeps library order and cuts at the limit", () => {
    expect(matching).toHaveLength(25);
    expect(evaluateRules(library, rules({ decades: ["1980s"] }))).toEqual(matching);
    expect(evaluateRules(library, rules({ decades: ["1980s"], limit: 10 }))).toEqual(
      matching.slice(0, 10),
    );
  });

  it.each([
    { limit: null, count: 25 },
    { limit: 0, count: 25 },
    { limit: -3, count: 25 },
    { limit: 7.9, count: 7 },
    { limit: 0.5, count: 0 },
    { limit: 100, count: 25 },
  ])("limit $limit gives $count songs", ({ limit, count }) => {
    expect(evaluateRules(library, rules({ decades: ["1980s"], limit }))).toHaveLength(count);
  });

  it("follows the library order, not the order of the rule lists", () => {
    const songs = [
      makeSong({ id: "b", genre: "Pop" }),
      makeSong({ id: "a", genre: "Rock" }),
      makeSong({ id: "c", genre: "Pop" }),
    ];
    expect(evaluateRules(songs, rules({ genres: ["Rock", "Pop"] }))).toEqual(["b", "a", "c"]);
  });
});

describe("rulesEmpty", () => {
  it.each<[string, Partial<DynamicRules>, boolean]>([
    ["defaults", {}, true],
    ["only a limit", { limit: 5 }, true],
    ["only difficulty bounds", { diffMin: 1, diffMax: 3 }, true],
    ["a genre", { genres: ["Rock"] }, false],
    ["a decade", { decades: ["1990s"] }, false],
    ["a source", { sources: ["x"] }, false],
    ["a charter", { charters: ["x"] }, false],
    ["an instrument", { instrument: "guitar" }, false],
    ["yearMin 0", { yearMin: 0 }, false],
    ["yearMax", { yearMax: 2000 }, false],
    ["lengthMinSec 0", { lengthMinSec: 0 }, false],
    ["lengthMaxSec", { lengthMaxSec: 200 }, false],
  ])("%s", (_name, over, empty) => {
    expect(rulesEmpty(rules(over))).toBe(empty);
  });
});

describe("stored rules", () => {
  it("reads back a stored object with its keys in any order and fills gaps", () => {
    const stored = JSON.parse(
      '{"charters":[],"decades":["1980s"],"diffMax":null,"diffMin":null,"genres":[],"instrument":"","limit":3}',
    );
    expect(normalizeRules(stored)).toEqual(rules({ decades: ["1980s"], limit: 3 }));
    expect(normalizeRules(null)).toEqual(defaultRules());
    expect(normalizeRules([1, 2])).toEqual(defaultRules());
  });

  it("reads the leading year like the decade filter", () => {
    expect([
      leadingYear("1991-04"),
      leadingYear("  +85x"),
      leadingYear("-12"),
      leadingYear("abc"),
    ]).toEqual([1991, 85, -12, null]);
  });
});
