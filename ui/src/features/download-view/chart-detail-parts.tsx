import { useState, type ReactNode } from "react";
import { PreviewButton } from "../../components/detail-parts";
import type { PreviewPlayer } from "../../components/preview-player";
import type { DownloadState } from "../../lib/downloads";
import { DownloadProgress } from "./browse-parts";

// Art box of a result; a failed image shows the placeholder for that result only.
export function ResultArt({ url, badge }: { url: string | null; badge?: ReactNode }) {
  const [failed, setFailed] = useState<string | null>(null);
  return (
    <div className="art">
      {url && failed !== url ? (
        <img src={url} alt="Album art" onError={() => setFailed(url)} />
      ) : (
        <div className="art-placeholder">♪</div>
      )}
      {badge}
    </div>
  );
}

// Download actions of a detail panel for a result that downloads straight in.
export function DetailDownload({
  dl,
  downloaded,
  canDownload,
  onDownload,
  itemName,
  onOpenPage,
}: {
  dl: DownloadState | undefined;
  downloaded: boolean;
  canDownload: boolean;
  onDownload: () => void;
  itemName: string;
  // A way out when the failure says the file only opens in the browser.
  onOpenPage?: (() => void) | null;
}) {
  const failed = dl?.status === "error";
  let action: ReactNode;
  if (downloaded) action = <span className="in-library">✓ Added to library</span>;
  else if (dl?.status === "queued") action = <span className="dim">Queued for download</span>;
  else if (dl?.status === "active")
    action = (
      <div className="detail-progress">
        <DownloadProgress dl={dl} />
      </div>
    );
  else
    action = (
      <button
        type="button"
        className="primary"
        disabled={!canDownload}
        title={canDownload ? undefined : "Add a library folder first"}
        aria-label={`${failed ? "Retry download" : "Download"} ${itemName}`}
        onClick={onDownload}
      >
        {failed ? "Retry download" : "Download"}
      </button>
    );
  return (
    <section className="detail-actions">
      {action}
      {failed && dl?.error ? <div className="dl-error">{dl.error}</div> : null}
      {failed && onOpenPage ? (
        <button
          type="button"
          className="primary"
          aria-label={`Open download page ${itemName}`}
          onClick={onOpenPage}
        >
          Open download page ↗
        </button>
      ) : null}
    </section>
  );
}

// Chart previews fetch over the network before they sound, hence "Buffering...".
export function ChartPreviewButton({ player }: { player: PreviewPlayer }) {
  return (
    <PreviewButton
      playing={player.playing}
      loading={player.loading}
      noAudio={player.noAudio}
      noAudioLabel={player.noAudioText}
      onToggle={player.toggle}
      loadingLabel="Buffering..."
    />
  );
}
