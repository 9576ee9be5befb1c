import type { DownloadStates } from "../../lib/downloads";
import type { ChartActions } from "./chart-actions";
import { ChorusBrowser } from "./chorus-browser";
import { ChorusChartDetail } from "./chorus-chart-detail";
import { RhythmVerseBrowser } from "./rhythmverse-browser";
import { RvChartDetail } from "./rv-chart-detail";
import type { BrowseState } from "./use-browse-state";

export interface BrowseViewProps {
  browse: BrowseState;
  states: DownloadStates;
  libraryPaths: string[];
  // The download destination; null with no library folder.
  downloadPath: string | null;
  onChangeDownloadPath: (path: string) => void;
  charts: ChartActions;
}

// The Download view's main column for a chart service; the pack catalogs have their own view.
export function BrowseView(p: BrowseViewProps) {
  const { browse, states } = p;
  const place = {
    source: browse.source,
    onChangeSource: browse.setSource,
    libraryPaths: p.libraryPaths,
    downloadPath: p.downloadPath,
    onChangeDownloadPath: p.onChangeDownloadPath,
  };
  if (browse.source === "rhythmverse") {
    return (
      <RhythmVerseBrowser
        {...place}
        dlState={states.rhythmverse}
        downloadedIds={browse.downloadedRvIds}
        onDownload={p.charts.downloadRvSong}
        onOpenExternal={p.charts.openRvPage}
        selectedFileId={browse.selectedRv?.fileId ?? null}
        onSelect={browse.setSelectedRv}
      />
    );
  }
  return (
    <ChorusBrowser
      {...place}
      noVideo={browse.noVideo}
      onChangeNoVideo={browse.setNoVideo}
      dlState={states.chorus}
      downloadedMd5={browse.downloadedMd5s}
      onDownload={p.charts.downloadChorusChart}
      selectedChartMd5={browse.selectedChart?.md5 ?? null}
      artBase={browse.chorusFilesBase}
      onSelectChart={browse.setSelectedChart}
    />
  );
}

// Whether the detail column shows a chart of the current source instead of a library song.
export function hasChartDetail(browse: BrowseState): boolean {
  return (
    (browse.source === "chorus" && browse.selectedChart !== null) ||
    (browse.source === "rhythmverse" && browse.selectedRv !== null)
  );
}

export interface ChartDetailProps {
  browse: BrowseState;
  states: DownloadStates;
  canDownload: boolean;
  charts: ChartActions;
  volume: number;
}

export function ChartDetail({ browse, states, canDownload, charts, volume }: ChartDetailProps) {
  const chart = browse.source === "chorus" ? browse.selectedChart : null;
  if (chart) {
    return (
      <ChorusChartDetail
        chart={chart}
        dl={states.chorus.get(chart.md5)}
        downloaded={browse.downloadedMd5s.has(chart.md5)}
        canDownload={canDownload}
        onDownload={() => charts.downloadChorusChart(chart)}
        volume={volume}
        artBase={browse.chorusFilesBase}
      />
    );
  }
  const rv = browse.source === "rhythmverse" ? browse.selectedRv : null;
  if (!rv) return null;
  return (
    <RvChartDetail
      chart={rv}
      dl={states.rhythmverse.get(rv.fileId)}
      downloaded={browse.downloadedRvIds.has(rv.fileId)}
      canDownload={canDownload}
      onDownload={() => charts.downloadRvSong(rv)}
      onOpenExternal={() => charts.openRvPage(rv)}
      volume={volume}
    />
  );
}
