import "./setlists.css";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useMemo, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import type { Setlist, Song } from "../../bridge/types";
import { formatCount, formatLength, lastPathPart } from "../../lib/format";
import { RichText, stripTags } from "../../lib/markup";
import { pageRows, rowKeyDown } from "../../lib/row-keys";
import type { SongLookup } from "../../lib/song-lookup";
import { ContextMenu, type ContextMenuItem } from "../../components/context-menu";
import { Icon } from "../../components/icons";
import { movedEntry, withoutSong } from "./setlist-ops";

export interface SetlistViewProps {
  setlist: Setlist;
  songById: SongLookup;
  selectedId: string | null;
  onSelect: (songId: string) => void;
  onUpdate: (setlist: Setlist) => void;
  onDelete: (setlistId: string) => void;
  onExport: (setlist: Setlist) => void;
  onRefresh: (setlistId: string) => void;
  // `rowItems` are the row's own actions, shown at the top of the song menu.
  onContextMenu: (song: Song, x: number, y: number, rowItems: ContextMenuItem[]) => void;
}

function useSetlistTitle({ setlist, onUpdate }: Pick<SetlistViewProps, "setlist" | "onUpdate">) {
  const [renaming, setRenaming] = useState(false);
  const [edited, setEdited] = useState(setlist.name);
  // Enter commits and then the field loses focus; only the first of the two may count.
  const done = useRef(false);

  const begin = () => {
    done.current = false;
    setEdited(setlist.name);
    setRenaming(true);
  };
  const commit = () => {
    if (done.current) return;
    done.current = true;
    const name = edited.trim();
    if (name !== "" && name !== setlist.name) onUpdate({ ...setlist, name });
    else setEdited(setlist.name);
    setRenaming(false);
  };
  const cancel = () => {
    done.current = true;
    setEdited(setlist.name);
    setRenaming(false);
  };

  const node = renaming ? (
    <input
      className="title-input"
      autoFocus
      value={edited}
      onChange={(e) => setEdited(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
        else if (e.key === "Escape") cancel();
      }}
      onBlur={commit}
    />
  ) : (
    <h1 title="Double-click to rename" onDoubleClick={begin}>
      {setlist.name}
    </h1>
  );
  return { begin, node };
}

// What a missing entry was: its folder or file name, the whole id as the row's tooltip.
function MissingSong({ id }: { id: string }) {
  return (
    <>
      <span className="missing-name">{lastPathPart(id)}</span>{" "}
      <span>(missing song, no longer in library)</span>
    </>
  );
}

export function SetlistView(props: SetlistViewProps) {
  // A fresh title state per setlist: no rename mode carries over to another setlist.
  return <SetlistPage key={props.setlist.id} {...props} />;
}

function SetlistPage(props: SetlistViewProps) {
  const { setlist, songById, selectedId } = props;
  const title = useSetlistTitle(props);
  const dynamic = setlist.rules !== undefined && setlist.rules !== null;
  const totalMs = useMemo(
    () => setlist.songIds.reduce((sum, id) => sum + (songById.get(id)?.songLengthMs ?? 0), 0),
    [setlist.songIds, songById],
  );

  // A menu opened before a change acts on the setlist as it is now.
  const latest = useRef(setlist);
  latest.current = setlist;
  const actions = useRef<HTMLDivElement>(null);
  // Each edit answers the row the entry now holds (null: nothing changed); the rows put the
  // focus there.
  const move = (index: number, delta: -1 | 1): number | null => {
    const next = movedEntry(latest.current, index, delta);
    if (next === latest.current) return null;
    props.onUpdate(next);
    return index + delta;
  };
  const remove = (index: number): number | null => {
    const id = latest.current.songIds[index];
    if (id === undefined) return null;
    const next = withoutSong(latest.current, id);
    props.onUpdate(next);
    if (next.songIds.length > 0) return Math.min(index, next.songIds.length - 1);
    // The list is gone with its last entry; the focus stays on this page.
    requestAnimationFrame(() =>
      actions.current?.querySelector<HTMLElement>("button:not(:disabled)")?.focus(),
    );
    return null;
  };

  return (
    <div className="setlist-view">
      <div className="setlist-header">
        <div className="setlist-heading">
          {title.node}
          <div className="setlist-meta">
            {dynamic ? (
              <span className="pill with-icon">
                <Icon name="dynamic" />
                <span>Dynamic</span>
              </span>
            ) : null}
            <span>
              {formatCount(setlist.songIds.length)} songs, {formatLength(totalMs)}
            </span>
          </div>
        </div>
        <span className="spacer" />
        {/* The buttons wrap as one group, never one of them alone. */}
        <div className="setlist-actions" ref={actions}>
          {dynamic ? (
            <button
              type="button"
              title="Re-run this setlist's rules against your current library"
              onClick={() => props.onRefresh(setlist.id)}
            >
              Refresh
            </button>
          ) : null}
          <button type="button" onClick={title.begin}>
            Rename
          </button>
          <button
            type="button"
            disabled={setlist.songIds.length === 0}
            onClick={() => props.onExport(setlist)}
          >
            Export Setlist
          </button>
          <button type="button" className="danger" onClick={() => props.onDelete(setlist.id)}>
            Delete
          </button>
        </div>
      </div>
      {setlist.songIds.length === 0 ? (
        <p className="dim setlist-empty">
          This setlist is empty. Select songs in the Library and use "Add to setlist".
        </p>
      ) : (
        <SetlistRows
          setlist={setlist}
          songById={songById}
          selectedId={selectedId}
          onSelect={props.onSelect}
          onContextMenu={props.onContextMenu}
          move={move}
          remove={remove}
        />
      )}
    </div>
  );
}

