import "./download-view.css";
import {
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from "react";
import { tabbables } from "../../components/focus-layer";
import { ContextMenu, type ContextMenuItem } from "../../components/context-menu";
import { downloadPercent, type DownloadState } from "../../lib/downloads";
import { formatSize } from "../../lib/format";
import { SaveToSelect, SourceSelect } from "../../components/source-select";
import type { BrowseSource } from "../../lib/browse-source";
import type { Option } from "./chart-helpers";
import type { ChartSearch } from "./use-chart-search";
import { rowAttr, rowKeyDown, rowListAttr } from "../../lib/row-keys";

export function OptionSelect({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: Option[];
  value: string;
  onChange: (v: string) => void;
}) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

// The 130 px bar of a running download with its percentage; while the size is unknown, "..."
// (or the bytes so far, with `showReceived`); a full pulsing bar and "Extracting..." while the
// archive is unpacked (when `pulse`).
export function DownloadProgress({
  dl,
  pulse = false,
  showReceived = false,
}: {
  dl: DownloadState;
  pulse?: boolean;
  showReceived?: boolean;
}) {
  const extracting = pulse && !!dl.extracting;
  const pct = downloadPercent(dl);
  const width = extracting ? 100 : (pct ?? 40);
  const text = extracting
    ? "Extracting..."
    : pct !== null
      ? `${pct}%`
      : showReceived && dl.received > 0
        ? formatSize(dl.received)
        : "...";
  return (
    <div className="dl-progress">
      <div className="dl-track">
        <div className={"dl-fill" + (extracting ? " pulse" : "")} style={{ width: `${width}%` }} />
      </div>
      <span className="dl-pct">{text}</span>
    </div>
  );
}

// The action cell of a result that downloads straight into the library.
export function DownloadCell({
  dl,
  inLibrary,
  canDownload,
  pulse,
  onDownload,
  itemName,
  openPage,
}: {
  dl: DownloadState | undefined;
  inLibrary: boolean;
  canDownload: boolean;
  pulse?: boolean;
  onDownload: () => void;
  // Read with the button's word, so a list of buttons is not a list of "Download".
  itemName: string;
  // Offered beside Retry when the failure says the file only opens in the browser.
  openPage?: { url: string; onOpen: () => void } | null;
}) {
  if (inLibrary) return <span className="in-library">✓ In library</span>;
  if (dl?.status === "queued") return <span className="dim">Queued</span>;
  if (dl?.status === "active") return <DownloadProgress dl={dl} pulse={pulse} />;
  const failed = dl?.status === "error";
  const word = failed ? "Retry" : "Download";
  const retry = (
    <button
      type="button"
      disabled={!canDownload}
      title={failed ? (dl?.error ?? undefined) : undefined}
      aria-label={`${word} ${itemName}`}
      onClick={onDownload}
    >
      {word}
    </button>
  );
  if (!failed || !openPage) return retry;
  return (
    <span className="action-pair">
      {retry}
      <button
        type="button"
        title={openPage.url}
        aria-label={`Open download page ${itemName}`}
        onClick={openPage.onOpen}
      >
        Open ↗
      </button>
    </span>
  );
}

// The row menu's download item: a finished or failed entry does not count as downloading.
export function downloadMenuItem(
  dl: DownloadState | undefined,
  inLibrary: boolean,
  canDownload: boolean,
  onDownload: () => void,
): ContextMenuItem {
  const busy = dl?.status === "queued" || dl?.status === "active";
  const label = inLibrary
    ? "In library"
    : busy
      ? "Downloading..."
      : dl?.status === "error"
        ? "Retry download"
        : "Download";
  return { label, onClick: onDownload, disabled: !canDownload || inLibrary || busy };
}

export function copyMenuItem(text: string): ContextMenuItem {
  return {
    label: 'Copy "Artist - Title"',
    onClick: () => {
      // A refused clipboard leaves nothing to report.
      navigator.clipboard?.writeText(text).catch(() => undefined);
    },
  };
}

export function RowArt({ url }: { url: string | null | undefined }) {
  const [failed, setFailed] = useState<string | null>(null);
  return (
    <div className="row-art">
      {url && failed !== url ? (
        <img src={url} alt="" loading="lazy" onError={() => setFailed(url)} />
      ) : (
        <span aria-hidden="true">♪</span>
      )}
    </div>
  );
}

// What a memoised result row takes: its own state and callbacks that never change.
export interface RowState<T> {
  dl: DownloadState | undefined;
  inLibrary: boolean;
  selected: boolean;
  tabbable: boolean;
  canDownload: boolean;
  onDownload: (item: T) => void;
  onSelect: (item: T) => void;
  onMenu: (item: T, x: number, y: number) => void;
}

export function ResultRow({
  art,
  title,
  sub,
  chips,
  length,
  action,
  selected,
  tabbable,
  onSelect,
  onContextMenu,
}: {
  art: string | null | undefined;
  title: ReactNode;
  sub: ReactNode;
  chips: ReactNode;
  length: ReactNode;
  action: ReactNode;
  selected: boolean;
  // The one row of the list that Tab reaches; the arrow keys lead to the others.
  tabbable: boolean;
  onSelect: () => void;
  onContextMenu: (x: number, y: number) => void;
}) {
  const rowRef = useRef<HTMLDivElement>(null);
  const actionRef = useRef<HTMLDivElement>(null);
  // The control of the action cell that has the focus. A Download that turns into "Queued"
  // takes the focus with it; the focus then goes to the control now in its place, else to
  // the row, never to the page.
  const focusedControl = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const was = focusedControl.current;
    if (!was || was.isConnected) return;
    focusedControl.current = null;
    const active = document.activeElement;
    if (active && active !== document.body) return;
    const cell = actionRef.current;
    const control = cell ? tabbables(cell)[0] : undefined;
    (control ?? rowRef.current)?.focus({ preventScroll: true });
  });
  return (
    <div
      ref={rowRef}
      className={"browse-row rv-row" + (selected ? " selected" : "")}
      role="listitem"
      aria-current={selected || undefined}
      tabIndex={tabbable ? 0 : -1}
      {...{ [rowAttr]: "" }}
      onKeyDown={(e) => rowKeyDown(e, { onEnter: onSelect, onMenu: onContextMenu })}
      onClick={onSelect}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        onContextMenu(e.clientX, e.clientY);
      }}
    >
      <RowArt url={art} />
      <div className="row-main">
        <div className="row-title">{title}</div>
        <div className="row-sub">{sub}</div>
        <div className="row-chips">{chips}</div>
      </div>
      <div className="row-len">{length}</div>
      <div
        className="row-action"
        ref={actionRef}
        onFocus={(e) => (focusedControl.current = e.target)}
        onBlur={(e) => {
          // A blur towards nothing may be the control's removal: keep it in mind.
          if (e.relatedTarget) focusedControl.current = null;
        }}
        onClick={(e) => e.stopPropagation()}
        onContextMenu={(e) => e.stopPropagation()}
      >
        {action}
      </div>
    </div>
  );
}

