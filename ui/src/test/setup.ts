import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

// jsdom has no matchMedia; the theme code asks for the colour scheme.
if (!window.matchMedia) {
  window.matchMedia = ((query: string) => ({
    matches: false,
    media: query,
    onchange: null,
    addEventListener: () => {},
    removeEventListener: () => {},
    addListener: () => {},
    removeListener: () => {},
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
}

// jsdom lays nothing out; give the table's and the setlist page's scroll boxes a
// window-sized height so the virtualiser has rows to render.
for (const prop of ["clientHeight", "clientWidth"] as const) {
  const size = prop === "clientHeight" ? 600 : 1000;
  Object.defineProperty(HTMLElement.prototype, prop, {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList?.contains("table-body") || this.classList?.contains("setlist-songs")
        ? size
        : 0;
    },
  });
}
