import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  onCatalogProgress,
  onChorusProgress,
  onRvProgress,
  type Unsubscribe,
} from "../../bridge/events";
import type { DownloadOutcome, DownloadRequest, DownloadStates } from "../../lib/downloads";
import { errorText } from "../../lib/error-text";
import {
  applyProgress,
  clearFinished as clearFinishedIn,
  downloadStateBySource,
  enqueueItem,
  promote,
  settle,
  type DownloadItem,
  type ProgressUpdate,
} from "./download-queue";

export const progressBatchMs = 50;

// One line of the live region: what one run's end was, keyed by that run.
export interface Announcement {
  id: number;
  text: string;
}

// Lines kept in the live region; only added lines are read out, older ones just wait to go.
const announcementsKept = 10;

// What a screen reader hears when a download ends.
export function announce(label: string, error: string | null, resolved?: unknown): string {
  if (error !== null) return `Download failed: ${label}. ${error}`;
  const opened =
    typeof resolved === "object" &&
    resolved !== null &&
    (resolved as DownloadOutcome).openedInBrowser;
  return opened ? `Opened in browser: ${label}` : `Download finished: ${label}`;
}

// The page's one download queue: at most three runs at once, in queue order, fed by the
// three progress events. Every change goes through a state updater, so changes that
// arrive together are all kept.
export function useDownloadQueue() {
  const [downloads, setDownloads] = useState<DownloadItem[]>([]);
  // How the last downloads ended, one line per run, for the page's polite live region. Each
  // line is added once when its run settles, so a screen reader says it once.
  const [announcements, setAnnouncements] = useState<Announcement[]>([]);
  // Runs already started, by entry seq; a settled run is never started again.
  const started = useRef(new Set<number>());

  const enqueue = useCallback((req: DownloadRequest) => {
    setDownloads((list) => {
      const next = enqueueItem(list, req);
      return next === list ? list : promote(next);
    });
  }, []);

  const clearFinished = useCallback(() => setDownloads(clearFinishedIn), []);

  useEffect(() => {
    for (const item of downloads) {
      if (item.status !== "active" || started.current.has(item.seq)) continue;
      started.current.add(item.seq);
      const finish = (error: string | null, resolved?: unknown) => {
        setDownloads((list) => promote(settle(list, item.id, item.seq, error, resolved)));
        const text = announce(item.label || item.key, error, resolved);
        setAnnouncements((lines) => [...lines, { id: item.seq, text }].slice(-announcementsKept));
      };
      let running: Promise<unknown>;
      try {
        running = Promise.resolve(item.run());
      } catch (e) {
        running = Promise.reject(e);
      }
      running.then(
        (resolved) => finish(null, resolved),
        (e: unknown) => finish(errorText(e)),
      );
    }
  }, [downloads]);

  // Progress arrives hundreds of times a second while downloads stream; it is applied in
  // batches, at most one render per `progressBatchMs`, so typing never waits behind it.
  useEffect(() => {
    const offs: Unsubscribe[] = [];
    let gone = false;
    let pending: ProgressUpdate[] = [];
    let timer: number | null = null;
    const flush = () => {
      timer = null;
      const batch = pending;
      pending = [];
      setDownloads((l) => batch.reduce(applyProgress, l));
    };
    const push = (u: ProgressUpdate) => {
      pending.push(u);
      if (timer === null) timer = window.setTimeout(flush, progressBatchMs);
    };
    const keep = (p: Promise<Unsubscribe>) =>
      p.then(
        (off) => (gone ? off() : offs.push(off)),
        (e: unknown) => console.error("Failed to listen for download progress", e),
      );
    keep(
      onChorusProgress((p) =>
        push({ source: "chorus", key: p.md5, received: p.received, total: p.total }),
      ),
    );
    keep(
      onRvProgress((p) =>
        push({
          source: "rhythmverse",
          key: p.fileId,
          received: p.received,
          total: p.total,
          extracting: p.extracting,
        }),
      ),
    );
    keep(
      onCatalogProgress((p) =>
        push({
          source: "catalog",
          key: p.key,
          received: p.received,
          total: p.total,
          extracting: p.extracting,
        }),
      ),
    );
    return () => {
      gone = true;
      if (timer !== null) window.clearTimeout(timer);
      offs.forEach((off) => off());
    };
  }, []);

  // Each view's entries by key, rebuilt only when the list changes.
  const states = useMemo(
    (): DownloadStates => ({
      chorus: downloadStateBySource(downloads, "chorus"),
      rhythmverse: downloadStateBySource(downloads, "rhythmverse"),
      catalog: downloadStateBySource(downloads, "catalog"),
    }),
    [downloads],
  );

  return { downloads, states, enqueue, clearFinished, announcements };
}
