// The visible songs of the library view and their table rows: the sorted list filtered by
// search, instruments and filters, its ids, its rows, plain or grouped by artist or charter,
// and the song ids in the order the rows show them.
import type { Song } from "../../bridge/types";
import { decadeOf, localeCompare } from "../../lib/format";
import { canonicalGenre } from "../../lib/genres";
import { stripTags } from "../../lib/markup";
import type { Filters } from "./filter-options";
import { searchWords, type SearchIndex } from "./search-index";
import { sortSongs, type SortDir, type SortKey } from "./song-sort";

export type GroupBy = "none" | "artist" | "charter";

export function visibleSongs(
  songs: readonly Song[],
  index: SearchIndex,
  search: string,
  instruments: readonly string[],
  filters: Filters,
  sortKey: SortKey,
  sortDir: SortDir,
): readonly Song[] {
  return filterSongs(sortSongs(songs, sortKey, sortDir), index, search, instruments, filters);
}

export type TableRow =
  { type: "song"; song: Song } | { type: "header"; id: string; label: string; count: number };

// The plain table rows of a list, in its order, and its ids once asked for. A sorted list's
// rows are made once; each list filtered from it takes its share of them in the same pass, so
// a keystroke makes no new row objects. Ids are read from the songs only when a tick or a key
// needs them. Lists handed out here are never changed afterwards, so they can key the cache.
interface ListParts {
  rows: TableRow[];
  ids: string[] | null;
}
const partsOf = new WeakMap<readonly Song[], ListParts>();

function sortedParts(sorted: readonly Song[]): ListParts {
  let parts = partsOf.get(sorted);
  if (!parts) {
    parts = { rows: sorted.map((song) => ({ type: "song", song })), ids: null };
    partsOf.set(sorted, parts);
  }
  return parts;
}

// The ids of a list, in its order.
export function songIds(list: readonly Song[]): string[] {
  const parts = partsOf.get(list);
  if (!parts) return list.map((s) => s.id);
  return (parts.ids ??= list.map((s) => s.id));
}

// Filtering keeps the order it is given, so the page sorts once per change of the
// songs or the sort and filters that sorted list on every keystroke. With nothing to
// filter the sorted list itself is the answer.
export function filterSongs(
  sorted: readonly Song[],
  index: SearchIndex,
  search: string,
  instruments: readonly string[],
  filters: Filters,
): readonly Song[] {
  const words = searchWords(search);
  const iconFilter = filters.icon.toLowerCase();
  const parts = sortedParts(sorted);
  const anyFilter = Object.values(filters).some((v) => v !== "");
  if (!words.length && !instruments.length && !anyFilter) return sorted;
  const aligned = words.length || instruments.length ? index.alignedTo(sorted) : null;
  const n = sorted.length;
  // Positions of the kept songs; the lists are filled once their length is known.
  const keep = new Int32Array(n);
  let kept = 0;
  if (!instruments.length && !anyFilter) {
    // The keystroke's case: only words, in a loop small enough to be optimised at once.
    const hays = aligned!.hays;
    for (let i = 0; i < n; i++) {
      const hay = hays[i];
      let j = 0;
      while (j < words.length && hay.includes(words[j])) j++;
      if (j === words.length) keep[kept++] = i;
    }
  } else {
    const insts = instruments.length ? aligned!.insts() : null;
    for (let i = 0; i < n; i++) {
      const s = sorted[i];
      if (words.length) {
        const hay = aligned!.hays[i];
        if (!words.every((w) => hay.includes(w))) continue;
      }
      if (insts) {
        const e = insts[i];
        if (!e) continue;
        if (!instruments.every((k) => e.has(k))) continue;
      }
      if (filters.charter && stripTags(s.charter ?? "").trim() !== filters.charter) continue;
      if (filters.source && s.source !== filters.source) continue;
      if (filters.genre && canonicalGenre(s.genre) !== filters.genre) continue;
      if (filters.decade && decadeOf(s.year) !== filters.decade) continue;
      if (filters.format && s.format !== filters.format) continue;
      if (filters.icon && (s.icon ?? "").toLowerCase() !== iconFilter) continue;
      keep[kept++] = i;
    }
  }
  const out = new Array<Song>(kept);
  const rows = new Array<TableRow>(kept);
  for (let j = 0; j < kept; j++) {
    const i = keep[j];
    out[j] = sorted[i];
    rows[j] = parts.rows[i];
  }
  partsOf.set(out, { rows, ids: null });
  return out;
}

export function groupRows(sorted: readonly Song[], groupBy: GroupBy): TableRow[] {
  if (groupBy === "none")
    return partsOf.get(sorted)?.rows ?? sorted.map((song) => ({ type: "song", song }));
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

// The song ids of the rows in the order they are drawn, group by group, headings passed over:
// the order ranges and the moving keys follow. Rows handed out here are never changed
// afterwards, so they can key the cache.
const drawnOf = new WeakMap<readonly TableRow[], string[]>();
export function drawnSongIds(rows: readonly TableRow[]): string[] {
  let ids = drawnOf.get(rows);
  if (!ids) {
    ids = [];
    for (const r of rows) if (r.type === "song") ids.push(r.song.id);
    drawnOf.set(rows, ids);
  }
  return ids;
}