// The bar over every source of the Download view: the source switch, then the search or filter
// box (named by its placeholder) with the source's own controls beside it.
export function BrowseBar({
  source,
  onChangeSource,
  placeholder,
  value,
  onChange,
  onEnter,
  children,
}: {
  source: BrowseSource;
  onChangeSource: (source: BrowseSource) => void;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  onEnter?: () => void;
  children: ReactNode;
}) {
  return (
    <div className="browse-bar">
      <SourceSelect value={source} onChange={onChangeSource} />
      <div className="search-unit">
        <input
          type="search"
          className="search"
          placeholder={placeholder}
          aria-label={placeholder}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
            if (e.key === "Enter") onEnter?.();
          }}
        />
        {children}
      </div>
    </div>
  );
}

// What both search views take from App to place themselves.
export interface BrowsePlace {
  source: BrowseSource;
  onChangeSource: (source: BrowseSource) => void;
  libraryPaths: string[];
  // The download destination; null with no library folder.
  downloadPath: string | null;
  onChangeDownloadPath: (path: string) => void;
}

export interface BrowseTexts {
  placeholder: string;
  noFolderNotice: string;
  emptyHeading: string;
  emptyText: string;
  noMatchText: string;
}

// How a search view draws its results: the key a result is selected by, its row (memoised,
// so it takes the stable `onMenu`) and the items of its menu, asked when the menu opens.
export interface ResultListProps<T> {
  itemKey: (item: T) => string;
  selectedKey: string | null;
  renderRow: (
    item: T,
    row: { tabbable: boolean; onMenu: (item: T, x: number, y: number) => void },
  ) => ReactNode;
  menuItems: (item: T) => ContextMenuItem[];
}

