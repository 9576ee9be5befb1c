import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { Setlist, Song } from "../bridge/types";

// Keeps the menu 8 px inside the right/bottom edges and at least 4 px from left/top.
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  winW: number,
  winH: number,
): { x: number; y: number } {
  return {
    x: Math.max(4, Math.min(x, winW - width - 8)),
    y: Math.max(4, Math.min(y, winH - height - 8)),
  };
}

function MenuFrame({
  x,
  y,
  onClose,
  relayoutKey,
  children,
}: {
  x: number;
  y: number;
  onClose: () => void;
  relayoutKey?: unknown;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ x, y });
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(placeMenu(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [x, y, relayoutKey]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) closeRef.current();
    };
    const onScroll = () => closeRef.current();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeRef.current();
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  return (
    <div
      ref={ref}
      className="ctx-menu"
      role="menu"
      style={{ left: pos.x, top: pos.y }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {children}
    </div>
  );
}

export interface ContextMenuItem {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  danger?: boolean;
}

export function ContextMenu({
  x,
  y,
  items,
  onClose,
}: {
  x: number;
  y: number;
  items: ContextMenuItem[];
  onClose: () => void;
}) {
  return (
    <MenuFrame x={x} y={y} onClose={onClose}>
      {items.map((it, i) => (
        <MenuButton
          key={i}
          label={it.label}
          danger={it.danger}
          disabled={it.disabled}
          onClick={() => {
            it.onClick();
            onClose();
          }}
        />
      ))}
    </MenuFrame>
  );
}

function MenuButton(props: {
  label: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  danger?: boolean;
  className?: string;
}) {
  const cls = ["ctx-item", props.danger ? "danger" : "", props.className ?? ""].filter(Boolean).join(" ");
  return (
    <button
      type="button"
      role="menuitem"
      className={cls}
      disabled={props.disabled}
      onClick={() => {
        if (!props.disabled) props.onClick();
      }}
    >
      {props.label}
    </button>
  );
}

export function SongContextMenu(props: {
  x: number;
  y: number;
  song: Song;
  setlists: Setlist[];
  onOpenFolder: (path: string) => void;
  onAddToSetlist: (setlistId: string, songId: string) => void;
  onDelete: (song: Song) => void;
  onClose: () => void;
}) {
  const [open, setOpen] = useState(false);
  const { song, onClose } = props;
  return (
    <MenuFrame x={props.x} y={props.y} onClose={onClose} relayoutKey={open}>
      <MenuButton
        label="Open folder"
        onClick={() => {
          props.onOpenFolder(song.path);
          onClose();
        }}
      />
      {props.setlists.length === 0 ? (
        <MenuButton label="Add to setlist (none yet)" disabled onClick={() => {}} />
      ) : (
        <>
          <MenuButton
            label={
              <>
                <span>Add to setlist</span>
                <span className="ctx-caret">{open ? "▾" : "▸"}</span>
              </>
            }
            className="ctx-sub-toggle"
            onClick={() => setOpen((o) => !o)}
          />
          {open &&
            props.setlists.map((sl) => (
              <MenuButton
                key={sl.id}
                label={sl.name}
                className="ctx-sub-item"
                onClick={() => {
                  props.onAddToSetlist(sl.id, song.id);
                  onClose();
                }}
              />
            ))}
        </>
      )}
      <div className="ctx-sep" role="separator" />
      <MenuButton
        label="Delete song..."
        danger
        onClick={() => {
          onClose();
          props.onDelete(song);
        }}
      />
    </MenuFrame>
  );
}

export function SetlistContextMenu(props: {
  x: number;
  y: number;
  setlist: Setlist;
  onRename: (setlist: Setlist) => void;
  onExport: (setlist: Setlist) => void;
  onDelete: (setlistId: string) => void;
  onClose: () => void;
}) {
  const { setlist, onClose } = props;
  return (
    <MenuFrame x={props.x} y={props.y} onClose={onClose}>
      <MenuButton
        label="Rename"
        onClick={() => {
          props.onRename(setlist);
          onClose();
        }}
      />
      <MenuButton
        label="Export Setlist"
        onClick={() => {
          props.onExport(setlist);
          onClose();
        }}
      />
      <div className="ctx-sep" role="separator" />
      <MenuButton
        label="Delete..."
        danger
        onClick={() => {
          onClose();
          props.onDelete(setlist.id);
        }}
      />
    </MenuFrame>
  );
}