// A one-line row as drawn (5 px above and below its buttons). A row measured at its estimate
// moves nothing; a miss shifts every later row, and the list is drawn and laid out once more.
const ROW_ESTIMATE = 31;

// The words a row's name and its buttons use for the entry.
function entryName(id: string, song: Song | undefined): string {
  return song ? stripTags(song.name) || "Unknown" : lastPathPart(id);
}

const columns = ["Position", "Title", "Artist", "Length", "Actions"];

// Only the rows in view (and a few beyond) are drawn; rows measure themselves, since long
// names wrap. The list is one Tab stop: the focused row, else the selected one, else the first.
// Its buttons are for the mouse; the focused row reaches them by keys and by its menu, and
// the grid's counts tell a screen reader where a row is in the whole list.
function SetlistRows(p: {
  setlist: Setlist;
  songById: SongLookup;
  selectedId: string | null;
  onSelect: (songId: string) => void;
  onContextMenu: SetlistViewProps["onContextMenu"];
  move: (index: number, delta: -1 | 1) => number | null;
  remove: (index: number) => number | null;
}) {
  const { setlist, songById, selectedId } = p;
  const ids = setlist.songIds;
  const scrollRef = useRef<HTMLDivElement>(null);
  const [focusIndex, setFocusIndex] = useState<number | null>(null);
  // A missing song has no song menu; its row's own actions open in a menu of their own.
  const [entryMenu, setEntryMenu] = useState<{ x: number; y: number; index: number } | null>(null);
  // The rows are drawn from the virtualiser's answers in this render; nothing memoised keeps them.
  const virtualizer = useVirtualizer({
    count: ids.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_ESTIMATE,
    overscan: 10,
    initialRect: { width: 800, height: 600 },
  });

  const selectedIndex = useMemo(
    () => (selectedId === null ? -1 : ids.indexOf(selectedId)),
    [ids, selectedId],
  );
  const drawn = virtualizer.getVirtualItems();
  const wanted =
    focusIndex !== null && focusIndex < ids.length
      ? focusIndex
      : selectedIndex >= 0
        ? selectedIndex
        : 0;
  const tabbable = drawn.some((v) => v.index === wanted) ? wanted : (drawn[0]?.index ?? -1);

  // Where the focus is on its way to: a key pressed before it lands moves on from there.
  const focusPending = useRef<number | null>(null);
  const focusRow = (index: number) => {
    const at = Math.max(0, Math.min(ids.length - 1, index));
    setFocusIndex(at);
    focusPending.current = at;
    virtualizer.scrollToIndex(at, { align: "auto" });
    // A row a page away is drawn only once the scroll has been seen, a few frames on.
    let tries = 12;
    const focus = () => {
      if (focusPending.current !== at) return;
      const row = scrollRef.current?.querySelector<HTMLElement>(`[data-index="${at}"]`);
      if (row) row.focus();
      if (row || --tries <= 0) focusPending.current = null;
      else requestAnimationFrame(focus);
    };
    requestAnimationFrame(focus);
  };
  // The focus follows the entry it acted on.
  const act = (to: number | null) => {
    if (to !== null) focusRow(to);
  };
  const rowItems = (index: number): ContextMenuItem[] => [
    { label: "Move up", onClick: () => act(p.move(index, -1)) },
    { label: "Move down", onClick: () => act(p.move(index, 1)) },
    { label: "Remove", onClick: () => act(p.remove(index)) },
  ];
  const openMenu = (index: number, song: Song | undefined, x: number, y: number) => {
    if (song) p.onContextMenu(song, x, y, rowItems(index));
    else setEntryMenu({ x, y, index });
  };
  const rowKeys = (e: KeyboardEvent<HTMLElement>, index: number, song: Song | undefined) => {
    if (e.target === e.currentTarget) {
      const from = focusPending.current ?? index;
      const plain = !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey;
      if (e.altKey && !e.ctrlKey && !e.metaKey && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
        e.preventDefault();
        act(p.move(from, e.key === "ArrowUp" ? -1 : 1));
        return;
      }
      if (plain && e.key === "Delete") {
        e.preventDefault();
        act(p.remove(from));
        return;
      }
      const page = pageRows(scrollRef.current?.clientHeight ?? 0, ROW_ESTIMATE);
      const to: Record<string, number> = {
        ArrowDown: from + 1,
        ArrowUp: from - 1,
        PageDown: from + page,
        PageUp: from - page,
        Home: 0,
        End: ids.length - 1,
      };
      if (!e.altKey && e.key in to) {
        e.preventDefault();
        focusRow(to[e.key]);
        return;
      }
    }
    rowKeyDown(e, {
      arrows: false,
      onEnter: song ? () => p.onSelect(ids[index]) : undefined,
      onMenu: (x, y) => openMenu(index, song, x, y),
    });
  };

  return (
    <div
      className="setlist-songs"
      ref={scrollRef}
      role="grid"
      aria-label={setlist.name}
      aria-rowcount={ids.length + 1}
      aria-colcount={columns.length}
    >
      {/* Heard, not seen: the headers are named, with no text to lay out. */}
      <div className="sr-only" role="row" aria-rowindex={1}>
        {columns.map((c) => (
          <span key={c} role="columnheader" aria-label={c} />
        ))}
      </div>
      <ol className="setlist-inner" role="rowgroup" style={{ height: virtualizer.getTotalSize() }}>
        {drawn.map((v) => {
          const index = v.index;
          const id = ids[index];
          const song = songById.get(id);
          const name = entryName(id, song);
          const button = (label: string, title: string, glyph: string, run: () => void) => (
            <button
              type="button"
              className="small"
              tabIndex={-1}
              title={title}
              aria-label={label}
              onClick={(e) => {
                e.stopPropagation();
                run();
              }}
            >
              {glyph}
            </button>
          );
          return (
            <li
              key={v.key}
              data-index={index}
              ref={virtualizer.measureElement}
              className={`setlist-row${id === selectedId ? " selected" : ""}${song ? "" : " missing"}`}
              style={{ transform: `translateY(${v.start}px)` }}
              role="row"
              aria-rowindex={index + 2}
              aria-selected={id === selectedId}
              tabIndex={index === tabbable ? 0 : -1}
              onFocus={(e) => {
                if (e.target === e.currentTarget) setFocusIndex(index);
              }}
              onKeyDown={(e) => rowKeys(e, index, song)}
              onClick={() => {
                if (song) p.onSelect(id);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                openMenu(index, song, e.clientX, e.clientY);
              }}
            >
              <span className="pos" role="gridcell">
                {index + 1}
              </span>
              <span className="title" role="gridcell" title={song ? undefined : id}>
                {song ? <RichText value={song.name} /> : <MissingSong id={id} />}
              </span>
              <span className="artist" role="gridcell">
                {song ? <RichText value={song.artist} /> : null}
              </span>
              <span className="length" role="gridcell">
                {song ? formatLength(song.songLengthMs) : ""}
              </span>
              <span className="row-actions" role="gridcell">
                {button(`Move ${name} up`, "Move up", "↑", () => act(p.move(index, -1)))}
                {button(`Move ${name} down`, "Move down", "↓", () => act(p.move(index, 1)))}
                {button(`Remove ${name} from the setlist`, "Remove", "×", () =>
                  act(p.remove(index)),
                )}
              </span>
            </li>
          );
        })}
      </ol>
      {entryMenu &&
        createPortal(
          <ContextMenu
            x={entryMenu.x}
            y={entryMenu.y}
            items={rowItems(entryMenu.index)}
            onClose={() => setEntryMenu(null)}
          />,
          document.body,
        )}
    </div>
  );
}
