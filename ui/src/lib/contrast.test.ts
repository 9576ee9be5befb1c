import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { contrastRatio, ruleValue, themeColours } from "./contrast";

// Read as text: the test runner hands style sheet imports over empty.
const sheet = (path: string) => readFileSync(new URL(path, import.meta.url), "utf8");
const appCss = sheet("../styles/app.css");
const browseCss = sheet("../styles/browse.css");
const downloadsCss = sheet("../features/downloads/downloads.css");
const light = themeColours(appCss, "light");
// Where status texts and focused controls stand: the page, panels, notices, hovered and selected rows.
const backgrounds = ["--bg", "--bg-elev", "--bg-elev-2", "--row-hover", "--selected"];

function colourOf(value: string | null): string {
  expect(value).not.toBeNull();
  const m = /^var\((--[\w-]+)\)$/.exec(value!);
  return m ? light[m[1]] : value!;
}

describe("light theme legibility", () => {
  it("measures contrast as the guidelines do", () => {
    expect(contrastRatio("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrastRatio("#767676", "#ffffff")).toBeCloseTo(4.54, 2);
    expect(contrastRatio("#ffffff", "#ffffff")).toBe(1);
  });

  it.each([
    ["'✓ In library' and '✓ Done'", browseCss, ".in-library", "color", 4.5],
    ["a detail panel's error line", browseCss, ".dl-error", "color", 4.5],
    ["a failed search's notice", browseCss, ".browse-notice.error", "color", 4.5],
    ["the panel's 'Done'", downloadsCss, ".download-status.done", "color", 4.5],
    ["the panel's 'Failed'", downloadsCss, ".download-status.error", "color", 4.5],
    ["the panel's error line", downloadsCss, ".download-error", "color", 4.5],
    ["the focus ring of buttons", appCss, "button:focus-visible", "outline", 3],
  ])("%s reaches its ratio on every background", (_what, css, selector, property, ratio) => {
    const value = ruleValue(css, selector, property)!;
    const colour = colourOf(property === "outline" ? value.split(/\s+/).pop()! : value);
    const worst = Math.min(...backgrounds.map((bg) => contrastRatio(colour, light[bg])));
    expect(worst).toBeGreaterThanOrEqual(ratio);
  });

  it("keeps the fills and the accent as they are", () => {
    expect(light["--accent"]).toBe("#e69a47");
    expect(themeColours(appCss, null)["--status-text"]).toBe("#e69a47");
  });
});
