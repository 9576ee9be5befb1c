import { useState } from "react";
import { downloadPercent } from "../../lib/downloads";
import { formatCount } from "../../lib/format";
import type { DownloadItem } from "./download-queue";
import type { Announcement } from "./use-download-queue";
import "./downloads.css";

function statusText(d: DownloadItem): string {
  switch (d.status) {
    case "queued":
      return "Queued";
    case "done":
      return d.openedInBrowser ? "Opened in browser" : "Done";
    case "error":
      return "Failed";
    default: {
      if (d.extracting) return "Extracting...";
      const pct = downloadPercent(d);
      return pct === null ? "..." : `${pct}%`;
    }
  }
}

function Track({ item }: { item: DownloadItem }) {
  const pct = downloadPercent(item);
  const width = item.extracting ? 100 : (pct ?? 40);
  return (
    <div className="download-track">
      <div
        className={"download-fill" + (item.extracting ? " pulse" : "")}
        style={{ width: `${width}%` }}
      />
    </div>
  );
}

export function downloadCountsText(active: number, queued: number): string {
  const text = `${formatCount(active)} active`;
  return queued > 0 ? `${text}, ${formatCount(queued)} queued` : text;
}

// The list of every download, in queue order, until finished ones are cleared. It is docked
// below the views, which give up its height, so it never lies over one of their controls.
export function DownloadsPanel({ items, onClear }: { items: DownloadItem[]; onClear: () => void }) {
  const [folded, setFolded] = useState(false);
  if (items.length === 0) return null;
  const active = items.filter((d) => d.status === "active").length;
  const queued = items.filter((d) => d.status === "queued").length;
  return (
    <section className="downloads-panel" aria-label="Downloads">
      <div className="downloads-head" onClick={() => setFolded((f) => !f)}>
        <span className="title">Downloads</span>
        <span className="counts dim">{downloadCountsText(active, queued)}</span>
        <span className="spacer" />
        <button
          type="button"
          className="link"
          onClick={(e) => {
            e.stopPropagation();
            onClear();
          }}
        >
          Clear finished
        </button>
        {/* The whole head folds the list; the caret is its keyboard handle. */}
        <button
          type="button"
          className="caret"
          aria-expanded={!folded}
          aria-label={folded ? "Show downloads" : "Hide downloads"}
          onClick={(e) => {
            e.stopPropagation();
            setFolded((f) => !f);
          }}
        >
          {folded ? "▸" : "▾"}
        </button>
      </div>
      {!folded && (
        <div className="downloads-list">
          {items.map((d) => {
            const label = d.label || d.key;
            return (
              <div key={d.id} className={"download-item " + d.status}>
                <div className="download-line">
                  <span className="download-label" title={label}>
                    {label}
                  </span>
                  <span className={"download-status " + (d.openedInBrowser ? "opened" : d.status)}>
                    {statusText(d)}
                  </span>
                </div>
                {d.status === "active" && <Track item={d} />}
                {d.status === "done" && d.note && (
                  <div className="download-note" title={d.note}>
                    {d.note}
                  </div>
                )}
                {d.status === "error" && d.error && (
                  <div className="download-error" title={d.error}>
                    {d.error}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}

// The polite live region of the downloads: each line is added once, when its download ends,
// and a screen reader reads only what is added, never the lines already there.
export function DownloadAnnouncements({ lines }: { lines: Announcement[] }) {
  return (
    <div className="sr-only" role="log" aria-live="polite" aria-relevant="additions">
      {lines.map((a) => (
        <p key={a.id}>{a.text}</p>
      ))}
    </div>
  );
}
