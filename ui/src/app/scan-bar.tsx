import type { ScanProgress } from "../bridge/types";
import { formatCount } from "../lib/format";
import { DeleteProgressLine } from "../features/library/bulk-bar";
import type { BulkDeleteProgress } from "../features/library/use-song-removal";

// "4,288/23,405", or "0/?" while the total is not known yet.
export function scanCountText({ done, total }: ScanProgress): string {
  return `${formatCount(done)}/${total > 0 ? formatCount(total) : "?"}`;
}

export function ScanBar({ progress }: { progress: ScanProgress }) {
  const { done, total, current } = progress;
  const pct = total > 0 ? Math.round((done / total) * 100) : 30;
  return (
    <div className="scan-bar" role="status">
      <div className="scan-label">
        Scanning... {scanCountText(progress)}
        {current ? <span className="dim"> {current}</span> : null}
      </div>
      <div className="scan-track">
        <div className="scan-fill" style={{ width: `${pct}%` }} />
      </div>
    </div>
  );
}

// A bulk delete under way, over the other views (the library shows it in its bulk bar);
// Cancel sends no more deletes.
export function DeleteBar(p: { progress: BulkDeleteProgress; onCancel: () => void }) {
  const { done, total } = p.progress;
  const pct = total > 0 ? Math.round((done / total) * 100) : 0;
  return (
    <div className="scan-bar delete-bar">
      <DeleteProgressLine {...p} />
      <div className="scan-track">
        <div className="scan-fill" style={{ width: `${pct}%` }} />
      </div>
    </div>
  );
}
