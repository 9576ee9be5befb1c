// Writes a library.json of synthetic songs for the table benchmark:
//   node bench/gen-library.mjs <data-dir> [count]
// The file goes to <data-dir>/com.tarravel.app/library.json, where the test host reads it.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const words = (
  "night fire heart road dream light shadow storm river ghost iron blue wild city " +
  "echo falling rising broken golden electric velvet silent thunder neon summer winter"
).split(" ");
const artists = [
  "The Wanderers",
  "Beyoncé",
  "AC/DC Tribute",
  "Nova Drive",
  "Static Bloom",
  "Glass Harbor",
  "Red Meridian",
  "Oak & Ash",
  "Lumen",
  "Paper Tigers",
  "Violet Hour",
  "Northbound",
];
const genres = [
  "Rock",
  "metal",
  "Pop-Punk",
  "alternative",
  "Progressive",
  "edm",
  "Indie",
  "punk",
  "",
  "J-Rock",
];
const charters = ["Harmonix", "<color=#e69a47>Ember</color>", "Nyx", "Quill", "Tarn", "Rook"];
const formats = ["Chart", "Midi", "Sng", "Con"];
const icons = ["rb3", "gh", "custom", "Rb3", ""];

function rng(seed) {
  let s = seed >>> 0;
  return () => (s = (s * 1664525 + 1013904223) >>> 0) / 4294967296;
}

export function makeSongs(count, seed = 7) {
  const r = rng(seed);
  const pick = (a) => a[Math.floor(r() * a.length)];
  const songs = [];
  for (let i = 0; i < count; i++) {
    const name = `${pick(words)} ${pick(words)}`.replace(/^\w/, (c) => c.toUpperCase());
    const source = `/music/library-${i % 3}`;
    const path = `${source}/${String(i).padStart(6, "0")} ${name}`;
    const diffs = {};
    for (const k of ["guitar", "bass", "drums", "vocals", "keys", "rhythm"])
      if (r() < 0.7) diffs[k] = Math.floor(r() * 7) - 1;
    songs.push({
      id: path,
      path,
      hash: "",
      hashSha1: "",
      name,
      artist: pick(artists),
      album: `${pick(words)} ${pick(words)}`,
      genre: pick(genres),
      year: String(1965 + Math.floor(r() * 60)),
      charter: pick(charters),
      songLengthMs: Math.floor(90000 + r() * 300000),
      previewStartMs: 0,
      difficulties: diffs,
      format: pick(formats),
      packed: false,
      hasAlbumArt: false,
      artPath: null,
      stems: ["song.ogg"],
      sizeBytes: Math.floor(2e6 + r() * 6e7),
      modified: 1700000000,
      source,
      icon: pick(icons),
    });
  }
  return songs;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const dir = process.argv[2];
  const count = Number(process.argv[3] ?? 50000);
  if (!dir) {
    console.error("usage: node bench/gen-library.mjs <data-dir> [count]");
    process.exit(2);
  }
  const appDir = join(dir, "com.tarravel.app");
  mkdirSync(appDir, { recursive: true });
  writeFileSync(join(appDir, "library.json"), JSON.stringify(makeSongs(count), null, 2));
  console.log(`wrote ${count} songs to ${join(appDir, "library.json")}`);
}
