import { describe, expect, it } from "vitest";
import { rewriteSvg } from "./icons";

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
