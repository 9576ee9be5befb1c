import { useMissingFolders } from "../../components/use-missing-folders";
import { formatCount } from "../../lib/format";
import { themeOptions, type ThemeChoice } from "../../lib/theme";

export interface SettingsViewProps {
  libraryPaths: string[];
  // The download destination; null with no library folder.
  downloadPath: string | null;
  onChangeDownloadPath: (folder: string) => void;
  onAddFolders: () => void;
  onRemoveFolder: (folder: string) => void;
  onRescan: () => void;
  scanning: boolean;
  songCount: number;
  theme: ThemeChoice;
  onChangeTheme: (choice: ThemeChoice) => void;
  previewVolume: number;
  onChangePreviewVolume: (v: number) => void;
}

export function SettingsView(p: SettingsViewProps) {
  const volume = Math.round(p.previewVolume * 100);
  const hasFolders = p.libraryPaths.length > 0;
  const missing = useMissingFolders(p.libraryPaths, p.scanning);
  return (
    <div className="settings">
      <h1>Settings</h1>
      <section className="settings-section">
        <h2>Appearance</h2>
        <p className="desc">Choose the colour theme.</p>
        <div className="radio-list">
          {themeOptions.map((o) => (
            <label key={o.value} className="radio-row">
              <input
                type="radio"
                name="theme"
                value={o.value}
                checked={p.theme === o.value}
                onChange={() => p.onChangeTheme(o.value)}
              />
              <span>{o.label}</span>
            </label>
          ))}
        </div>
      </section>
      <section className="settings-section">
        <h2>Audio preview</h2>
        <p className="desc">Volume for the in-app song preview player.</p>
        <div className="volume-row">
          <input
            type="range"
            min={0}
            max={100}
            step={1}
            aria-label="Preview volume"
            value={volume}
            onChange={(e) => p.onChangePreviewVolume(Number(e.target.value) / 100)}
          />
          <span className="volume-value">{volume}%</span>
        </div>
      </section>
      <section className="settings-section">
        <div className="section-row">
          <h2>Library folders</h2>
          <div className="actions">
            <button type="button" onClick={p.onAddFolders}>
              Add folder...
            </button>
            <button type="button" disabled={p.scanning || !hasFolders} onClick={p.onRescan}>
              {p.scanning ? "Scanning..." : "Rescan library"}
            </button>
          </div>
        </div>
        <p className="desc">
          Tarravel scans these folders for Clone Hero / YARG songs.
          {hasFolders && ` Currently ${formatCount(p.songCount)} songs indexed.`}
        </p>
        {!hasFolders ? (
          <div className="note">
            No folders added yet. Click "Add folder..." to point Tarravel at your songs.
          </div>
        ) : (
          <div className="folder-list">
            {p.libraryPaths.map((f) => (
              <div key={f} className="folder-row">
                <span className="folder-path" title={f}>
                  {f}
                </span>
                {missing.has(f) && <span className="folder-missing">Folder not found</span>}
                <button type="button" onClick={() => p.onRemoveFolder(f)}>
                  Remove
                </button>
              </div>
            ))}
          </div>
        )}
      </section>
      <section className="settings-section">
        <h2>Default download folder</h2>
        <p className="desc">Songs and setlists you download are saved here.</p>
        {!hasFolders ? (
          <div className="note">Add a library folder above to choose a download destination.</div>
        ) : (
          <div className="radio-list">
            {p.libraryPaths.map((f) => (
              <label key={f} className="radio-row">
                <input
                  type="radio"
                  name="downloadPath"
                  value={f}
                  checked={p.downloadPath === f}
                  onChange={() => p.onChangeDownloadPath(f)}
                />
                <span className="folder-path" title={f}>
                  {f}
                </span>
              </label>
            ))}
          </div>
        )}
      </section>
    </div>
  );
}
