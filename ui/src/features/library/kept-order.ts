import type { Song } from "../../bridge/types";
import { keptSorted, sortSongs, type SortDir, type SortKey } from "./library-model";

let last: { songs: readonly Song[]; key: SortKey; dir: SortDir; sorted: Song[] } | null = null;

// `sortSongs`, except that a list which only lost songs since the last call keeps the last
// order without what left (`keptSorted`): a bulk delete shrinking a big library every few
// hundred milliseconds compares nothing.
export function sortKeepingOrder(songs: readonly Song[], key: SortKey, dir: SortDir): Song[] {
  const kept =
    last && last.key === key && last.dir === dir
      ? keptSorted(last.sorted, last.songs, songs)
      : null;
  const sorted = kept ?? sortSongs(songs, key, dir);
  last = { songs, key, dir, sorted };
  return sorted;
}