export interface BrowseFrameProps<T> extends ResultListProps<T> {
  place: BrowsePlace;
  texts: BrowseTexts;
  search: Pick<
    ChartSearch<unknown, T>,
    "results" | "total" | "loading" | "appending" | "error" | "searched" | "loadMore"
  >;
  query: string;
  onQuery: (q: string) => void;
  onSearch: () => void;
  options: ReactNode;
  // The last option, kept beside "Apply" so the button never stands alone when the options wrap.
  applyWith?: ReactNode;
  count?: ReactNode;
}

// The layout both search views share: bar, options, notices, the results with their menu, and
// "Load more".
export function BrowseFrame<T>({
  place,
  texts,
  search: s,
  query,
  onQuery,
  onSearch,
  options,
  applyWith,
  count,
  itemKey,
  selectedKey,
  renderRow,
  menuItems,
}: BrowseFrameProps<T>) {
  const [menu, setMenu] = useState<{ item: T; x: number; y: number } | null>(null);
  const onMenu = useCallback((item: T, x: number, y: number) => setMenu({ item, x, y }), []);
  // Tab reaches the selected result when it is in the list, else the first.
  const selectedShown = s.results.some((r) => itemKey(r) === selectedKey);
  const hasResults = s.results.length > 0;
  // A new search over old results: they stay in view, dimmed, until the answer replaces them.
  const stale = s.loading && !s.appending && hasResults;
  return (
    <>
      <div className="browse-view">
        <BrowseBar
          source={place.source}
          onChangeSource={place.onChangeSource}
          placeholder={texts.placeholder}
          value={query}
          onChange={onQuery}
          onEnter={onSearch}
        >
          <button type="button" className="primary" disabled={s.loading} onClick={onSearch}>
            {s.loading && !hasResults ? "Searching..." : "Search"}
          </button>
        </BrowseBar>
        <div className="browse-options">
          <div className="option-set">
            {options}
            <span className="apply-unit">
              {applyWith}
              <button type="button" disabled={s.loading} onClick={onSearch}>
                Apply
              </button>
            </span>
          </div>
          <div className="option-end">
            {count}
            <SaveToSelect
              libraryPaths={place.libraryPaths}
              downloadPath={place.downloadPath}
              onChange={place.onChangeDownloadPath}
            />
          </div>
        </div>
        {place.libraryPaths.length === 0 && (
          <div className="browse-notice">{texts.noFolderNotice}</div>
        )}
        {s.error !== null && <div className="browse-notice error">{s.error}</div>}
        <div className="sr-only" aria-live="polite">
          {s.error ?? ""}
        </div>
        <div className={"browse-results" + (stale ? " stale" : "")} aria-busy={s.loading}>
          {stale && <div className="browse-searching">Searching...</div>}
          {!s.searched ? (
            <div className="browse-empty">
              <h2>{texts.emptyHeading}</h2>
              <p>{texts.emptyText}</p>
            </div>
          ) : !hasResults && !s.loading && s.error === null ? (
            <div className="browse-empty">
              <p>{texts.noMatchText}</p>
            </div>
          ) : null}
          {hasResults && (
            <div
              className="result-list"
              role="list"
              aria-label="Search results"
              {...{ [rowListAttr]: "" }}
            >
              {s.results.map((item, i) =>
                renderRow(item, {
                  tabbable: selectedShown ? itemKey(item) === selectedKey : i === 0,
                  onMenu,
                }),
              )}
            </div>
          )}
          {hasResults && s.results.length < s.total && (
            <button type="button" className="load-more" disabled={s.loading} onClick={s.loadMore}>
              {s.loading ? "Loading..." : "Load more"}
            </button>
          )}
        </div>
      </div>
      {/* Beside the view, not inside it, so it is placed against the window. */}
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          items={menuItems(menu.item)}
          onClose={() => setMenu(null)}
        />
      )}
    </>
  );
}
