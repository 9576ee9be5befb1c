import type { Song } from "../bridge/types";

// Songs a command answers (a download, an import) replace the page's copies with the same id
// and join the end of the list, so the page never reloads the whole library for a few songs.
export function replaceSongsIn(list: Song[], added: readonly Song[]): Song[] {
  const ids = new Set(added.map((s) => s.id));
  return [...list.filter((s) => !ids.has(s.id)), ...added];
}

export function upsertSongIn(list: Song[], song: Song): Song[] {
  return replaceSongsIn(list, [song]);
}
