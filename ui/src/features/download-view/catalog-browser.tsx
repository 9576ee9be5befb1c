import { useEffect, useMemo, useState } from "react";
import { api } from "../../bridge/api";
import type { Catalog, CatalogEntry } from "../../bridge/types";
import { countText } from "../../lib/format";
import { rowAttr, rowKeyDown, rowListAttr } from "../../lib/row-keys";
import { errorText } from "../../lib/error-text";
import type { DownloadState } from "../../lib/downloads";
import { CatalogIcon } from "./catalog-icon";
import { catalogDescriptions, catalogLabels, packLinkKind, shownPacks } from "./catalog-model";
import { SaveToSelect } from "../../components/source-select";
import { BrowseBar, DownloadProgress } from "./browse-parts";
import type { BrowseSource, CatalogSource } from "../../lib/browse-source";
import "./download-view.css";
import "./catalog.css";

export interface CatalogBrowserProps {
  source: CatalogSource;
  onChangeSource: (source: BrowseSource) => void;
  libraryPaths: string[];
  downloadPath: string | null;
  onChangeDownloadPath: (path: string) => void;
  dlState: ReadonlyMap<string, DownloadState>;
  onDownload: (entry: CatalogEntry) => void;
  onOpen: (entry: CatalogEntry) => void;
}

export const noPacksText =
  "No links are filled in for this source yet. Add them in setlist-catalog.json in your config folder.";

function PackAction(p: {
  entry: CatalogEntry;
  dl: DownloadState | undefined;
  canDownload: boolean;
  onDownload: () => void;
  onOpen: () => void;
}) {
  const { dl } = p;
  // Handing a link to the browser installs nothing, so it is not "Done".
  if (dl?.status === "done")
    return dl.openedInBrowser ? (
      <span className="dim">Opened in browser</span>
    ) : (
      <span className="in-library">✓ Done</span>
    );
  if (dl?.status === "queued") return <span className="dim">Queued</span>;
  if (dl?.status === "active") return <DownloadProgress dl={dl} pulse showReceived />;
  if (packLinkKind(p.entry.url) === "download") {
    const failed = dl?.status === "error";
    return (
      <button
        type="button"
        disabled={!p.canDownload}
        title={failed ? dl?.error : undefined}
        aria-label={`${failed ? "Retry" : "Download"} ${p.entry.name}`}
        onClick={p.onDownload}
      >
        {failed ? "Retry" : "Download"}
      </button>
    );
  }
  return (
    <button
      type="button"
      title={p.entry.url}
      aria-label={`Open ${p.entry.name}`}
      onClick={p.onOpen}
    >
      Open ↗
    </button>
  );
}

// The packs of one catalog source, each downloaded into the library or opened in the browser.
export function CatalogBrowser(p: CatalogBrowserProps) {
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [filter, setFilter] = useState("");

  useEffect(() => {
    let gone = false;
    api.getSetlistCatalog().then(
      (c) => {
        if (!gone) setCatalog(c);
      },
      (e: unknown) => {
        if (!gone) setLoadError(errorText(e));
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const shown = useMemo(() => shownPacks(catalog, p.source, filter), [catalog, p.source, filter]);
  const label = catalogLabels[p.source];
  const canDownload = p.libraryPaths.length > 0;
  const sourceEmpty = catalog !== null && (catalog[p.source] ?? []).length === 0;

  return (
    <div className="browse-view catalog-view">
      <BrowseBar
        source={p.source}
        onChangeSource={p.onChangeSource}
        placeholder={`Filter ${label}`}
        value={filter}
        onChange={setFilter}
      >
        <span className="count dim">{countText(shown.length, "pack", "packs")}</span>
      </BrowseBar>
      <div className="browse-options">
        <span className="catalog-description dim" title={catalogDescriptions[p.source]}>
          {catalogDescriptions[p.source]}
        </span>
        <SaveToSelect
          libraryPaths={p.libraryPaths}
          downloadPath={p.downloadPath}
          onChange={p.onChangeDownloadPath}
        />
      </div>
      {!canDownload && (
        <div className="browse-notice">
          Add a library folder (in Settings) to choose where packs are saved.
        </div>
      )}
      {loadError !== null && <div className="browse-notice error">{loadError}</div>}
      <div className="browse-results">
        {sourceEmpty && <div className="catalog-empty dim">{noPacksText}</div>}
        {shown.length > 0 && (
          <div className="result-list" role="list" aria-label={label} {...{ [rowListAttr]: "" }}>
            {shown.map((entry, i) => (
              <div
                key={entry.name}
                className="browse-row catalog-row"
                role="listitem"
                tabIndex={i === 0 ? 0 : -1}
                {...{ [rowAttr]: "" }}
                onKeyDown={(e) => rowKeyDown(e, {})}
              >
                <div className="catalog-name">
                  {entry.icon && <CatalogIcon iconKey={entry.icon} />}
                  <span className="row-title">{entry.name}</span>
                </div>
                <div className="row-action">
                  <PackAction
                    entry={entry}
                    dl={p.dlState.get(entry.name)}
                    canDownload={canDownload}
                    onDownload={() => p.onDownload(entry)}
                    onOpen={() => p.onOpen(entry)}
                  />
                </div>
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
