// Sorting of the song list: stable sorts by any column, the order a list keeps when songs only
// leave it, and the next sort a column header asks for. Each sorted list remembers its origin.
import type { Song } from "../../bridge/types";
import { localeCompare } from "../../lib/format";
import { stripTags } from "../../lib/markup";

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

// Library positions of the songs of a sorted list, recorded by its sort, so the search index
// finds each song's texts without a look-up by id.
interface SortOrigin {
  from: readonly Song[];
  order: Int32Array;
}
const sortOrder = new WeakMap<readonly Song[], SortOrigin>();

// Where a list sorted here came from: the list it was sorted from and each song's position there.
export function sortedFrom(list: readonly Song[]): SortOrigin | undefined {
  return sortOrder.get(list);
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

export function nextSort(
  key: SortKey,
  current: SortKey,
  dir: SortDir,
): { sortKey: SortKey; sortDir: SortDir } {
  if (key === current) return { sortKey: key, sortDir: dir === "asc" ? "desc" : "asc" };
  return { sortKey: key, sortDir: "asc" };
}
