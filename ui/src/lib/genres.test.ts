import { describe, expect, it } from "vitest";
import { canonicalGenre } from "./genres";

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
