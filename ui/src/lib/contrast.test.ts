import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { contrastRatio, ruleValue, themeColours } from "./contrast";

// Read as text: the test runner hands style sheet imports over empty.
const sheet = (path: string) => readFileSync(new URL(path, import.meta.url), "utf8");
const appCss = sheet("../styles/app.css");
const browseCss = sheet("../features/download-view/download-view.css");
const downloadsCss = sheet("../features/download-queue/downloads.css");
const detailsCss = sheet("../styles/details.css");
const setlistsCss = sheet("../features/setlists/setlists.css");
const sourceCss = sheet("../components/source-select.css");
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
    // Texts drawn in the accent colour.
    ["link buttons ('Clear finished')", appCss, "button.link", "color", 4.5],
    ["a hovered danger button", appCss, "button.danger:hover:not(:disabled)", "color", 4.5],
    ["a hovered danger menu item", appCss, ".ctx-item.danger:hover:not(:disabled)", "color", 4.5],
    ["the table's sort arrow", appCss, ".sort-arrow", "color", 4.5],
    ["a result's 'video' chip", browseCss, ".row-chips .chip.accent", "color", 4.5],
    ["the charter and source links", detailsCss, ".browse-link", "color", 4.5],
    ["a playing preview button", detailsCss, ".preview-btn.playing", "color", 4.5],
    ["the 'Dynamic' pill", setlistsCss, ".setlist-meta .pill", "color", 4.5],
    ["the current source", sourceCss, ".source-option.current", "color", 4.5],
  ])("%s reaches its ratio on every background", (_what, css, selector, property, ratio) => {
    const value = ruleValue(css, selector, property)!;
    const colour = colourOf(property === "outline" ? value.split(/\s+/).pop()! : value);
    const worst = Math.min(...backgrounds.map((bg) => contrastRatio(colour, light[bg])));
    expect(worst).toBeGreaterThanOrEqual(ratio);
  });

  it("keeps the fills and the accent as they are", () => {
    expect(light["--accent"]).toBe("#e69a47");
    for (const theme of [null, "oled"]) {
      const dark = themeColours(appCss, theme);
      expect(dark["--status-text"]).toBe("#e69a47");
      expect(dark["--accent-text"]).toBe("#e69a47");
    }
  });

  it("shows '✓ In library' in the success shade, apart from 'Failed'", () => {
    const inLibrary = colourOf(ruleValue(browseCss, ".in-library", "color"));
    expect(inLibrary).toBe(light["--ok-text"]);
    expect(inLibrary).not.toBe(
      colourOf(ruleValue(downloadsCss, ".download-status.error", "color")),
    );
  });
});
