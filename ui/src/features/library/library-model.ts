// Pure derivations of the library view: search index, filter options, the visible
// songs, table rows and the tick rules. Kept free of React so they are cheap to test.
import type { Song } from "../../bridge/types";
import { capitalCount, decadeOf, localeCompare, normalizeSearchText, plainCompare } from "../../lib/format";
import { canonicalGenre } from "../../lib/genres";
import { instrumentTable, songInstruments } from "../../lib/instruments";
import { stripTags } from "../../lib/markup";

export type FilterKey = "charter" | "source" | "genre" | "decade" | "format" | "icon";
export type Filters = Record<FilterKey, string>;
export const emptyFilters: Filters = { charter: "", source: "", genre: "", decade: "", format: "", icon: "" };

export type SortKey =
  | "name"
  | "artist"
  | "album"
  | "genre"
  | "year"
  | "charter"
  | "songLengthMs"
  | "format"
  | "sizeBytes";
export type SortDir = "asc" | "desc";
export type GroupBy = "none" | "artist" | "charter";

export interface IndexEntry {
  hay: string;
  insts: Set<string>;
}
export type SearchIndex = Map<string, IndexEntry>;

export function buildSearchIndex(songs: readonly Song[]): SearchIndex {
  const index: SearchIndex = new Map();
  for (const s of songs) {
    const raw = [s.name, s.artist, s.album, s.charter, s.genre].join(" ");
    index.set(s.id, { hay: normalizeSearchText(stripTags(raw)), insts: songInstruments(s.difficulties) });
  }
  return index;
}

export function availableInstruments(index: SearchIndex): string[] {
  const seen = new Set<string>();
  for (const e of index.values()) for (const k of e.insts) seen.add(k);
  return instrumentTable.map((r) => r.key).filter((k) => seen.has(k));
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
  const charters = new Set<string>();
  const sources = new Set<string>();
  const genres = new Set<string>();
  const decades = new Set<string>();
  const formats = new Set<string>();
  const icons = new Map<string, string>();
  for (const s of songs) {
    const c = stripTags(s.charter ?? "").trim();
    if (c) charters.add(c);
    if (s.source) sources.add(s.source);
    genres.add(canonicalGenre(s.genre));
    const d = decadeOf(s.year);
    if (d) decades.add(d);
    if (s.format && s.format !== "None") formats.add(s.format);
    if (s.icon) {
      const low = s.icon.toLowerCase();
      const prev = icons.get(low);
      if (prev === undefined || capitalCount(s.icon) > capitalCount(prev)) icons.set(low, s.icon);
    }
  }
  return {
    charters: [...charters].sort(localeCompare),
    sources: [...sources].sort(localeCompare),
    genres: [...genres].sort(localeCompare),
    decades: [...decades].sort(plainCompare),
    formats: [...formats].sort(plainCompare),
    icons: [...icons.values()].sort(localeCompare),
  };
}

export function searchWords(search: string): string[] {
  return normalizeSearchText(search)
    .split(" ")
    .filter((w) => w !== "");
}

export function sortSongs(list: readonly Song[], key: SortKey, dir: SortDir): Song[] {
  const f = dir === "asc" ? 1 : -1;
  const copy = list.slice();
  if (key === "songLengthMs" || key === "sizeBytes") {
    copy.sort((a, b) => f * ((a[key] ?? 0) - (b[key] ?? 0)));
    return copy;
  }
  // Strip once per song, not once per comparison.
  const text = new Map<string, string>();
  for (const s of copy) text.set(s.id, stripTags(String(s[key] ?? "")));
  const order = new Map(copy.map((s, i) => [s, i] as const));
  copy.sort((a, b) => f * localeCompare(text.get(a.id)!, text.get(b.id)!) || order.get(a)! - order.get(b)!);
  return copy;
}

export function visibleSongs(
  songs: readonly Song[],
  index: SearchIndex,
  search: string,
  instruments: readonly string[],
  filters: Filters,
  sortKey: SortKey,
  sortDir: SortDir,
): Song[] {
  return filterSongs(sortSongs(songs, sortKey, sortDir), index, search, instruments, filters);
}

