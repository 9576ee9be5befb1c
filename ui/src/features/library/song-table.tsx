import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useCallback, useEffect, useLayoutEffect, useRef } from "react";
import type { Song } from "../../bridge/types";
import { formatCount, formatLabel, formatLength, formatSize } from "../../lib/format";
import { RichText, stripTags } from "../../lib/markup";
import { pagedRow, pageRows, rowKeyDown } from "../../lib/row-keys";
import { keptScrollTop } from "./row-place";
import type { SortDir, SortKey } from "./song-sort";
import type { TableRow } from "./table-rows";

interface Column {
  key: SortKey;
  label: string;
  width: string;
  right?: boolean;
  markup?: boolean;
  text: (s: Song) => string;
}

export const songColumns: Column[] = [
  { key: "name", label: "Title", width: "minmax(180px, 2fr)", markup: true, text: (s) => s.name },
  {
    key: "artist",
    label: "Artist",
    width: "minmax(140px, 1.4fr)",
    markup: true,
    text: (s) => s.artist,
  },
  {
    key: "album",
    label: "Album",
    width: "minmax(120px, 1.2fr)",
    markup: true,
    text: (s) => s.album,
  },
  { key: "genre", label: "Genre", width: "minmax(90px, 0.8fr)", text: (s) => s.genre },
  { key: "year", label: "Year", width: "64px", text: (s) => s.year },
  {
    key: "charter",
    label: "Charter",
    width: "minmax(100px, 1fr)",
    markup: true,
    text: (s) => s.charter,
  },
  {
    key: "songLengthMs",
    label: "Length",
    width: "72px",
    right: true,
    text: (s) => formatLength(s.songLengthMs),
  },
  { key: "format", label: "Format", width: "72px", text: (s) => formatLabel(s.format) },
  {
    key: "sizeBytes",
    label: "Size",
    width: "78px",
    right: true,
    text: (s) => formatSize(s.sizeBytes),
  },
];

export const gridTemplate = ["34px", ...songColumns.map((c) => c.width)].join(" ");
export const HEADER_ROW_SIZE = 26;
export const SONG_ROW_SIZE = 30;
const rowSize = (r: TableRow) => (r.type === "header" ? HEADER_ROW_SIZE : SONG_ROW_SIZE);

export interface SongTableProps {
  rows: TableRow[];
  // A new value (a new search, filter or sort) scrolls the table back to its first row.
  queryKey?: string;
  sortKey: SortKey;
  sortDir: SortDir;
  onSort: (key: SortKey) => void;
  selectedId: string | null;
  onSelect: (id: string) => void;
  onContextMenu: (song: Song, x: number, y: number) => void;
  checkedIds: ReadonlySet<string>;
  onToggleCheck: (id: string, shift: boolean) => void;
  onToggleAll: () => void;
  allChecked: boolean;
  someChecked: boolean;
}

const SongRow = memo(function SongRow(p: {
  song: Song;
  selected: boolean;
  checked: boolean;
  start: number;
  // Place in the whole table, the column header row being 1.
  rowIndex: number;
  // The row Tab reaches: the selected song, or the first one while none is selected.
  tabbable: boolean;
  onSelect: (id: string) => void;
  onContextMenu: (song: Song, x: number, y: number) => void;
  onToggleCheck: (id: string, shift: boolean) => void;
}) {
  const { song } = p;
  return (
    <div
      className={"tr" + (p.selected ? " selected" : "") + (p.checked ? " checked" : "")}
      role="row"
      aria-rowindex={p.rowIndex}
      aria-selected={p.selected}
      data-id={song.id}
      tabIndex={p.tabbable ? 0 : -1}
      style={{
        transform: `translateY(${p.start}px)`,
        height: SONG_ROW_SIZE,
        gridTemplateColumns: gridTemplate,
      }}
      // The arrow keys are the page's own: they move the selection, and the focus follows it.
      onKeyDown={(e) =>
        rowKeyDown(e, {
          arrows: false,
          onEnter: () => p.onSelect(song.id),
          onMenu: (x, y) => {
            p.onSelect(song.id);
            p.onContextMenu(song, x, y);
          },
        })
      }
      onClick={() => p.onSelect(song.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        p.onSelect(song.id);
        p.onContextMenu(song, e.clientX, e.clientY);
      }}
    >
      <div className="td td-check" role="gridcell" onClick={(e) => e.stopPropagation()}>
        <input
          type="checkbox"
          readOnly
          // The row is the Tab stop and Space on it ticks.
          tabIndex={-1}
          checked={p.checked}
          aria-label={`Tick ${stripTags(song.name ?? "").trim() || "song"}`}
          onClick={(e) => {
            e.stopPropagation();
            p.onToggleCheck(song.id, e.shiftKey);
          }}
        />
      </div>
      {songColumns.map((c) => {
        const text = c.text(song);
        return (
          <div
            key={c.key}
            className={"td" + (c.right ? " right" : "")}
            role="gridcell"
            title={stripTags(text ?? "")}
          >
            {!text ? "-" : c.markup ? <RichText value={text} /> : text}
          </div>
        );
      })}
    </div>
  );
});

