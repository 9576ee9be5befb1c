import type { Setlist, Song } from "../../bridge/types";
import { formatCount } from "../../lib/format";
import { evaluateRules, normalizeRules, type DynamicRules } from "../../lib/rules";

// Pure list edits: each takes the list as last drawn and gives the whole new list,
// which the caller then saves in one piece.

export function appendSetlist(list: Setlist[], setlist: Setlist): Setlist[] {
  return [...list, setlist];
}

export function replaceSetlist(list: Setlist[], setlist: Setlist): Setlist[] {
  return list.map((s) => (s.id === setlist.id ? setlist : s));
}

export function removeSetlist(list: Setlist[], id: string): Setlist[] {
  return list.filter((s) => s.id !== id);
}

// Null when nothing would change, so the caller can skip the save.
export function renamedList(list: Setlist[], id: string, text: string): Setlist[] | null {
  const name = text.trim();
  const target = list.find((s) => s.id === id);
  if (!target || name === "" || name === target.name) return null;
  return replaceSetlist(list, { ...target, name });
}

export function withSongsAppended(setlist: Setlist, ids: Iterable<string>): Setlist {
  const held = new Set(setlist.songIds);
  const songIds = [...setlist.songIds];
  for (const id of ids) {
    if (!held.has(id)) {
      held.add(id);
      songIds.push(id);
    }
  }
  return { ...setlist, songIds };
}

export function refreshedSetlist(setlist: Setlist, songs: readonly Song[]): Setlist | null {
  if (setlist.rules === undefined || setlist.rules === null) return null;
  return { ...setlist, songIds: evaluateRules(songs, normalizeRules(setlist.rules)) };
}

// Swap with the neighbour; at either end the setlist comes back unchanged (same object).
export function movedEntry(setlist: Setlist, index: number, delta: -1 | 1): Setlist {
  const to = index + delta;
  if (index < 0 || index >= setlist.songIds.length || to < 0 || to >= setlist.songIds.length) {
    return setlist;
  }
  const songIds = [...setlist.songIds];
  [songIds[index], songIds[to]] = [songIds[to], songIds[index]];
  return { ...setlist, songIds };
}

export function withoutSong(setlist: Setlist, songId: string): Setlist {
  return { ...setlist, songIds: setlist.songIds.filter((id) => id !== songId) };
}

export function newSetlist(name: string, songIds: string[] = [], rules?: DynamicRules): Setlist {
  const setlist: Setlist = { id: crypto.randomUUID(), name, songIds };
  if (rules) setlist.rules = rules;
  return setlist;
}

// The export leaves out the entries whose song is no longer in the library; the toast says how
// many, so the file's shortfall is not a surprise later.
export function exportedMessage(setlist: Setlist, inLibrary: (id: string) => boolean): string {
  const total = setlist.songIds.length;
  const missing = setlist.songIds.filter((id) => !inLibrary(id)).length;
  if (missing === 0) return `Exported "${setlist.name}"`;
  const are = missing === 1 ? "is" : "are";
  return (
    `Exported "${setlist.name}": ${formatCount(total - missing)} of ${formatCount(total)} songs; ` +
    `${formatCount(missing)} ${are} no longer in your library`
  );
}

// The toasts and counts of the setlist flows, their numbers grouped as everywhere on the page.
export function addedToSetlistText(added: number, name: string | null): string {
  return `Added ${formatCount(added)} song(s) to "${name ?? "setlist"}"`;
}

export function refreshedText(setlist: Setlist): string {
  return `Refreshed "${setlist.name}" (${formatCount(setlist.songIds.length)} songs)`;
}

export function matchCountText(count: number): string {
  return `${formatCount(count)} songs match`;
}

export function importCountText(done: number, total: number): string {
  return `${formatCount(done)} of ${formatCount(total)} songs`;
}

export function importedText(name: string, missing: number): string {
  return missing > 0
    ? `Imported "${name}" (${formatCount(missing)} song(s) could not be added)`
    : `Imported "${name}"`;
}
