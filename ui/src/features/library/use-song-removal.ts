import {
  useCallback,
  useRef,
  useState,
  type Dispatch,
  type MutableRefObject,
  type SetStateAction,
} from "react";
import { api } from "../../bridge/api";
import { confirmAction } from "../../bridge/dialogs";
import type { Setlist, Song } from "../../bridge/types";
import { errorText } from "../../lib/error-text";
import { formatCount } from "../../lib/format";
import { stripTags } from "../../lib/markup";
import type { SongLookup } from "../../lib/song-lookup";

// A delete whose song reached the trash (or had already left the disk) but whose stores could not
// all be saved fails with one of these starts: the song is gone all the same, so the page drops it
// and tells the text.
export function reachedTheTrash(message: string): boolean {
  return (
    message.startsWith("Moved to the trash, but ") ||
    message.startsWith("Already gone from the disk, but ")
  );
}

export function deleteSongQuestion(song: Song): string {
  const name = stripTags(song.name ?? "");
  return `Move "${name || "this song"}" to the trash?`;
}

// What keeps ticked songs out of sight: the search box, the other filters, or both.
export type HiddenBy = "search" | "filters" | "search and filters";

export interface HiddenTicks {
  count: number;
  by: HiddenBy;
}

export function hiddenTicksText(hidden: HiddenTicks): string {
  return `${formatCount(hidden.count)} hidden by the current ${hidden.by}`;
}

export function bulkDeleteQuestion(count: number, hidden: HiddenTicks): string {
  const question = `Move ${formatCount(count)} ${count === 1 ? "song" : "songs"} to the trash?`;
  if (hidden.count === 0) return question;
  return `${question} ${formatCount(hidden.count)} of them ${hidden.count === 1 ? "is" : "are"} hidden by the current ${hidden.by}.`;
}

const deleteLead = "Could not delete: ";

// The toast of a single delete the back end refused: its message already says what failed.
export function deleteFailureText(message: string): string {
  return message.startsWith(deleteLead) ? message : `Could not delete song: ${message}`;
}

