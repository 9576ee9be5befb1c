import type { Song } from "../bridge/types";
import { canonicalGenre } from "./genres";
import { decadeOf } from "./format";
import { stripTags } from "./markup";

// The rule object of a dynamic setlist. Stored as the setlist's `rules`; the back end
// never reads it, so every key is always written, nulls included.
export interface DynamicRules {
  genres: string[];
  decades: string[];
  yearMin: number | null;
  yearMax: number | null;
  sources: string[];
  charters: string[];
  instrument: string;
  diffMin: number | null;
  diffMax: number | null;
  lengthMinSec: number | null;
  lengthMaxSec: number | null;
  limit: number | null;
}

export function defaultRules(): DynamicRules {
  return {
    genres: [],
    decades: [],
    yearMin: null,
    yearMax: null,
    sources: [],
    charters: [],
    instrument: "",
    diffMin: null,
    diffMax: null,
    lengthMinSec: null,
    lengthMaxSec: null,
    limit: null,
  };
}

// Difficulty bounds and the limit alone do not select anything, so they do not count.
export function rulesEmpty(rules: DynamicRules): boolean {
  return (
    rules.genres.length === 0 &&
    rules.decades.length === 0 &&
    rules.sources.length === 0 &&
    rules.charters.length === 0 &&
    rules.instrument === "" &&
    rules.yearMin === null &&
    rules.yearMax === null &&
    rules.lengthMinSec === null &&
    rules.lengthMaxSec === null
  );
}

// Leading decimal integer of a year text, read the way decadeOf reads it: blanks skipped,
// optional sign, digits up to the first non-digit. Null when there are no leading digits.
export function leadingYear(year: string): number | null {
  const m = /^\s*([+-]?)(\d+)/.exec(year ?? "");
  if (!m) return null;
  const n = Number(m[2]);
  return m[1] === "-" ? -n : n;
}

const isSet = (v: number | null | undefined): v is number => v !== null && v !== undefined;

// A rule object read back from storage may come from an older page or be hand-edited;
// missing keys fall back to their defaults instead of throwing mid-evaluation.
export function normalizeRules(value: unknown): DynamicRules {
  const base = defaultRules();
  if (!value || typeof value !== "object" || Array.isArray(value)) return base;
  const v = value as Record<string, unknown>;
  const list = (x: unknown) =>
    Array.isArray(x) ? x.filter((e): e is string => typeof e === "string") : [];
  const num = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : null);
  return {
    genres: list(v.genres),
    decades: list(v.decades),
    yearMin: num(v.yearMin),
    yearMax: num(v.yearMax),
    sources: list(v.sources),
    charters: list(v.charters),
    instrument: typeof v.instrument === "string" ? v.instrument : "",
    diffMin: num(v.diffMin),
    diffMax: num(v.diffMax),
    lengthMinSec: num(v.lengthMinSec),
    lengthMaxSec: num(v.lengthMaxSec),
    limit: num(v.limit),
  };
}

interface PreparedRules {
  rules: DynamicRules;
  genres: Set<string> | null;
  decades: Set<string> | null;
  sources: Set<string> | null;
  charters: Set<string> | null;
  // Libraries repeat the same few hundred genre and year texts; reading each text once per
  // evaluation keeps the dialog's live count cheap on large libraries.
  genreOf: Map<string, string>;
  decadeOf: Map<string, string>;
  yearOf: Map<string, number | null>;
}

function memo<V>(cache: Map<string, V>, key: string, read: (k: string) => V): V {
  let v = cache.get(key);
  if (v === undefined && !cache.has(key)) {
    v = read(key);
    cache.set(key, v);
  }
  return v as V;
}

function prepare(rules: DynamicRules): PreparedRules {
  const setOf = (xs: string[]) => (xs.length > 0 ? new Set(xs) : null);
  return {
    rules,
    genres: setOf(rules.genres),
    decades: setOf(rules.decades),
    sources: setOf(rules.sources.map((s) => s.toLowerCase())),
    charters: setOf(rules.charters),
    genreOf: new Map(),
    decadeOf: new Map(),
    yearOf: new Map(),
  };
}

function matchesPrepared(song: Song, p: PreparedRules): boolean {
  const r = p.rules;
  if (p.genres && !p.genres.has(memo(p.genreOf, song.genre ?? "", canonicalGenre))) return false;
  if (p.decades && !p.decades.has(memo(p.decadeOf, song.year ?? "", decadeOf))) return false;
  if (isSet(r.yearMin) || isSet(r.yearMax)) {
    const y = memo(p.yearOf, song.year ?? "", leadingYear);
    if (isSet(r.yearMin) && (y === null || y < r.yearMin)) return false;
    if (isSet(r.yearMax) && (y === null || y > r.yearMax)) return false;
  }
  if (p.sources) {
    const icon = song.icon ?? "";
    if (icon === "" || !p.sources.has(icon.toLowerCase())) return false;
  }
  if (p.charters && !p.charters.has(stripTags(song.charter ?? "").trim())) return false;
  if (r.instrument !== "") {
    const diffs = song.difficulties ?? {};
    // Exact key only: alias spellings of the instrument do not count here.
    if (!Object.prototype.hasOwnProperty.call(diffs, r.instrument)) return false;
    const tier = diffs[r.instrument];
    if (typeof tier !== "number" || tier < 0) return false;
    if (isSet(r.diffMin) && tier < r.diffMin) return false;
    if (isSet(r.diffMax) && tier > r.diffMax) return false;
  }
  if (isSet(r.lengthMinSec) || isSet(r.lengthMaxSec)) {
    const sec = (song.songLengthMs ?? 0) / 1000;
    if (isSet(r.lengthMinSec) && sec < r.lengthMinSec) return false;
    if (isSet(r.lengthMaxSec) && sec > r.lengthMaxSec) return false;
  }
  return true;
}

export function matchesRules(song: Song, rules: DynamicRules): boolean {
  return matchesPrepared(song, prepare(rules));
}

// Ids of the matching songs in library order, cut to `limit` when it is above 0.
export function evaluateRules(songs: readonly Song[], rules: DynamicRules): string[] {
  const p = prepare(rules);
  const cap = isSet(rules.limit) && rules.limit > 0 ? Math.floor(rules.limit) : Infinity;
  const out: string[] = [];
  if (cap < 1) return out;
  for (const song of songs) {
    if (matchesPrepared(song, p)) {
      out.push(song.id);
      if (out.length >= cap) break;
    }
  }
  return out;
}
