import type { Setlist } from "../../bridge/types";
import { formatCount } from "../../lib/format";

export function BulkBar(p: {
  count: number;
  setlists: Setlist[];
  onAddToSetlist?: (setlistId: string) => void;
  onDelete: () => void;
  onClear: () => void;
}) {
  return (
    <div className="bulk-bar">
      <span className="bulk-count">{formatCount(p.count)} selected</span>
      {p.onAddToSetlist && (
        <select
          aria-label="Add to setlist"
          value=""
          disabled={p.setlists.length === 0}
          onChange={(e) => {
            const id = e.target.value;
            if (id) p.onAddToSetlist!(id);
          }}
        >
          <option value="">{p.setlists.length ? "Add to setlist..." : "No setlists yet"}</option>
          {p.setlists.map((s) => (
            <option key={s.id} value={s.id}>
              {s.name}
            </option>
          ))}
        </select>
      )}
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
