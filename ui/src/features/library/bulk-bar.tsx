import { useRef, useState } from "react";
import type { Setlist } from "../../bridge/types";
import { formatCount } from "../../lib/format";
import {
  bulkDeleteProgressText,
  hiddenTicksText,
  type BulkDeleteProgress,
  type HiddenTicks,
} from "./use-song-removal";

export function DeleteProgressLine(p: { progress: BulkDeleteProgress; onCancel: () => void }) {
  return (
    <div className="delete-line">
      <span className="scan-label" role="status">
        {bulkDeleteProgressText(p.progress)}
      </span>
      <button type="button" className="small" onClick={p.onCancel}>
        Cancel
      </button>
    </div>
  );
}

// Arrow keys on a closed drop-down change its value at once; only Enter, or a pick made
// with the mouse, adds to the setlist shown.
function AddToSetlist(p: { setlists: Setlist[]; onAdd: (setlistId: string) => void }) {
  const [shown, setShown] = useState("");
  // The last change came from a key (read at once, before any render).
  const keyed = useRef(false);
  const add = (id: string) => {
    setShown("");
    if (id) p.onAdd(id);
  };
  return (
    <select
      aria-label="Add to setlist"
      value={shown}
      disabled={p.setlists.length === 0}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          add(shown);
        } else if (e.key !== "Tab") keyed.current = true;
      }}
      onMouseDown={() => (keyed.current = false)}
      onBlur={() => setShown("")}
      onChange={(e) => {
        if (keyed.current) setShown(e.target.value);
        else add(e.target.value);
      }}
    >
      <option value="">{p.setlists.length ? "Add to setlist..." : "No setlists yet"}</option>
      {p.setlists.map((s) => (
        <option key={s.id} value={s.id}>
          {s.name}
        </option>
      ))}
    </select>
  );
}

export function BulkBar(p: {
  count: number;
  hidden?: HiddenTicks;
  // A bulk delete under way takes the place of the bar's actions.
  deleting?: { progress: BulkDeleteProgress; onCancel: () => void } | null;
  setlists: Setlist[];
  onAddToSetlist?: (setlistId: string) => void;
  onDelete: () => void;
  onClear: () => void;
}) {
  // Docked at the view's bottom edge: the page's floating bars stay above it.
  if (p.deleting)
    return (
      <div className="bulk-bar" data-docked="">
        <DeleteProgressLine {...p.deleting} />
      </div>
    );
  return (
    <div className="bulk-bar" data-docked="">
      <span className="bulk-count">{formatCount(p.count)} selected</span>
      {p.hidden && p.hidden.count > 0 && (
        <span className="bulk-hidden">{hiddenTicksText(p.hidden)}</span>
      )}
      {p.onAddToSetlist && <AddToSetlist setlists={p.setlists} onAdd={p.onAddToSetlist} />}
      <div className="bulk-actions">
        <button type="button" className="danger" onClick={p.onDelete}>
          Delete
        </button>
        <span className="spacer" />
        <button type="button" onClick={p.onClear}>
          Clear
        </button>
      </div>
    </div>
  );
}

export function EmptyLibrary({ onAdd }: { onAdd: () => void }) {
  return (
    <div className="empty">
      <h2>No library folders yet</h2>
      <p>
        Add the folder that holds your Clone Hero / YARG songs and Tarravel will scan it for charts.
      </p>
      <button type="button" className="primary" onClick={onAdd}>
        Add library folder...
      </button>
    </div>
  );
}
