import { useEffect, useRef } from "react";
import type { Setlist } from "../bridge/types";
import { BrandMark } from "../components/brand-mark";
import { Icon } from "../components/icons";
import { InlineRename } from "../components/inline-rename";
import { formatCount } from "../lib/format";
import type { View } from "./view";

export interface SidebarProps {
  view: View;
  setView: (v: View) => void;
  setlists: Setlist[];
  onNewSetlist?: () => void;
  onSetlistContextMenu: (setlist: Setlist, x: number, y: number) => void;
  renamingSetlistId: string | null;
  onCommitRename: (id: string, text: string) => void;
  onCancelRename: () => void;
  songCount: number;
  onRescan: () => void;
  scanning: boolean;
  hasFolders: boolean;
}

function hasRules(s: Setlist): boolean {
  return s.rules !== undefined && s.rules !== null;
}

export function Sidebar(p: SidebarProps) {
  const active = (t: View["type"]) => (p.view.type === t ? " active" : "");
  // A rename ended from the keyboard hands the focus back to the entry it renamed.
  const refocusId = useRef<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const id = refocusId.current;
    if (id === null || p.renamingSetlistId === id) return;
    refocusId.current = null;
    const items = listRef.current?.querySelectorAll<HTMLElement>("[data-setlist-id]") ?? [];
    for (const item of items) if (item.dataset.setlistId === id) item.focus();
  });
  return (
    <nav className="sidebar">
      <div className="brand">
        <BrandMark />
        <span className="brand-word">Tarravel</span>
      </div>
      <div className="nav">
        <button
          type="button"
          className={"nav-item" + active("library")}
          onClick={() => p.setView({ type: "library" })}
        >
          <Icon name="library" />
          <span className="nav-label"> Library</span>
          <span className="badge">{formatCount(p.songCount)}</span>
        </button>
        <button
          type="button"
          className={"nav-item" + active("browse")}
          onClick={() => p.setView({ type: "browse" })}
        >
          <Icon name="download" />
          <span className="nav-label"> Download</span>
        </button>
        <button
          type="button"
          className={"nav-item" + active("duplicates")}
          onClick={() => p.setView({ type: "duplicates" })}
        >
          <Icon name="duplicates" />
          <span className="nav-label"> Duplicates</span>
        </button>
      </div>
      <div className="setlists-section">
        <div className="section-head">
          <span className="section-title">
            <Icon name="list" /> Setlists
          </span>
          {p.onNewSetlist && (
            <button
              type="button"
              className="icon-btn"
              title="New or import setlist"
              aria-label="New or import setlist"
              onClick={p.onNewSetlist}
            >
              +
            </button>
          )}
        </div>
        <div className="setlist-list" ref={listRef}>
          {p.setlists.length === 0 && <div className="hint">No setlists yet.</div>}
          {p.setlists.map((s) =>
            p.renamingSetlistId === s.id ? (
              <InlineRename
                key={s.id}
                initial={s.name}
                onCommit={(text) => p.onCommitRename(s.id, text)}
                onCancel={p.onCancelRename}
                onKeyEnd={() => {
                  refocusId.current = s.id;
                }}
              />
            ) : (
              <button
                type="button"
                key={s.id}
                data-setlist-id={s.id}
                className={
                  "nav-item setlist-item" +
                  (p.view.type === "setlist" && p.view.id === s.id ? " active" : "")
                }
                onClick={() => p.setView({ type: "setlist", id: s.id })}
                onContextMenu={(e) => {
                  e.preventDefault();
                  p.onSetlistContextMenu(s, e.clientX, e.clientY);
                }}
              >
                <span className="setlist-icon">{hasRules(s) && <Icon name="dynamic" />}</span>
                <span className="nav-label">{s.name}</span>
                <span className="badge">{formatCount(s.songIds.length)}</span>
              </button>
            ),
          )}
        </div>
      </div>
      <button
        type="button"
        className="rescan"
        disabled={p.scanning || !p.hasFolders}
        onClick={p.onRescan}
      >
        {p.scanning ? "Scanning..." : "Rescan library"}
      </button>
      <div className="sidebar-foot">
        <button
          type="button"
          className={"nav-item" + active("settings")}
          onClick={() => p.setView({ type: "settings" })}
        >
          <span className="gear" aria-hidden="true">
            ⚙
          </span>
          <span className="nav-label"> Settings</span>
        </button>
      </div>
    </nav>
  );
}
