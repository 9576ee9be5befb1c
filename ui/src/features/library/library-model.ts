// Pure derivations of the library view: search index, filter options, the visible
// songs, table rows and the tick rules. Kept free of React so they are cheap to test.
import type { Song } from "../../bridge/types";
import {
  capitalCount,
  decadeOf,
  localeCompare,
  normalizeSearchText,
  plainCompare,
} from "../../lib/format";
import { canonicalGenre } from "../../lib/genres";
import { canonicalInstrument, instrumentTable, songInstruments } from "../../lib/instruments";
import { stripTags } from "../../lib/markup";
import type { SongLookup } from "../../lib/song-lookup";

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

// Library positions of the songs of a sorted list, recorded by its sort, so the search index
// finds each song's texts without a look-up by id.
const sortOrder = new WeakMap<readonly Song[], { from: readonly Song[]; order: Int32Array }>();

// Kept per song record: a list that only lost songs (a delete) indexes the rest again without
// normalising their texts again. Records are never changed in place; a changed song is a new one.
const textOf = new WeakMap<Song, string>();
const instrumentsOf = new WeakMap<Song, Set<string>>();

function searchText(s: Song): string {
  let text = textOf.get(s);
  if (text === undefined) {
    text = normalizeSearchText(
      stripTags([s.name, s.artist, s.album, s.charter, s.genre].join(" ")),
    );
    textOf.set(s, text);
  }
  return text;
}

function instrumentSet(s: Song): Set<string> {
  let set = instrumentsOf.get(s);
  if (!set) instrumentsOf.set(s, (set = songInstruments(s.difficulties)));
  return set;
}

// Search texts and instrument sets of one song list. The table's first paint needs none of
// them, so they are built on first use (or by `warm` once the rows are up) and then kept for
// as long as the list lives. The texts are built in the order of the first sorted list the
// index serves, the one filtered on every keystroke, so that its scan reads memory in order.
export class SearchIndex {
  private order: Int32Array | null = null;
  private orderList: readonly Song[] | null = null;
  // Search texts in that order, and where each library position's text is in it.
  private hays: string[] = [];
  private slotOf: Int32Array | null = null;
  private insts: Set<string>[] = [];
  private byId: Map<string, number> | null = null;
  private aligned = new WeakMap<readonly Song[], AlignedEntries>();

  constructor(readonly songs: readonly Song[]) {}

  // Library positions of the songs of `list`, when it is these songs or sorted from them.
  private positions(list: readonly Song[]): Int32Array | null {
    if (list === this.songs) return Int32Array.from(list.keys());
    const sorted = sortOrder.get(list);
    return sorted && sorted.from === this.songs ? sorted.order : null;
  }

  // Builds the search texts of up to `count` more songs (all that are left by default), in
  // the order of `list` when it is sorted from these songs; true when all are built. Small
  // steps keep the page responsive while it warms up.
  warm(count = Infinity, list: readonly Song[] = this.songs): boolean {
    if (!this.order) {
      this.order = this.positions(list) ?? Int32Array.from(this.songs.keys());
      this.orderList = list;
    }
    const { order, hays, songs } = this;
    const end = Math.min(songs.length, hays.length + count);
    for (let j = hays.length; j < end; j++) hays.push(searchText(songs[order[j]]));
    return end === songs.length;
  }

  private slots(): Int32Array {
    if (!this.slotOf) {
      this.warm();
      const order = this.order!;
      const slotOf = new Int32Array(order.length);
      for (let j = 0; j < order.length; j++) slotOf[order[j]] = j;
      this.slotOf = slotOf;
    }
    return this.slotOf;
  }

  // Builds the instrument sets of up to `count` more songs, in library order; true when all are built.
  warmInstruments(count = Infinity): boolean {
    const { insts, songs } = this;
    const end = Math.min(songs.length, insts.length + count);
    for (let i = insts.length; i < end; i++) insts.push(instrumentSet(songs[i]));
    return end === songs.length;
  }

  alignedTo(list: readonly Song[]): AlignedEntries {
    let out = this.aligned.get(list);
    if (out) return out;
    this.warm(Infinity, list);
    let at = this.positions(list);
    if (!at) {
      // A list from elsewhere: its songs are found by id, and a song the index was not
      // built from has neither texts nor instruments.
      if (!this.byId) {
        this.byId = new Map();
        this.songs.forEach((s, i) => this.byId!.set(s.id, i));
      }
      const byId = this.byId;
      at = Int32Array.from(list, (s) => byId.get(s.id) ?? -1);
    }
    let hays: string[];
    if (list === this.orderList) hays = this.hays;
    else {
      const slotOf = this.slots();
      const texts = Array.from(at, (i) => (i < 0 ? "" : this.hays[slotOf[i]]));
      // Cut from one joined text, the copies lie in memory in list order; a keystroke's scan
      // then reads them in order instead of jumping across the heap (several times faster).
      // Normalised search texts hold no line break; should one ever, the plain texts serve.
      hays = texts.join("\n").split("\n");
      if (hays.length !== texts.length) hays = texts;
    }
    const positions = at;
    let insts: (Set<string> | undefined)[] | null = null;
    out = {
      hays,
      insts: () => {
        if (!insts) {
          this.warmInstruments();
          const sets = this.insts;
          insts = Array.from(positions, (i) => (i < 0 ? undefined : sets[i]));
        }
        return insts;
      },
    };
    this.aligned.set(list, out);
    return out;
  }
}

