import { useCallback, useRef, type Dispatch, type SetStateAction } from "react";
import { api } from "../../bridge/api";
import type { CatalogEntry, Song } from "../../bridge/types";
import type { DownloadOutcome, DownloadRequest } from "../../lib/downloads";
import { formatCount } from "../../lib/format";

export interface PackActionDeps {
  enqueue: (req: DownloadRequest) => void;
  // Where downloads go now (downloadDestination); null with no library folder.
  destination: string | null;
  setSongs: Dispatch<SetStateAction<Song[]>>;
  showToast: (message: string) => void;
}

export function packAddedText(added: number, pack: string): string {
  return `Added ${formatCount(added)} song(s) from "${pack}"`;
}

// Downloading a pack through the queue, or opening its link in the browser.
export function usePackActions(deps: PackActionDeps) {
  const ref = useRef(deps);
  ref.current = deps;

  const downloadPack = useCallback((entry: CatalogEntry) => {
    const { destination, enqueue } = ref.current;
    if (!destination) return;
    enqueue({
      source: "catalog",
      key: entry.name,
      label: entry.name,
      run: async () => {
        const r = await api.downloadSetlistPack(entry.name, entry.url, destination);
        if (r.openInBrowser) {
          await api.openUrl(r.openInBrowser).catch(() => {});
          ref.current.showToast(r.note || `Opened "${entry.name}" in your browser`);
          return { openedInBrowser: true, note: r.note } satisfies DownloadOutcome;
        }
        // A pack that installed nothing is a failure the user can retry, not a finished one.
        if (r.songsAdded <= 0) throw new Error(r.note || "No songs were found in this pack.");
        ref.current.setSongs(await api.getCachedSongs());
        ref.current.showToast(r.note || packAddedText(r.songsAdded, entry.name));
        return { note: r.note } satisfies DownloadOutcome;
      },
    });
  }, []);

  const openPack = useCallback((entry: CatalogEntry) => {
    api
      .openUrl(entry.url)
      .catch((e: unknown) => console.error("Failed to open the pack's link", e));
  }, []);

  return { downloadPack, openPack };
}
