import { memo, useCallback, useState } from "react";
import { api } from "../../bridge/api";
import type { ChorusChart } from "../../bridge/types";
import type { ContextMenuItem } from "../../components/context-menu";
import { countText, formatLength } from "../../lib/format";
import { instrumentLabel, songInstruments } from "../../lib/instruments";
import { RichText } from "../../lib/markup";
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
  chorusArtUrl,
  chorusCopyText,
  chorusDifficulties,
  chorusInstrumentOptions,
  chorusItemName,
} from "./chart-helpers";
import type { DownloadState } from "../../lib/downloads";
import { useChartSearch, type SearchPage } from "./use-chart-search";

export interface ChorusBrowserProps extends BrowsePlace {
  noVideo: boolean;
  onChangeNoVideo: (noVideo: boolean) => void;
  dlState: ReadonlyMap<string, DownloadState>;
  downloadedMd5: ReadonlySet<string>;
  onDownload: (chart: ChorusChart) => void;
  selectedChartMd5: string | null;
  onSelectChart: (chart: ChorusChart) => void;
  artBase: string | null;
}

interface ChorusParams {
  query: string;
  instrument: string;
}

const fetchChorus = async (
  { query, instrument }: ChorusParams,
  page: number,
): Promise<SearchPage<ChorusChart>> => {
  const answer = await api.searchChorus(query, page, instrument);
  return { total: answer.found, items: answer.data };
};

const chorusTexts: BrowseTexts = {
  placeholder: "Search Chorus Encore by title, artist, or charter",
  noFolderNotice: "Add a library folder (in Settings) to choose where downloaded charts are saved.",
  emptyHeading: "Browse Chorus Encore",
  emptyText:
    "Search the community chart database and download charts straight into your library. Leave the box empty and hit Search to see the most recently added charts. Click a result to see its details.",
  noMatchText: "No charts matched your search.",
};

const chartKey = (chart: ChorusChart) => chart.md5;

export function ChorusBrowser(props: ChorusBrowserProps) {
  const [query, setQuery] = useState("");
  const [instrument, setInstrument] = useState("");
  const s = useChartSearch(fetchChorus);
  const canDownload = props.libraryPaths.length > 0;
  const { search } = s;
  const startSearch = useCallback(() => search({ query, instrument }), [search, query, instrument]);

  const menuItems = (chart: ChorusChart): ContextMenuItem[] => [
    downloadMenuItem(
      props.dlState.get(chart.md5),
      props.downloadedMd5.has(chart.md5),
      canDownload,
      () => props.onDownload(chart),
    ),
    copyMenuItem(chorusCopyText(chart)),
  ];

  return (
    <BrowseFrame
      place={props}
      texts={chorusTexts}
      search={s}
      query={query}
      onQuery={setQuery}
      onSearch={startSearch}
      options={
        <>
          <OptionSelect
            label="Instrument"
            options={chorusInstrumentOptions}
            value={instrument}
            onChange={setInstrument}
          />
          <label className="tick">
            <input
              type="checkbox"
              checked={props.noVideo}
              onChange={(e) => props.onChangeNoVideo(e.target.checked)}
            />
            <span>Skip video backgrounds</span>
          </label>
        </>
      }
      count={
        s.total > 0 && <span className="dim count">{countText(s.total, "chart", "charts")}</span>
      }
      itemKey={chartKey}
      selectedKey={props.selectedChartMd5}
      menuItems={menuItems}
      renderRow={(chart, { tabbable, onMenu }) => (
        <ChorusRow
          key={`${chart.chartId}-${chart.md5}`}
          chart={chart}
          tabbable={tabbable}
          artBase={props.artBase}
          dl={props.dlState.get(chart.md5)}
          inLibrary={props.downloadedMd5.has(chart.md5)}
          selected={props.selectedChartMd5 === chart.md5}
          canDownload={canDownload}
          onDownload={props.onDownload}
          onSelect={props.onSelectChart}
          onMenu={onMenu}
        />
      )}
    />
  );
}

// Rows only redraw when their own state changes, not on every progress event of another row.
const ChorusRow = memo(function ChorusRow({
  chart,
  dl,
  inLibrary,
  selected,
  canDownload,
  onDownload,
  onSelect,
  onMenu,
  tabbable,
  artBase,
}: RowState<ChorusChart> & { chart: ChorusChart; artBase: string | null }) {
  const instruments = [...songInstruments(chorusDifficulties(chart))];
  const name = chorusItemName(chart);
  return (
    <ResultRow
      art={chorusArtUrl(chart, artBase)}
      tabbable={tabbable}
      title={chart.name ? <RichText value={chart.name} /> : "Unknown"}
      sub={
        <>
          {chart.artist ? <RichText value={chart.artist} /> : "Unknown artist"}
          {chart.charter ? (
            <>
              {", "}
              <span className="dim">
                charted by <RichText value={chart.charter} />
              </span>
            </>
          ) : null}
        </>
      }
      chips={
        <>
          {instruments.map((k) => (
            <span key={k} className="chip">
              {instrumentLabel(k)}
            </span>
          ))}
          {chart.hasVideoBackground && <span className="chip accent">video</span>}
        </>
      }
      length={chart.song_length ? formatLength(chart.song_length) : ""}
      action={
        <DownloadCell
          dl={dl}
          inLibrary={inLibrary}
          canDownload={canDownload}
          onDownload={() => onDownload(chart)}
          itemName={name}
        />
      }
      selected={selected}
      onSelect={() => onSelect(chart)}
      onContextMenu={(x, y) => onMenu(chart, x, y)}
    />
  );
});