export interface AlignedEntries {
  // The search text of each song of the list, in its order.
  hays: string[];
  // The instrument set of each song of the list; none for a song the index does not hold.
  insts: () => (Set<string> | undefined)[];
}

export function buildSearchIndex(songs: readonly Song[]): SearchIndex {
  return new SearchIndex(songs);
}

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

function distinctValues(songs: readonly Song[]): DistinctValues {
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

// Works on the distinct difficulty keys, not on every song's instrument set.
export function availableInstruments(index: SearchIndex): string[] {
  const seen = new Set<string>();
  for (const k of distinctValues(index.songs).difficulties) {
    const c = canonicalInstrument(k);
    if (c) seen.add(c);
  }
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

export function searchWords(search: string): string[] {
  return normalizeSearchText(search)
    .split(" ")
    .filter((w) => w !== "");
}

export function sortSongs(list: readonly Song[], key: SortKey, dir: SortDir): Song[] {
  const f = dir === "asc" ? 1 : -1;
  const n = list.length;
  if (key === "songLengthMs" || key === "sizeBytes") {
    const value = Float64Array.from(list, (s) => s[key] ?? 0);
    // Array sort is stable: equal values keep library order.
    const order = Int32Array.from(
      Array.from(list.keys()).sort((a, b) => f * (value[a] - value[b])),
    );
    return sortedBy(list, order);
  }
  // Collate each distinct text once, then place the songs by rank: songs repeat artists,
  // genres and years, and counting needs no comparison at all.
  const slot = new Int32Array(n);
  const slotOf = new Map<string, number>();
  const distinct: string[] = [];
  for (let i = 0; i < n; i++) {
    const t = stripTags(String(list[i][key] ?? ""));
    let k = slotOf.get(t);
    if (k === undefined) {
      k = distinct.length;
      slotOf.set(t, k);
      distinct.push(t);
    }
    slot[i] = k;
  }
  const byText = Array.from(distinct.keys()).sort((a, b) =>
    localeCompare(distinct[a], distinct[b]),
  );
  // Texts that compare equal share a rank, so their songs keep library order.
  const m = byText.length;
  const rankOf = new Int32Array(m);
  let rank = 0;
  for (let j = 0; j < m; j++) {
    if (j > 0 && localeCompare(distinct[byText[j - 1]], distinct[byText[j]]) !== 0) rank++;
    rankOf[byText[j]] = f === 1 ? rank : m - 1 - rank;
  }
  // A stable counting sort on the ranks.
  const start = new Int32Array(m + 1);
  for (let i = 0; i < n; i++) start[rankOf[slot[i]] + 1]++;
  for (let r = 0; r < m; r++) start[r + 1] += start[r];
  const order = new Int32Array(n);
  for (let i = 0; i < n; i++) order[start[rankOf[slot[i]]]++] = i;
  return sortedBy(list, order);
}

// `sorted` (sorted from `from`) without the songs that `songs` no longer holds, when `songs`
// is `from` with some songs taken out and the rest in their order, as a delete leaves it; else
// null. The sort is stable, so this is the order a new sort would give, found without a
// single comparison.
export function keptSorted(
  sorted: readonly Song[],
  from: readonly Song[],
  songs: readonly Song[],
): Song[] | null {
  const was = sortOrder.get(sorted);
  if (!was || was.from !== from || songs.length >= from.length) return null;
  // Where each song of `from` is in `songs`; -1 for the songs that left.
  const now = new Int32Array(from.length).fill(-1);
  let j = 0;
  for (let i = 0; i < songs.length; i++) {
    while (j < from.length && from[j] !== songs[i]) j++;
    if (j === from.length) return null;
    now[j++] = i;
  }
  const order = new Int32Array(songs.length);
  let k = 0;
  for (const p of was.order) if (now[p] >= 0) order[k++] = now[p];
  return sortedBy(songs, order);
}

// The songs of `list` at the positions of `order`; the list remembers where they came from.
function sortedBy(list: readonly Song[], order: Int32Array): Song[] {
  const out = new Array<Song>(order.length);
  for (let j = 0; j < order.length; j++) out[j] = list[order[j]];
  sortOrder.set(out, { from: list, order });
  return out;
}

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

export function nextSort(
  key: SortKey,
  current: SortKey,
  dir: SortDir,
): { sortKey: SortKey; sortDir: SortDir } {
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

export function toggleAll(
  checked: ReadonlySet<string>,
  visibleIds: readonly string[],
): Set<string> {
  const next = new Set(checked);
  if (allChecked(checked, visibleIds)) for (const id of visibleIds) next.delete(id);
  else for (const id of visibleIds) next.add(id);
  return next;
}

export function allChecked(checked: ReadonlySet<string>, visibleIds: readonly string[]): boolean {
  return visibleIds.length > 0 && visibleIds.every((id) => checked.has(id));
}

// The songs are looked up in the page's map when there is one, which is built once per list.
export function pruneChecked(
  checked: ReadonlySet<string>,
  songs: readonly Song[] | SongLookup,
): Set<string> {
  let has: (id: string) => boolean;
  if ("get" in songs) has = (id) => songs.get(id) !== undefined;
  else {
    const ids = new Set(songs.map((s) => s.id));
    has = (id) => ids.has(id);
  }
  const next = new Set<string>();
  for (const id of checked) if (has(id)) next.add(id);
  return next;
}
