import "../../styles/details.css";
import { useCallback } from "react";
import { api } from "../../bridge/api";
import type { RvSong } from "../../bridge/types";
import { formatLength, formatSize } from "../../lib/format";
import { MetaRow } from "../../components/detail-parts";
import { usePreviewPlayer } from "../../components/preview-player";
import { DifficultiesBlock } from "../../components/detail-parts";
import { ChartPreviewButton, DetailDownload, ResultArt } from "./chart-detail-parts";
import { conTag, isDirectRv, needsBrowser, rvItemName } from "./chart-helpers";
import type { DownloadState } from "../../lib/downloads";

export interface RvChartDetailProps {
  chart: RvSong;
  dl: DownloadState | undefined;
  downloaded: boolean;
  canDownload: boolean;
  onDownload: () => void;
  onOpenExternal: () => void;
  volume: number;
}

export function RvChartDetail({
  chart,
  dl,
  downloaded,
  canDownload,
  onDownload,
  onOpenExternal,
  volume,
}: RvChartDetailProps) {
  const { downloadUrl, fileId } = chart;
  const direct = isDirectRv(chart);
  const fetchPreview = useCallback(() => api.previewRhythmverse(downloadUrl), [downloadUrl]);
  const player = usePreviewPlayer(fetchPreview, volume, fileId);

  return (
    <div className="detail chart-detail">
      <ResultArt key={fileId} url={chart.albumArtUrl} />
      <h2 className="detail-title">{chart.title || "Unknown title"}</h2>
      <div className="detail-artist">{chart.artist || "Unknown artist"}</div>
      {direct && <ChartPreviewButton player={player} />}
      <dl className="meta-grid">
        <MetaRow label="Album" value={chart.album} />
        <MetaRow label="Genre" value={chart.genre} />
        <MetaRow label="Year" value={chart.year} />
        <MetaRow label="Charter" value={chart.charter} />
        <MetaRow
          label="Length"
          value={chart.songLengthMs ? formatLength(chart.songLengthMs) : ""}
        />
        {conTag(chart.gameformat) === "CON" ? <MetaRow label="Format" value="CON file" /> : null}
        <MetaRow label="Size" value={chart.sizeBytes ? formatSize(chart.sizeBytes) : ""} />
      </dl>
      <DifficultiesBlock difficulties={chart.difficulties ?? {}} />
      {downloaded || direct ? (
        <DetailDownload
          dl={dl}
          downloaded={downloaded}
          canDownload={canDownload}
          onDownload={onDownload}
          itemName={rvItemName(chart)}
          onOpenPage={chart.openUrl && needsBrowser(dl) ? onOpenExternal : null}
        />
      ) : (
        <section className="detail-actions">
          <button
            type="button"
            className="primary"
            aria-label={`Open download page ${rvItemName(chart)}`}
            onClick={onOpenExternal}
          >
            Open download page ↗
          </button>
          <div className="dim small">Hosted externally, opens in your browser.</div>
        </section>
      )}
      <div className="path-line">From RhythmVerse, {chart.fileName}</div>
    </div>
  );
}
