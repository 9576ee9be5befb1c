import type { ScanProgress } from "../bridge/types";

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
