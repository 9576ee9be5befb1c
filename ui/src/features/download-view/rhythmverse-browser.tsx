import { memo, useCallback, useState } from "react";
import { api } from "../../bridge/api";
import type { RvSong } from "../../bridge/types";
import type { ContextMenuItem } from "../../components/context-menu";
import { formatLength, formatSize } from "../../lib/format";
import { instrumentLabel, songInstruments } from "../../lib/instruments";
import {
  BrowseFrame,
  DownloadCell,
  OptionSelect,
  ResultRow,
  copyMenuItem,
  downloadMenuItem,
  type BrowsePlace,
  type BrowseTexts,
  type RowState,
} from "./browse-parts";
import {
  conTag,
  isDirectRv,
  needsBrowser,
  rvCopyText,
  rvGenreOptions,
  rvInstrumentOptions,
  rvItemName,
} from "./chart-helpers";
import type { DownloadState } from "../../lib/downloads";
import { useChartSearch, type SearchPage } from "./use-chart-search";

export interface RhythmVerseBrowserProps extends BrowsePlace {
  dlState: ReadonlyMap<string, DownloadState>;
  downloadedIds: ReadonlySet<string>;
  onDownload: (song: RvSong) => void;
  onOpenExternal: (song: RvSong) => void;
  selectedFileId: string | null;
  onSelect: (song: RvSong) => void;
}

interface RvParams {
  query: string;
  instrument: string;
  year: string;
  genre: string;
}

const fetchRv = async (p: RvParams, page: number): Promise<SearchPage<RvSong>> => {
  const answer = await api.searchRhythmverse(p.query, page, p.instrument, p.year, p.genre);
  return { total: answer.total, items: answer.songs };
};

const rvTexts: BrowseTexts = {
  placeholder: "Search RhythmVerse by title or artist",
  noFolderNotice: "Add a library folder (in Settings) to choose where downloads are saved.",
  emptyHeading: "Browse RhythmVerse",
  emptyText:
    "The largest collection of charts for YARG, Clone Hero and Rock Band. Search or apply filters; hit Search with an empty box for the latest. RhythmVerse-hosted charts download straight in; externally hosted ones open in your browser.",
  noMatchText: "No charts matched.",
};

const rvKey = (song: RvSong) => song.fileId;

export function RhythmVerseBrowser(props: RhythmVerseBrowserProps) {
  const [query, setQuery] = useState("");
  const [instrument, setInstrument] = useState("");
  const [genre, setGenre] = useState("");
  const [year, setYear] = useState("");
  const s = useChartSearch(fetchRv);
  const canDownload = props.libraryPaths.length > 0;
  const { search } = s;
  const startSearch = useCallback(
    () => search({ query, instrument, year, genre }),
    [search, query, instrument, year, genre],
  );

  const openPageItem = (song: RvSong): ContextMenuItem => ({
    label: "Open download page ↗",
    onClick: () => props.onOpenExternal(song),
  });
  const menuItems = (song: RvSong): ContextMenuItem[] => {
    const dl = props.dlState.get(song.fileId);
    if (!isDirectRv(song)) return [openPageItem(song), copyMenuItem(rvCopyText(song))];
    const items = [
      downloadMenuItem(dl, props.downloadedIds.has(song.fileId), canDownload, () =>
        props.onDownload(song),
      ),
    ];
    if (song.openUrl && needsBrowser(dl)) items.push(openPageItem(song));
    return [...items, copyMenuItem(rvCopyText(song))];
  };

  return (
    <BrowseFrame
      place={props}
      texts={rvTexts}
      search={s}
      query={query}
      onQuery={setQuery}
      onSearch={startSearch}
      options={
        <>
          <OptionSelect
            label="Instrument"
            options={rvInstrumentOptions}
            value={instrument}
            onChange={setInstrument}
          />
          <OptionSelect label="Genre" options={rvGenreOptions} value={genre} onChange={setGenre} />
        </>
      }
      applyWith={
        <input
          type="number"
          className="year-box"
          aria-label="Year"
          placeholder="Year"
          value={year}
          onChange={(e) => setYear(e.target.value)}
        />
      }
      itemKey={rvKey}
      selectedKey={props.selectedFileId}
      menuItems={menuItems}
      renderRow={(song, { tabbable, onMenu }) => (
        <RvRow
          key={song.fileId}
          song={song}
          tabbable={tabbable}
          dl={props.dlState.get(song.fileId)}
          inLibrary={props.downloadedIds.has(song.fileId)}
          selected={props.selectedFileId === song.fileId}
          canDownload={canDownload}
          onDownload={props.onDownload}
          onOpenExternal={props.onOpenExternal}
          onSelect={props.onSelect}
          onMenu={onMenu}
        />
      )}
    />
  );
}

const RvRow = memo(function RvRow({
  song,
  dl,
  inLibrary,
  selected,
  canDownload,
  onDownload,
  onOpenExternal,
  onSelect,
  onMenu,
  tabbable,
}: RowState<RvSong> & { song: RvSong; onOpenExternal: (song: RvSong) => void }) {
  const instruments = [...songInstruments(song.difficulties)];
  const con = conTag(song.gameformat);
  const name = rvItemName(song);
  return (
    <ResultRow
      art={song.albumArtUrl}
      tabbable={tabbable}
      title={song.title || "Unknown"}
      sub={
        <>
          {song.artist || "Unknown artist"}
          {song.charter ? (
            <>
              {", "}
              <span className="dim">{song.charter}</span>
            </>
          ) : null}
        </>
      }
      chips={
        <>
          {con && <span className="chip accent">{con}</span>}
          {instruments.map((k) => (
            <span key={k} className="chip">
              {instrumentLabel(k)}
            </span>
          ))}
        </>
      }
      length={
        <>
          {song.songLengthMs ? formatLength(song.songLengthMs) : ""}
          {song.sizeBytes > 0 && <div className="row-size">{formatSize(song.sizeBytes)}</div>}
        </>
      }
      action={
        isDirectRv(song) ? (
          <DownloadCell
            dl={dl}
            inLibrary={inLibrary}
            canDownload={canDownload}
            pulse
            onDownload={() => onDownload(song)}
            itemName={name}
            openPage={
              song.openUrl && needsBrowser(dl)
                ? { url: song.openUrl, onOpen: () => onOpenExternal(song) }
                : null
            }
          />
        ) : inLibrary ? (
          <span className="in-library">✓ In library</span>
        ) : (
          <button
            type="button"
            title={song.openUrl}
            aria-label={`Open download page ${name}`}
            onClick={() => onOpenExternal(song)}
          >
            Open ↗
          </button>
        )
      }
      selected={selected}
      onSelect={() => onSelect(song)}
      onContextMenu={(x, y) => onMenu(song, x, y)}
    />
  );
});
