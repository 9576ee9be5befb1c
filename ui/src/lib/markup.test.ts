import { describe, expect, it } from "vitest";
import { parseMarkup, safeColor, stripTags } from "./markup";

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
