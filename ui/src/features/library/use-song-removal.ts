import {
  useCallback,
  useRef,
  type Dispatch,
  type MutableRefObject,
  type SetStateAction,
} from "react";
import { api } from "../../bridge/api";
import { confirmAction } from "../../bridge/dialogs";
import type { Setlist, Song } from "../../bridge/types";
import { errorText } from "../../lib/error-text";
import { stripTags } from "../../lib/markup";
import type { SongLookup } from "../../lib/song-lookup";

export function deleteSongQuestion(song: Song): string {
  const name = stripTags(song.name ?? "");
  return `Move "${name || "this song"}" to the trash?`;
}

function withoutIds(setlists: Setlist[], ids: ReadonlySet<string>): Setlist[] {
  let changed = false;
  const next = setlists.map((s) => {
    if (!s.songIds.some((id) => ids.has(id))) return s;
    changed = true;
    return { ...s, songIds: s.songIds.filter((id) => !ids.has(id)) };
  });
  return changed ? next : setlists;
}

export interface SongRemovalDeps {
  setSongs: Dispatch<SetStateAction<Song[]>>;
  setSetlists: Dispatch<SetStateAction<Setlist[]>>;
  setSelectedId: Dispatch<SetStateAction<string | null>>;
  songById: SongLookup;
  checkedRef: MutableRefObject<Set<string>>;
  setCheckedIds: Dispatch<SetStateAction<Set<string>>>;
  reloadMd5s: () => void;
  showToast: (message: string) => void;
}

// Moving songs to the trash, one or all ticked. Setlists in the page follow at once;
// the back end tidies its own stored copy.
export function useSongRemoval(deps: SongRemovalDeps) {
  const { setSongs, setSetlists, setSelectedId, checkedRef, setCheckedIds, reloadMd5s, showToast } =
    deps;
  const songByIdRef = useRef(deps.songById);
  songByIdRef.current = deps.songById;

  const dropSongs = useCallback(
    (ids: ReadonlySet<string>) => {
      setSongs((list) => list.filter((s) => !ids.has(s.id)));
      setSetlists((list) => withoutIds(list, ids));
      setSelectedId((sel) => (sel && ids.has(sel) ? null : sel));
    },
    [setSongs, setSetlists, setSelectedId],
  );

  const deleteOneSong = useCallback(
    async (song: Song) => {
      try {
        await api.deleteSong(song.path);
      } catch (e) {
        console.error("Failed to delete song", e);
        showToast(`Could not delete song: ${errorText(e)}`);
        return;
      }
      dropSongs(new Set([song.id]));
      reloadMd5s();
    },
    [dropSongs, reloadMd5s, showToast],
  );

  const confirmDeleteSong = useCallback(
    async (song: Song) => {
      if (await confirmAction(deleteSongQuestion(song), { title: "Delete song", kind: "warning" }))
        await deleteOneSong(song);
    },
    [deleteOneSong],
  );

  const deleteTickedSongs = useCallback(async () => {
    const ids = [...checkedRef.current];
    if (ids.length === 0) return;
    const ok = await confirmAction(`Move ${ids.length} song(s) to the trash?`, {
      title: "Delete songs",
      kind: "warning",
    });
    if (!ok) return;
    const moved = new Set<string>();
    for (const id of ids) {
      const song = songByIdRef.current.get(id);
      if (!song) continue;
      try {
        await api.deleteSong(song.path);
        moved.add(id);
      } catch (e) {
        console.error(`Failed to delete ${song.path}`, e);
      }
    }
    dropSongs(moved);
    setCheckedIds(new Set());
    reloadMd5s();
    showToast(`Moved ${moved.size} song(s) to trash`);
  }, [checkedRef, dropSongs, setCheckedIds, reloadMd5s, showToast]);

  return { deleteOneSong, confirmDeleteSong, deleteTickedSongs };
}
