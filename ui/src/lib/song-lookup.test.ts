import { describe, expect, it } from "vitest";
import { makeSong } from "../bridge/mock";
import { songLookup } from "./song-lookup";

describe("song lookup", () => {
  it("finds songs by id, the last of a repeated id, and reads the list only when first asked", () => {
    const songs = [makeSong({ id: "a", name: "One" }), makeSong({ id: "b" })];
    const lookup = songLookup(songs);
    // Nothing is read at creation: the library's first paint never asks.
    songs.push(makeSong({ id: "a", name: "Two" }));
    expect(lookup.get("a")?.name).toBe("Two");
    expect(lookup.get("b")?.id).toBe("b");
    expect(lookup.get("c")).toBeUndefined();
  });
});
