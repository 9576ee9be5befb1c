// The tick rules of the song table: a click or a shift-click range, the header box, and the
// ticks that stay once songs leave the library.
import type { Song } from "../../bridge/types";
import type { SongLookup } from "../../lib/song-lookup";

// Tick sets keep insertion order, which is the order the ids were ticked. A range runs over
// `shownIds`, the visible ids in the order the table draws them.
export function toggleCheck(
  checked: ReadonlySet<string>,
  anchor: string | null,
  id: string,
  shift: boolean,
  shownIds: readonly string[],
): { checked: Set<string>; anchor: string } {
  const next = new Set(checked);
  const from = anchor === null ? -1 : shownIds.indexOf(anchor);
  const to = shownIds.indexOf(id);
  if (shift && from >= 0 && to >= 0) {
    const [lo, hi] = from <= to ? [from, to] : [to, from];
    for (let i = lo; i <= hi; i++) next.add(shownIds[i]);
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
