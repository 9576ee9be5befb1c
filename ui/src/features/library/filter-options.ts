// The filters of the library view: their keys, the empty set, and the choices each offers,
// derived once per song list from the distinct values its songs hold.
import type { Song } from "../../bridge/types";
import { capitalCount, decadeOf, localeCompare, plainCompare } from "../../lib/format";
import { canonicalGenre } from "../../lib/genres";
import { stripTags } from "../../lib/markup";

export type FilterKey = "charter" | "source" | "genre" | "decade" | "format" | "icon";
export type Filters = Record<FilterKey, string>;
export const emptyFilters: Filters = {
  charter: "",
  source: "",
  genre: "",
  decade: "",
  format: "",
  icon: "",
};

// The distinct raw values of the fields the filter choices and the instrument filter are
// made of, in first-met order, gathered in one pass over the songs for both.
interface DistinctValues {
  charters: Set<string | undefined>;
  sources: Set<string>;
  genres: Set<string | undefined>;
  years: Set<string | undefined>;
  formats: Set<string>;
  icons: Set<string>;
  // Difficulty keys with a tier of 0 or more in at least one song.
  difficulties: Set<string>;
}
const distinctOf = new WeakMap<readonly Song[], DistinctValues>();

export function distinctValues(songs: readonly Song[]): DistinctValues {
  let v = distinctOf.get(songs);
  if (v) return v;
  v = {
    charters: new Set(),
    sources: new Set(),
    genres: new Set(),
    years: new Set(),
    formats: new Set(),
    icons: new Set(),
    difficulties: new Set(),
  };
  const { charters, sources, genres, years, formats, icons, difficulties } = v;
  for (const s of songs) {
    charters.add(s.charter);
    if (s.source) sources.add(s.source);
    genres.add(s.genre);
    years.add(s.year);
    if (s.format && s.format !== "None") formats.add(s.format);
    if (s.icon) icons.add(s.icon);
    const d = s.difficulties;
    if (d) for (const k in d) if (d[k] >= 0) difficulties.add(k);
  }
  distinctOf.set(songs, v);
  return v;
}

export interface FilterOptions {
  charters: string[];
  sources: string[];
  genres: string[];
  decades: string[];
  formats: string[];
  icons: string[];
}

export function buildFilterOptions(songs: readonly Song[]): FilterOptions {
  // Each option is derived from the distinct raw values, met in library order, so ties in
  // the sorted lists keep the order of first appearance.
  const raw = distinctValues(songs);
  const charters = new Set<string>();
  for (const r of raw.charters) {
    const c = stripTags(r ?? "").trim();
    if (c) charters.add(c);
  }
  const genres = new Set<string>();
  for (const r of raw.genres) genres.add(canonicalGenre(r));
  const decades = new Set<string>();
  for (const r of raw.years) {
    const d = decadeOf(r);
    if (d) decades.add(d);
  }
  const icons = new Map<string, string>();
  for (const icon of raw.icons) {
    const low = icon.toLowerCase();
    const prev = icons.get(low);
    if (prev === undefined || capitalCount(icon) > capitalCount(prev)) icons.set(low, icon);
  }
  return {
    charters: [...charters].sort(localeCompare),
    sources: [...raw.sources].sort(localeCompare),
    genres: [...genres].sort(localeCompare),
    decades: [...decades].sort(plainCompare),
    formats: [...raw.formats].sort(plainCompare),
    icons: [...icons.values()].sort(localeCompare),
  };
}
