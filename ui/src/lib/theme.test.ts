import { afterEach, describe, expect, it, vi } from "vitest";
import { applyTheme, loadTheme, resolveTheme, saveTheme } from "./theme";

function systemLight(light: boolean) {
  vi.spyOn(window, "matchMedia").mockImplementation(
    (q: string) =>
      ({ matches: light && q === "(prefers-color-scheme: light)", media: q }) as MediaQueryList,
  );
}

afterEach(() => vi.restoreAllMocks());

describe("theme", () => {
  it.each([
    [null, "system"],
    ["blue", "system"],
    ["oled", "oled"],
    ["light", "light"],
  ])("stored %j loads as %s", (stored, choice) => {
    if (stored !== null) localStorage.setItem("theme", stored);
    expect(loadTheme()).toBe(choice);
  });

  it("resolves system from the colour scheme at that moment", () => {
    systemLight(true);
    localStorage.setItem("theme", "blue");
    applyTheme(loadTheme());
    expect(document.documentElement.dataset.theme).toBe("light");
    systemLight(false);
    expect(resolveTheme("system")).toBe("dark");
    expect(resolveTheme("oled")).toBe("oled");
  });

  it("saves the choice, not the resolved theme", () => {
    systemLight(true);
    saveTheme("system");
    expect(localStorage.getItem("theme")).toBe("system");
    expect(document.documentElement.dataset.theme).toBe("light");
  });
});