// Filtering keeps the order it is given, so the page sorts once per change of the
// songs or the sort and filters that sorted list on every keystroke.
export function filterSongs(
  sorted: readonly Song[],
  index: SearchIndex,
  search: string,
  instruments: readonly string[],
  filters: Filters,
): Song[] {
  const words = searchWords(search);
  const iconFilter = filters.icon.toLowerCase();
  if (!words.length && !instruments.length && !Object.values(filters).some((v) => v !== "")) return sorted.slice();
  return sorted.filter((s) => {
    const e = index.get(s.id);
    if (words.length) {
      const hay = e?.hay ?? "";
      for (const w of words) if (!hay.includes(w)) return false;
    }
    if (instruments.length) {
      if (!e) return false;
      for (const k of instruments) if (!e.insts.has(k)) return false;
    }
    if (filters.charter && stripTags(s.charter ?? "").trim() !== filters.charter) return false;
    if (filters.source && s.source !== filters.source) return false;
    if (filters.genre && canonicalGenre(s.genre) !== filters.genre) return false;
    if (filters.decade && decadeOf(s.year) !== filters.decade) return false;
    if (filters.format && s.format !== filters.format) return false;
    if (filters.icon && (s.icon ?? "").toLowerCase() !== iconFilter) return false;
    return true;
  });
}

export type TableRow =
  | { type: "song"; song: Song }
  | { type: "header"; id: string; label: string; count: number };

export function groupRows(sorted: readonly Song[], groupBy: GroupBy): TableRow[] {
  if (groupBy === "none") return sorted.map((song) => ({ type: "song", song }));
  const groups = new Map<string, Song[]>();
  for (const s of sorted) {
    const key = stripTags(s[groupBy] ?? "").trim() || "Unknown";
    let g = groups.get(key);
    if (!g) groups.set(key, (g = []));
    g.push(s);
  }
  // Array sort is stable, so keys that compare equal keep their first-met order.
  const keys = [...groups.keys()].sort(localeCompare);
  const rows: TableRow[] = [];
  for (const k of keys) {
    const g = groups.get(k)!;
    rows.push({ type: "header", id: `h:${k}`, label: k, count: g.length });
    for (const song of g) rows.push({ type: "song", song });
  }
  return rows;
}

export function nextSort(key: SortKey, current: SortKey, dir: SortDir): { sortKey: SortKey; sortDir: SortDir } {
  if (key === current) return { sortKey: key, sortDir: dir === "asc" ? "desc" : "asc" };
  return { sortKey: key, sortDir: "asc" };
}

// Tick sets keep insertion order, which is the order the ids were ticked.
export function toggleCheck(
  checked: ReadonlySet<string>,
  anchor: string | null,
  id: string,
  shift: boolean,
  visibleIds: readonly string[],
): { checked: Set<string>; anchor: string } {
  const next = new Set(checked);
  const from = anchor === null ? -1 : visibleIds.indexOf(anchor);
  const to = visibleIds.indexOf(id);
  if (shift && from >= 0 && to >= 0) {
    const [lo, hi] = from <= to ? [from, to] : [to, from];
    for (let i = lo; i <= hi; i++) next.add(visibleIds[i]);
  } else if (next.has(id)) {
    next.delete(id);
  } else {
    next.add(id);
  }
  return { checked: next, anchor: id };
}

export function toggleAll(checked: ReadonlySet<string>, visibleIds: readonly string[]): Set<string> {
  const next = new Set(checked);
  if (allChecked(checked, visibleIds)) for (const id of visibleIds) next.delete(id);
  else for (const id of visibleIds) next.add(id);
  return next;
}

export function allChecked(checked: ReadonlySet<string>, visibleIds: readonly string[]): boolean {
  return visibleIds.length > 0 && visibleIds.every((id) => checked.has(id));
}

export function pruneChecked(checked: ReadonlySet<string>, songs: readonly Song[]): Set<string> {
  const ids = new Set(songs.map((s) => s.id));
  const next = new Set<string>();
  for (const id of checked) if (ids.has(id)) next.add(id);
  return next;
}
