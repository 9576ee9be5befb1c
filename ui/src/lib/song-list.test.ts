import { describe, expect, it } from "vitest";
import { makeSong } from "../bridge/mock";
import { replaceSongsIn, upsertSongIn } from "./song-list";

describe("song list updates", () => {
  it("upserts one song at the end and replaces the ids a download answers", () => {
    const a = makeSong({ id: "a" });
    const b = makeSong({ id: "b" });
    const b2 = makeSong({ id: "b", name: "new" });
    expect(upsertSongIn([a, b], b2)).toEqual([a, b2]);
    expect(upsertSongIn([a], b)).toEqual([a, b]);
    const c = makeSong({ id: "c" });
    expect(replaceSongsIn([b, a], [b2, c])).toEqual([a, b2, c]);
  });
});
