import "../../styles/details.css";
import { useCallback, useEffect, useState } from "react";
import { api } from "../../bridge/api";
import type { ChorusChart, SourceIcon } from "../../bridge/types";
import { formatLength, sourceText } from "../../lib/format";
import { RichText } from "../../lib/markup";
import { MetaRow } from "../../components/detail-parts";
import { usePreviewPlayer } from "../../components/preview-player";
import { DifficultiesBlock } from "../../components/detail-parts";
import { ChartPreviewButton, DetailDownload, ResultArt } from "./chart-detail-parts";
import { chorusArtUrl, chorusDifficulties, chorusItemName } from "./chart-helpers";
import type { DownloadState } from "../../lib/downloads";

export interface ChorusChartDetailProps {
  chart: ChorusChart;
  dl: DownloadState | undefined;
  downloaded: boolean;
  canDownload: boolean;
  onDownload: () => void;
  volume: number;
  // The Chorus Encore file host's base address, once the back end has told it.
  artBase: string | null;
}

export function ChorusChartDetail({
  chart,
  dl,
  downloaded,
  canDownload,
  onDownload,
  volume,
  artBase,
}: ChorusChartDetailProps) {
  const { md5 } = chart;
  const [sourceKey, setSourceKey] = useState<string | null>(null);
  const [icon, setIcon] = useState<SourceIcon | null>(null);

  const fetchPreview = useCallback(() => api.previewChorusChart(md5), [md5]);
  const player = usePreviewPlayer(fetchPreview, volume, md5);

  useEffect(() => {
    let current = true;
    setSourceKey(null);
    setIcon(null);
    api
      .chorusChartSource(md5)
      .then((key) => {
        if (!current || !key) return;
        setSourceKey(key);
        return api.getSourceIcon(key).then((answer) => {
          if (current) setIcon(answer ?? null);
        });
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [md5]);

  return (
    <div className="detail chart-detail">
      <ResultArt
        key={md5}
        url={chorusArtUrl(chart, artBase)}
        badge={
          icon?.dataUrl ? (
            <img
              className="source-badge"
              src={icon.dataUrl}
              title={icon.title || undefined}
              alt=""
            />
          ) : null
        }
      />
      <h2 className="detail-title">
        {chart.name ? <RichText value={chart.name} /> : "Unknown title"}
      </h2>
      <div className="detail-artist">
        {chart.artist ? <RichText value={chart.artist} /> : "Unknown artist"}
      </div>
      <ChartPreviewButton player={player} />
      <dl className="meta-grid">
        <MetaRow label="Album" value={chart.album} rich />
        <MetaRow label="Genre" value={chart.genre} />
        <MetaRow label="Year" value={chart.year} />
        <MetaRow label="Charter" value={chart.charter} rich />
        <MetaRow label="Length" value={chart.song_length ? formatLength(chart.song_length) : ""} />
        <MetaRow label="Background" value={chart.hasVideoBackground ? "Video" : ""} />
        {sourceKey ? <MetaRow label="Source" value={sourceText(sourceKey, icon?.title)} /> : null}
      </dl>
      <DifficultiesBlock difficulties={chorusDifficulties(chart)} />
      <DetailDownload
        dl={dl}
        downloaded={downloaded}
        canDownload={canDownload}
        onDownload={onDownload}
        itemName={chorusItemName(chart)}
      />
      <div className="path-line">From Chorus Encore, chart #{chart.chartId}</div>
    </div>
  );
}
