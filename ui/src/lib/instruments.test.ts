import { describe, expect, it } from "vitest";
import { canonicalInstrument, difficultyRows, songInstruments } from "./instruments";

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
