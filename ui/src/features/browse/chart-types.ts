// What the chart browsers need of the download queue, written structurally so this
// feature depends on the queue's shape rather than its module.

export type ChartDlStatus = "queued" | "active" | "done" | "error";

// One queue entry as a view sees it.
export interface ChartDlState {
  status: ChartDlStatus;
  received: number;
  total: number;
  error?: string | null;
  extracting?: boolean;
}

// The queue's states of one source, keyed by MD5 (Chorus Encore) or file id (RhythmVerse).
export type DlStateLookup = ReadonlyMap<string, ChartDlState>;

// What `enqueue` takes.
export interface EnqueueRequest {
  source: "chorus" | "rhythmverse";
  key: string;
  label: string;
  run: () => Promise<unknown>;
}
