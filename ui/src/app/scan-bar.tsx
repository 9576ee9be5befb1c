import type { ScanProgress } from "../bridge/types";
import {
  bulkDeleteProgressText,
  type BulkDeleteProgress,
} from "../features/library/use-song-removal";

export function ScanBar({ progress }: { progress: ScanProgress }) {
  const { done, total, current } = progress;
  const pct = total > 0 ? Math.round((done / total) * 100) : 30;
  return (
    <div className="scan-bar" role="status">
      <div className="scan-label">
        Scanning... {done}/{total > 0 ? total : "?"}
        {current ? <span className="dim"> {current}</span> : null}
      </div>
      <div className="scan-track">
        <div className="scan-fill" style={{ width: `${pct}%` }} />
      </div>
    </div>
  );
}

// A bulk delete under way; Cancel sends no more deletes.
export function DeleteBar(p: { progress: BulkDeleteProgress; onCancel: () => void }) {
  const { done, total } = p.progress;
  const pct = total > 0 ? Math.round((done / total) * 100) : 0;
  return (
    <div className="scan-bar delete-bar">
      <div className="delete-line">
        <span className="scan-label" role="status">
          {bulkDeleteProgressText(p.progress)}
        </span>
        <button type="button" className="small" onClick={p.onCancel}>
          Cancel
        </button>
      </div>
      <div className="scan-track">
        <div className="scan-fill" style={{ width: `${pct}%` }} />
      </div>
    </div>
  );
}
