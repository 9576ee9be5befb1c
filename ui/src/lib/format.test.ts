import { describe, expect, it } from "vitest";
import {
  countFormatFor,
  countText,
  decadeOf,
  formatLabel,
  formatLength,
  formatSize,
  lastPathPart,
  normalizeSearchText,
  sourceText,
} from "./format";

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

describe("source names", () => {
  it.each([
    ["ch", "Clone Hero", "Clone Hero (ch)"],
    ["ch", "CH", "ch"],
    ["ch", null, "ch"],
    ["ch", "", "ch"],
  ])("%s titled %j reads %j", (icon, title, text) => expect(sourceText(icon, title)).toBe(text));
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

describe("count grouping", () => {
  // The POSIX locale is what a window started without LANG resolves to; it groups nothing.
  it.each([
    ["en-US-u-va-posix", "23,246"],
    ["en-US", "23,246"],
    ["de-DE", "23.246"],
  ])("%s writes 23246 as %j", (locale, text) => {
    expect(countFormatFor(locale).format(23246)).toBe(text);
  });
});
