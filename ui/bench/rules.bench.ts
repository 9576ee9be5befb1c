// Rule evaluation over a 50,000-song library, as the rules dialog does on every change
// and Refresh does once.  Run: npx vitest bench --run bench/rules.bench.ts
import { bench, describe } from "vitest";
import type { Song } from "../src/bridge/types";
import { defaultRules, evaluateRules, type DynamicRules } from "../src/lib/rules";

const genres = [
  "Rock",
  "metal",
  "Pop Punk",
  "prog",
  "J-Rock",
  "",
  "Nintendocore",
  "Classic Rock",
  "edm",
];
const charters = ["Alice", "<color=#f80>Bob</color>", "Carol", "dk15", "  Dave "];
const icons = ["", "harmonix", "CustomsForge", "rb3", "GH"];
const parts = ["guitar", "bass", "drums", "drums_real", "keys", "vocals", "real_drums"];

function librarySongs(count: number): Song[] {
  // Deterministic pseudo-random spread so every run measures the same library.
  let seed = 12345;
  const next = (n: number) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  const songs: Song[] = [];
  for (let i = 0; i < count; i++) {
    const difficulties: Record<string, number> = {};
    for (const p of parts) if (next(3) > 0) difficulties[p] = next(8) - 1;
    songs.push({
      id: `/lib/song-${i}`,
      path: `/lib/song-${i}`,
      hash: "",
      hashSha1: "",
      name: `Song ${i}`,
      artist: `Artist ${next(3000)}`,
      album: "",
      genre: genres[next(genres.length)],
      year: next(10) === 0 ? "" : `${1960 + next(65)}${next(4) === 0 ? "-05-02" : ""}`,
      charter: charters[next(charters.length)],
      songLengthMs: 60_000 + next(480_000),
      previewStartMs: 0,
      difficulties,
      format: "Chart",
      packed: false,
      hasAlbumArt: false,
      artPath: null,
      stems: [],
      sizeBytes: 0,
      modified: 0,
      source: "/lib",
      icon: icons[next(icons.length)],
    });
  }
  return songs;
}

const songs = librarySongs(50_000);
const rules = (over: Partial<DynamicRules>): DynamicRules => ({ ...defaultRules(), ...over });

describe("evaluateRules, 50,000 songs", () => {
  bench("one decade", () => {
    evaluateRules(songs, rules({ decades: ["1980s"] }));
  });
  bench("every rule key set", () => {
    evaluateRules(
      songs,
      rules({
        genres: ["Heavy Metal", "Rock", "Classic Rock"],
        decades: ["1970s", "1980s", "1990s"],
        yearMin: 1975,
        yearMax: 1999,
        sources: ["HARMONIX"],
        charters: ["Bob"],
        instrument: "drums_real",
        diffMin: 1,
        diffMax: 5,
        lengthMinSec: 90,
        lengthMaxSec: 420,
      }),
    );
  });
  bench("genres and length, which test every song", () => {
    evaluateRules(songs, rules({ genres: ["Novelty/Other", "Rock"], lengthMaxSec: 600 }));
  });
});