// Why the trash did not take a song, without what the toast says already: the back end's
// "Could not delete" lead, and the song's path or name, so that songs refused for one reason
// share one text.
export function trashFailureReason(message: string, path: string): string {
  const why = message.startsWith(deleteLead) ? message.slice(deleteLead.length) : message;
  if (/^the folder of .* also holds [\d.,\s\u00a0\u202f]+ other songs? of the library$/s.test(why))
    return "its folder holds other songs of the library";
  if (path && why.startsWith(path + " ")) return "it" + why.slice(path.length);
  const at = path ? why.lastIndexOf(path) : -1;
  const after = at < 0 ? null : /^["'\u201d\u2019]?:\s*(\S.*)$/s.exec(why.slice(at + path.length));
  return after ? after[1] : why;
}

// What a bulk delete did: how many songs moved and, when some could not, how many and why;
// `reasons` counts the songs of each reason, in the order first met. One reason is told as it
// is, several each with its count.
export function bulkDeleteResultText(
  moved: number,
  failed: number,
  reasons: ReadonlyMap<string, number>,
): string {
  const text = `Moved ${formatCount(moved)} song(s) to trash`;
  if (failed === 0) return text;
  const told = [...reasons].filter(([reason]) => reason !== "");
  const why =
    told.length === 1
      ? told[0][0]
      : told.map(([reason, n]) => `${formatCount(n)} ${reason}`).join(", ");
  return `${text}; ${formatCount(failed)} could not be moved${why ? `: ${why}` : ""}`;
}

export interface BulkDeleteProgress {
  done: number;
  total: number;
}

export function bulkDeleteProgressText(p: BulkDeleteProgress): string {
  return `Moving ${formatCount(p.done)} / ${formatCount(p.total)} to trash…`;
}

// Deletes sent at once: the back end folds the changes and store writes of the deletes in
// flight into one per store, and each answers only after its write, so the number in flight
// sets the pace (about 150 songs a second at 26k songs with 64; bench_bulk_delete).
const DELETES_IN_FLIGHT = 64;
// Songs that left go from the table together, a few times a second: each change of the song
// list re-sorts and re-filters the whole library.
const DROP_EVERY_MS = 250;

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
  hiddenTicks: () => HiddenTicks;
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
        const text = errorText(e);
        if (!reachedTheTrash(text)) {
          showToast(deleteFailureText(text));
          return;
        }
        showToast(text);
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

  const [bulkProgress, setBulkProgress] = useState<BulkDeleteProgress | null>(null);
  const bulkRef = useRef<{ cancelled: boolean } | null>(null);
  const hiddenTicksRef = useRef(deps.hiddenTicks);
  hiddenTicksRef.current = deps.hiddenTicks;

  const deleteTickedSongs = useCallback(async () => {
    if (bulkRef.current) return;
    const ids = [...checkedRef.current];
    if (ids.length === 0) return;
    const ok = await confirmAction(bulkDeleteQuestion(ids.length, hiddenTicksRef.current()), {
      title: "Delete songs",
      kind: "warning",
    });
    if (!ok || bulkRef.current) return;
    // One trash move per path: the songs of a package share theirs and leave together.
    const byPath = new Map<string, string[]>();
    for (const id of ids) {
      const song = songByIdRef.current.get(id);
      if (!song) continue;
      const group = byPath.get(song.path);
      if (group) group.push(id);
      else byPath.set(song.path, [id]);
    }
    const paths = [...byPath.keys()];
    const total = ids.filter((id) => songByIdRef.current.get(id)).length;
    const run = { cancelled: false };
    bulkRef.current = run;
    setBulkProgress({ done: 0, total });

    let movedCount = 0;
    let failedCount = 0;
    const reasons = new Map<string, number>();
    const moved = new Set<string>();
    let done = 0;
    let waiting = new Set<string>();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const flush = () => {
      timer = null;
      if (waiting.size) {
        dropSongs(waiting);
        waiting = new Set();
      }
      setBulkProgress({ done, total });
    };
    let next = 0;
    const worker = async () => {
      while (!run.cancelled && next < paths.length) {
        const path = paths[next++];
        const group = byPath.get(path)!;
        let reached = true;
        try {
          await api.deleteSong(path);
        } catch (e) {
          console.error(`Failed to delete ${path}`, e);
          const text = errorText(e);
          reached = reachedTheTrash(text);
          if (!reached) {
            const reason = trashFailureReason(text, path);
            reasons.set(reason, (reasons.get(reason) ?? 0) + group.length);
            failedCount += group.length;
          }
        }
        if (reached) {
          for (const id of group) {
            waiting.add(id);
            moved.add(id);
          }
          movedCount += group.length;
        }
        done += group.length;
        timer ??= setTimeout(flush, DROP_EVERY_MS);
      }
    };
    await Promise.all(
      Array.from({ length: Math.min(DELETES_IN_FLIGHT, paths.length) }, () => worker()),
    );
    if (timer) clearTimeout(timer);
    flush();
    bulkRef.current = null;
    setBulkProgress(null);
    // The songs that could not be moved stay ticked, and so do those a cancelled delete did
    // not reach.
    setCheckedIds((c) => new Set([...c].filter((id) => !moved.has(id))));
    reloadMd5s();
    showToast(bulkDeleteResultText(movedCount, failedCount, reasons));
  }, [checkedRef, dropSongs, setCheckedIds, reloadMd5s, showToast]);

  // The deletes already sent finish; no more are sent.
  const cancelBulkDelete = useCallback(() => {
    if (bulkRef.current) bulkRef.current.cancelled = true;
  }, []);

  return { deleteOneSong, confirmDeleteSong, deleteTickedSongs, bulkProgress, cancelBulkDelete };
}
