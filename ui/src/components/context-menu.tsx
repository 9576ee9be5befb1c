import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
} from "react";
import type { Setlist, Song } from "../bridge/types";
import { focusQuietly, useFocusLayer } from "./focus-layer";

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
  useFocusLayer(ref, (menu) => focusQuietly(menuItems(menu)[0] ?? menu));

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

  // The menu owns the keyboard while it is open; only Escape also reaches the page.
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key === "Escape") return;
    e.stopPropagation();
    const items = ref.current ? menuItems(ref.current) : [];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const to = (i: number) => {
      e.preventDefault();
      focusQuietly(items[(i + items.length) % items.length]);
    };
    if (!items.length) return;
    if (e.key === "ArrowDown") to(at + 1);
    else if (e.key === "ArrowUp") to(at < 0 ? -1 : at - 1);
    else if (e.key === "Home") to(0);
    else if (e.key === "End") to(-1);
    else if (e.key === "Tab") {
      e.preventDefault();
      closeRef.current();
    }
  };

  return (
    <div
      ref={ref}
      className="ctx-menu"
      role="menu"
      tabIndex={-1}
      style={{ left: pos.x, top: pos.y }}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={onKeyDown}
    >
      {children}
    </div>
  );
}

// The items the arrow keys move between: the enabled ones, as drawn.
function menuItems(menu: HTMLElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>("[role='menuitem']:not(:disabled)")];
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
      <MenuItems items={items} onClose={onClose} />
    </MenuFrame>
  );
}

// Each item runs its action, then the menu closes.
function MenuItems({ items, onClose }: { items: ContextMenuItem[]; onClose: () => void }) {
  return items.map((it, i) => (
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
  ));
}

function MenuButton(props: {
  label: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  danger?: boolean;
  className?: string;
  expanded?: boolean;
}) {
  const cls = ["ctx-item", props.danger ? "danger" : "", props.className ?? ""]
    .filter(Boolean)
    .join(" ");
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      aria-expanded={props.expanded}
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
  // Actions of the row the menu was opened on (a setlist entry's), above the song's own.
  rowItems?: ContextMenuItem[];
}) {
  const [open, setOpen] = useState(false);
  const { song, onClose } = props;
  return (
    <MenuFrame x={props.x} y={props.y} onClose={onClose} relayoutKey={open}>
      {props.rowItems && props.rowItems.length > 0 && (
        <>
          <MenuItems items={props.rowItems} onClose={onClose} />
          <div className="ctx-sep" role="separator" />
        </>
      )}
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
                <span className="ctx-caret" aria-hidden="true">
                  {open ? "▾" : "▸"}
                </span>
              </>
            }
            className="ctx-sub-toggle"
            expanded={open}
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
