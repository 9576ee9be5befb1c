import { describe, expect, it } from "vitest";
import { makeSong } from "../bridge/mock";
import { rewriteSvg } from "../components/icons";
import {
  countText,
  decadeOf,
  formatLabel,
  formatLength,
  formatSize,
  lastPathPart,
  normalizeSearchText,
} from "./format";
import { canonicalGenre } from "./genres";
import { canonicalInstrument, difficultyRows, songInstruments } from "./instruments";
import { parseMarkup, safeColor, stripTags } from "./markup";
import { songLookup } from "./song-lookup";

describe("formatting", () => {
  it.each([
    [400, "0:00"],
    [500, "0:01"],
    [59_500, "1:00"],
    [3_599_499, "59:59"],
    [3_600_000, "1:00:00"],
    [3_725_000, "1:02:05"],
    [0, "-"],
    [-5, "-"],
  ])("formatLength(%d) is %s", (ms, text) => expect(formatLength(ms)).toBe(text));

  it.each([
    [0, "-"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10_239, "10.0 KB"],
    [10_240, "10 KB"],
    [5 * 1024 ** 5, "5120 TB"],
  ])("formatSize(%d) is %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it("labels formats and treats None and unknowns as a dash", () => {
    expect(["Chart", "Midi", "Sng", "Con", "None", "chart", ""].map(formatLabel)).toEqual([
      "Chart",
      "MIDI",
      "SNG",
      "CON",
      "-",
      "-",
      "-",
    ]);
  });

  it.each([
    ["Beyoncé – Déjà Vu!", "beyonce deja vu"],
    ["night fire 2", "night fire 2"],
    ["Night  Fire", "night fire"],
    [" night", "night"],
    ["night ", "night"],
    ["night\tfire", "night fire"],
    ["a - b", "a b"],
    ["a -b", "a b"],
    ["a- b", "a b"],
    ["a   b!", "a b"],
    ["(live) a&b ", "live a b"],
    ["", ""],
    ["AC/DC", "ac dc"],
    ["  ﬁre  ", "fire"],
    ["Motörhead — Ace of Spades (Live)", "motorhead ace of spades live"],
    ["!!! ... ???", ""],
    // Letters and numbers of every script stay; only the rest separates.
    ["日本語のタイトル", "日本語のタイトル"],
    ["残酷な天使のテーゼ / 高橋洋子", "残酷な天使のテーセ\u3099 高橋洋子"],
    ["ｶﾞﾝﾀﾞﾑ", "カ\u3099ンタ\u3099ム"],
    ["방탄소년단 - 봄날", "방탄소년단 봄날".normalize("NFKD")],
    ["Кино — Группа крови", "кино группа крови"],
    ["Ария: Штиль", "ария штиль"],
    ["ΣΠΥΡΟΣ Καλημέρα", "σπυροσ καλημερα"],
    ["हिन्दी गाना", "हिन्दी गाना"],
    ["می‌خواهم", "میخواهم"],
    ["Ｔｈｅ　Ｂｅａｔｌｅｓ", "the beatles"],
    ["Part Ⅻ ℡ ①", "part xii tel 1"],
  ])("normalizeSearchText(%s) is %j", (t, n) => expect(normalizeSearchText(t)).toBe(n));

  it("gives one text for every way of writing a title", () => {
    const forms = ["ガンダム", "ｶﾞﾝﾀﾞﾑ", "ガンダム".normalize("NFD"), "  ガンダム!"];
    expect(new Set(forms.map(normalizeSearchText)).size).toBe(1);
    expect(normalizeSearchText("Beyonce\u0301")).toBe(normalizeSearchText("Beyoncé"));
  });

  it.each([
    ["1987", "1980s"],
    ["1987-05-02", "1980s"],
    ["85", "80s"],
    ["  2001", "2000s"],
    ["0", ""],
    ["-1990", ""],
    ["", ""],
    ["unknown", ""],
  ])("decadeOf(%j) is %j", (y, d) => expect(decadeOf(y)).toBe(d));

  it("takes the last path part at either separator", () => {
    expect(lastPathPart("C:\\Songs\\Rock\\")).toBe("Rock");
    expect(lastPathPart("/music/lib")).toBe("lib");
    expect(lastPathPart("//")).toBe("//");
  });
});

describe("count texts", () => {
  it.each([
    [0, "chart", "charts", "0 charts"],
    [1, "chart", "charts", "1 chart"],
    [2, "chart", "charts", "2 charts"],
    [1, "pack", "packs", "1 pack"],
    [1234, "pack", "packs", `${(1234).toLocaleString()} packs`],
  ])("%i %s", (n, one, many, text) => {
    expect(countText(n, one, many)).toBe(text);
  });
});

