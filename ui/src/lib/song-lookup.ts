import type { Song } from "../bridge/types";

// Songs by id. Few places look songs up (the selection, deletes, a setlist's page), and the
// library's first paint none of them, so the map is built on the first look-up.
export interface SongLookup {
  get(id: string): Song | undefined;
}

export function songLookup(songs: readonly Song[]): SongLookup {
  let byId: Map<string, Song> | null = null;
  const build = () => {
    const map = new Map<string, Song>();
    for (const s of songs) map.set(s.id, s);
    return map;
  };
  return { get: (id) => (byId ??= build()).get(id) };
}