function keyboardFocused(el: HTMLElement): boolean {
  try {
    return el.matches(":focus-visible");
  } catch {
    return true; // no :focus-visible to ask
  }
}

const isSong = (r: TableRow): r is Extract<TableRow, { type: "song" }> => r.type === "song";

// Memoised: the root re-renders on every keystroke before the filtered rows exist.
export const SongTable = memo(function SongTable(p: SongTableProps) {
  const bodyRef = useRef<HTMLDivElement>(null);
  const rows = p.rows;
  // Rows are keyed by position: after a keystroke the row elements in view are reused for
  // the songs now at their place instead of being torn down and rebuilt, and the
  // virtualiser's per-row bookkeeping stays cheap. The functions change with the rows, which
  // is what makes the virtualiser lay the rows out again (sizes follow the row kinds).
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a new function for new rows, as above
  const getItemKey = useCallback((i: number) => i, [rows]);
  const estimateSize = useCallback((i: number) => rowSize(rows[i]), [rows]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => bodyRef.current,
    estimateSize,
    getItemKey,
    overscan: 14,
    initialRect: { width: 1000, height: 600 },
  });

  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  useEffect(() => {
    if (!p.selectedId) return;
    const i = rowsRef.current.findIndex((r) => r.type === "song" && r.song.id === p.selectedId);
    if (i >= 0) virtualizer.scrollToIndex(i, { align: "auto" });
    // A focused row hands the focus on to the newly selected one once it is drawn.
    const body = bodyRef.current;
    if (
      !body ||
      !body.contains(document.activeElement) ||
      !(document.activeElement as HTMLElement).dataset.id
    )
      return;
    // A row far off is drawn only once the scroll has been seen, a few frames on.
    let frame = 0;
    let tries = 12;
    const focusRow = () => {
      const row = [...body.querySelectorAll<HTMLElement>(".tr[data-id]")].find(
        (r) => r.dataset.id === p.selectedId,
      );
      if (row) row.focus({ preventScroll: true });
      else if (--tries > 0) frame = requestAnimationFrame(focusRow);
    };
    frame = requestAnimationFrame(focusRow);
    return () => cancelAnimationFrame(frame);
    // Only a change of the selection scrolls, not a change of rows.
  }, [p.selectedId, virtualizer]);

  // The body's offset as last scrolled: by the time new rows are laid out the browser may
  // already have cut it to the shorter list.
  const scrolledTo = useRef(0);
  const shownKey = useRef(p.queryKey);
  const shownRows = useRef(rows);
  useLayoutEffect(() => {
    const before = shownRows.current;
    shownRows.current = rows;
    if (shownKey.current !== p.queryKey) {
      shownKey.current = p.queryKey;
      scrolledTo.current = 0;
      virtualizer.scrollToOffset(0);
      return;
    }
    // The same query with other rows: songs came or went, and the first row in view stays.
    if (before === rows) return;
    const top = keptScrollTop(before, rows, scrolledTo.current, rowSize);
    if (top === null) return;
    scrolledTo.current = top;
    virtualizer.scrollToOffset(top);
  }, [rows, p.queryKey, virtualizer]);

  const headRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (headRef.current) headRef.current.indeterminate = p.someChecked && !p.allChecked;
  }, [p.someChecked, p.allChecked]);

  // The body scrolls both ways, so its vertical scrollbar stays at the visible right edge;
  // the header follows it sideways (and leads when a focused header button scrolls it).
  const headScrollRef = useRef<HTMLDivElement>(null);
  const followBody = () => {
    if (bodyRef.current) scrolledTo.current = bodyRef.current.scrollTop;
    if (headScrollRef.current && bodyRef.current)
      headScrollRef.current.scrollLeft = bodyRef.current.scrollLeft;
  };
  const followHead = () => {
    if (headScrollRef.current && bodyRef.current)
      bodyRef.current.scrollLeft = headScrollRef.current.scrollLeft;
  };

  return (
    // Counted rows: the column headers, then every row of the list, group headings included,
    // drawn or not.
    <div
      className="song-table"
      role="grid"
      aria-rowcount={rows.length + 1}
      aria-colcount={songColumns.length + 1}
    >
      <div className="table-head-scroll" role="rowgroup" ref={headScrollRef} onScroll={followHead}>
        <div
          className="table-head"
          role="row"
          aria-rowindex={1}
          style={{ gridTemplateColumns: gridTemplate }}
        >
          <div className="td td-check" role="columnheader">
            <input
              ref={headRef}
              type="checkbox"
              title="Select all"
              aria-label="Select all"
              checked={p.allChecked}
              onChange={p.onToggleAll}
            />
          </div>
          {songColumns.map((c) => (
            <div
              key={c.key}
              className="th-cell"
              role="columnheader"
              aria-sort={
                p.sortKey !== c.key ? undefined : p.sortDir === "asc" ? "ascending" : "descending"
              }
            >
              <button
                type="button"
                className={"th" + (c.right ? " right" : "")}
                onClick={() => p.onSort(c.key)}
              >
                {c.label}
                {p.sortKey === c.key && (
                  <span className="sort-arrow" aria-hidden="true">
                    {p.sortDir === "asc" ? "▲" : "▼"}
                  </span>
                )}
              </button>
            </div>
          ))}
        </div>
      </div>
      <div
        className="table-body"
        role="rowgroup"
        ref={bodyRef}
        onScroll={followBody}
        onKeyDown={(e) => {
          const row = e.target as HTMLElement;
          const id = row.dataset.id;
          if (!id || !row.classList.contains("tr") || e.ctrlKey || e.metaKey || e.altKey) return;
          // Before the page's own keys: Space would toggle the preview, Home and End scroll.
          // Space ticks a row the keyboard reached; on a clicked row it stays the preview key.
          if (e.key === " " && keyboardFocused(row)) {
            e.preventDefault();
            e.stopPropagation();
            p.onToggleCheck(id, e.shiftKey);
          } else if (e.key === "Home" || e.key === "End") {
            e.preventDefault();
            e.stopPropagation();
            let at = e.key === "Home" ? 0 : rows.length - 1;
            while (rows[at] && !isSong(rows[at])) at += e.key === "Home" ? 1 : -1;
            const end = rows[at];
            if (end && isSong(end)) p.onSelect(end.song.id);
          } else if (e.key === "PageDown" || e.key === "PageUp") {
            // A page of rows on, and the focus with it: the default would scroll the row away.
            e.preventDefault();
            e.stopPropagation();
            const from = rows.findIndex((r) => isSong(r) && r.song.id === id);
            const page = pageRows(e.currentTarget.clientHeight, SONG_ROW_SIZE);
            const to = pagedRow(from, e.key === "PageDown" ? page : -page, rows.length, (i) =>
              isSong(rows[i]),
            );
            const target = rows[to];
            if (target && isSong(target)) p.onSelect(target.song.id);
          }
        }}
      >
        {rows.length === 0 ? (
          <div className="table-empty">No songs match your filters.</div>
        ) : (
          <div className="table-inner" style={{ height: virtualizer.getTotalSize() }}>
            {(() => {
              // Only drawn rows can take the focus: the selected one when drawn, else the first.
              const drawn = virtualizer.getVirtualItems();
              const songAt = (i: number) => rows[i]?.type === "song";
              const selectedAt = drawn.find((v) => {
                const r = rows[v.index];
                return r?.type === "song" && r.song.id === p.selectedId;
              });
              const tabIndexRow =
                selectedAt?.index ?? drawn.find((v) => songAt(v.index))?.index ?? -1;
              return drawn.map((v) => {
                const r = rows[v.index];
                if (r.type === "header")
                  return (
                    <div
                      key={v.key}
                      className="tr group-header"
                      role="row"
                      aria-rowindex={v.index + 2}
                      style={{ transform: `translateY(${v.start}px)`, height: HEADER_ROW_SIZE }}
                    >
                      <span className="group-label" role="rowheader">
                        {r.label}
                      </span>
                      <span className="group-count" role="gridcell">
                        {formatCount(r.count)}
                      </span>
                    </div>
                  );
                return (
                  <SongRow
                    key={v.key}
                    song={r.song}
                    start={v.start}
                    rowIndex={v.index + 2}
                    selected={r.song.id === p.selectedId}
                    tabbable={v.index === tabIndexRow}
                    checked={p.checkedIds.has(r.song.id)}
                    onSelect={p.onSelect}
                    onContextMenu={p.onContextMenu}
                    onToggleCheck={p.onToggleCheck}
                  />
                );
              });
            })()}
          </div>
        )}
      </div>
    </div>
  );
});
