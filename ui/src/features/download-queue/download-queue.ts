// The download queue's rules as pure list operations; use-download-queue.ts applies them.
import type {
  DownloadOutcome,
  DownloadRequest,
  DownloadSource,
  DownloadState,
  DownloadStatus,
} from "../../lib/downloads";

// A queue entry: what the views are shown of it (its note and browser flag come from a run that
// resolved with a `DownloadOutcome`), plus what the queue needs to run it.
export interface DownloadItem extends DownloadState {
  id: string;
  source: DownloadSource;
  key: string;
  label: string;
  run: () => Promise<unknown>;
  // Names this entry's run; a re-queued entry gets a new one and is run again.
  seq: number;
}

function outcomeOf(value: unknown): DownloadOutcome {
  return typeof value === "object" && value !== null ? (value as DownloadOutcome) : {};
}

export const maxConcurrentDownloads = 3;

export const downloadId = (source: string, key: string) => `${source}:${key}`;

// The stored folder when it is still a library folder, else the first one.
export function downloadDestination(
  stored: string,
  libraryPaths: readonly string[],
): string | null {
  if (stored && libraryPaths.includes(stored)) return stored;
  return libraryPaths.length ? libraryPaths[0] : null;
}

let nextSeq = 1;

const busy = (s: DownloadStatus) => s === "queued" || s === "active";

// Adds a fresh queued entry; a finished or failed one with the same id is replaced in its
// place, and a request for one still queued or running is dropped (the same list back).
export function enqueueItem(list: DownloadItem[], req: DownloadRequest): DownloadItem[] {
  const id = downloadId(req.source, req.key);
  const at = list.findIndex((d) => d.id === id);
  if (at >= 0 && busy(list[at].status)) return list;
  const fresh: DownloadItem = {
    id,
    ...req,
    status: "queued",
    received: 0,
    total: 0,
    seq: nextSeq++,
  };
  if (at < 0) return [...list, fresh];
  const next = list.slice();
  next[at] = fresh;
  return next;
}

// Fills the free run slots with the first queued entries, in list order.
export function promote(list: DownloadItem[]): DownloadItem[] {
  let free = maxConcurrentDownloads - list.filter((d) => d.status === "active").length;
  if (free <= 0 || !list.some((d) => d.status === "queued")) return list;
  return list.map((d) => {
    if (free > 0 && d.status === "queued") {
      free--;
      return { ...d, status: "active" };
    }
    return d;
  });
}

// A settled run: done, or failed with its message. Only the entry of that run changes.
// `resolved` is what a successful run gave; a `DownloadOutcome` is kept on the entry.
export function settle(
  list: DownloadItem[],
  id: string,
  seq: number,
  error: string | null,
  resolved?: unknown,
): DownloadItem[] {
  if (!list.some((d) => d.id === id && d.seq === seq)) return list;
  return list.map((d) => {
    if (d.id !== id || d.seq !== seq) return d;
    if (error !== null) return { ...d, status: "error", error };
    const { note, openedInBrowser } = outcomeOf(resolved);
    const done: DownloadItem = { ...d, status: "done", error: undefined };
    if (note) done.note = note;
    if (openedInBrowser) done.openedInBrowser = true;
    return done;
  });
}

export interface ProgressUpdate {
  source: DownloadSource;
  key: string;
  received: number;
  total: number;
  extracting?: boolean;
}

// A progress event, whatever the entry's status; unpacking only ever switches `extracting` on.
export function applyProgress(list: DownloadItem[], p: ProgressUpdate): DownloadItem[] {
  if (!list.some((d) => d.source === p.source && d.key === p.key)) return list;
  return list.map((d) => {
    if (d.source !== p.source || d.key !== p.key) return d;
    if (p.extracting) return d.extracting ? d : { ...d, extracting: true };
    return { ...d, received: p.received, total: p.total };
  });
}

export function clearFinished(list: DownloadItem[]): DownloadItem[] {
  const kept = list.filter((d) => busy(d.status));
  return kept.length === list.length ? list : kept;
}

export function downloadStateBySource(
  list: readonly DownloadItem[],
  source: DownloadSource,
): Map<string, DownloadState> {
  const map = new Map<string, DownloadState>();
  for (const d of list) {
    if (d.source !== source) continue;
    map.set(d.key, {
      status: d.status,
      received: d.received,
      total: d.total,
      error: d.error,
      extracting: d.extracting,
      note: d.note,
      openedInBrowser: d.openedInBrowser,
    });
  }
  return map;
}