describe("instruments", () => {
  it("maps aliases case-insensitively and rejects unknown keys", () => {
    expect(canonicalInstrument("Real_Drums")).toBe("drums_real");
    expect(canonicalInstrument("pro_drums")).toBeUndefined();
  });

  it("keeps charted parts only, best tier per instrument, in table order", () => {
    expect(difficultyRows({ vocals: -1, guitar_ghl: 2, guitar: 3, dance: 4 })).toEqual([
      { key: "guitar", label: "Guitar", tier: 3 },
      { key: "guitarghl", label: "GHL Guitar", tier: 2 },
    ]);
    expect(difficultyRows({ real_keys: 2, prokeys: 5 })).toEqual([
      { key: "real_keys", label: "Pro Keys", tier: 5 },
    ]);
    expect([...songInstruments({ drums: -1, harm: 0, bogus: 3 })]).toEqual(["vocals_harm"]);
  });
});

describe("name markup", () => {
  const seg = (text: string, color: string | null = null, bold = false, italic = false) => ({
    text,
    color,
    bold,
    italic,
  });

  it("nests colour, bold and italic", () => {
    expect(parseMarkup("<color=#ff0000>Red</color> <b>Bold <i>both</i></b>")).toEqual([
      seg("Red", "#ff0000"),
      seg(" "),
      seg("Bold ", null, true),
      seg("both", null, true, true),
    ]);
  });

  it.each([
    ["<size=20>Big", [seg("<size=20>Big")]],
    ["<b></b>", [seg("<b></b>")]],
    ["</b>a<b>b", [seg("a"), seg("b", null, true)]],
    ['<color="blue">x</color>', [seg("x", "blue")]],
    ["<color=rgb(1,2,3)>x<color=red>y</color>z</color>", [seg("x"), seg("y", "red"), seg("z")]],
  ])("parseMarkup(%j)", (text, segments) => expect(parseMarkup(text)).toEqual(segments));

  it("accepts only hex and plain names as colours", () => {
    expect(["red", "#abc", " #ABCDEF12 ", "#abcdefabc", "r", "rgb(1,2,3)"].map(safeColor)).toEqual([
      "red",
      "#abc",
      "#ABCDEF12",
      null,
      null,
      null,
    ]);
  });

  it("strips complete tags only", () => {
    expect(stripTags("I <3 you")).toBe("I <3 you");
    expect(stripTags("a <b>c</b>")).toBe("a c");
    expect(stripTags("")).toBe("");
  });
});

describe("genres", () => {
  it.each([
    ["  Metal ", "Heavy Metal"],
    ["'lectric blues", "Blues"],
    ["EDM", "Dance"],
    ["yé-yé", "Pop"],
    ["étude", "Classical"],
    ["Hip-Hop/Rap", "Hip-Hop/Rap"],
    ["novelty", "Novelty/Other"],
    ["other", "Novelty/Other"],
    ["Polka Punk Fusion Thing", "Novelty/Other"],
    ["", "Novelty/Other"],
  ])("canonicalGenre(%j) is %s", (g, c) => expect(canonicalGenre(g)).toBe(c));
});

describe("icons", () => {
  it("gives each copy its own ids and takes the text colour", () => {
    const svg =
      '<svg><mask id="m"><rect fill="#000000"/></mask><g mask="url(#m)" fill="#000"/></svg>';
    const a = rewriteSvg(svg, "r1");
    const b = rewriteSvg(svg, "r2");
    expect(a).toBe(
      '<svg><mask id="m-r1"><rect fill="currentColor"/></mask><g mask="url(#m-r1)" fill="currentColor"/></svg>',
    );
    expect(b).toContain('id="m-r2"');
    expect(b).toContain("url(#m-r2)");
  });
});

describe("song lookup", () => {
  it("finds songs by id, the last of a repeated id, and reads the list only when first asked", () => {
    const songs = [makeSong({ id: "a", name: "One" }), makeSong({ id: "b" })];
    const lookup = songLookup(songs);
    // Nothing is read at creation: the library's first paint never asks.
    songs.push(makeSong({ id: "a", name: "Two" }));
    expect(lookup.get("a")?.name).toBe("Two");
    expect(lookup.get("b")?.id).toBe("b");
    expect(lookup.get("c")).toBeUndefined();
  });
});
