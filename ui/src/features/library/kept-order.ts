import type { Song } from "../../bridge/types";
import { keptSorted, sortSongs, type SortDir, type SortKey } from "./song-sort";

let last: { songs: readonly Song[]; key: SortKey; dir: SortDir; sorted: Song[] } | null = null;

// `sortSongs`, except that a list which only lost songs since the last call keeps the last
// order without what left (`keptSorted`): a bulk delete shrinking a big library every few
// hundred milliseconds compares nothing. The same list asked again gets the same answer.
export function sortKeepingOrder(songs: readonly Song[], key: SortKey, dir: SortDir): Song[] {
  const same = last && last.key === key && last.dir === dir ? last : null;
  if (same?.songs === songs) return same.sorted;
  const sorted = (same && keptSorted(same.sorted, same.songs, songs)) ?? sortSongs(songs, key, dir);
  last = { songs, key, dir, sorted };
  return sorted;
}
