// What the views and the download queue share about a download.

export type DownloadSource = "chorus" | "rhythmverse" | "catalog";
export type DownloadStatus = "queued" | "active" | "done" | "error";

export interface DownloadRequest {
  source: DownloadSource;
  key: string;
  label: string;
  run: () => Promise<unknown>;
}

// What a run may resolve with: a note worth keeping after its toast has gone, or the word
// that the link was only handed to the browser, which is no finished download.
export interface DownloadOutcome {
  note?: string | null;
  openedInBrowser?: boolean;
}

// What a view needs to draw one entry.
export interface DownloadState {
  status: DownloadStatus;
  received: number;
  total: number;
  error?: string;
  extracting?: boolean;
  note?: string;
  openedInBrowser?: boolean;
}

// Each view's entries by key.
export type DownloadStates = Record<DownloadSource, ReadonlyMap<string, DownloadState>>;

// Round percentage of a download, or null while its size is unknown.
export function downloadPercent(d: Pick<DownloadState, "received" | "total">): number | null {
  return d.total > 0 ? Math.round((d.received / d.total) * 100) : null;
}
