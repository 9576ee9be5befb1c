import "../../styles/details.css";
import { useCallback, useEffect, useState } from "react";
import { api } from "../../bridge/api";
import type { PreviewResult, Setlist, Song, SourceIcon } from "../../bridge/types";
import { formatLabel, formatLength, formatSize, sourceText } from "../../lib/format";
import { RichText, stripTags } from "../../lib/markup";
import { Icon } from "../../components/icons";
import { DifficultiesBlock, MetaRow, PreviewButton } from "../../components/detail-parts";
import { PreviewUnavailable, usePreviewPlayer } from "../../components/preview-player";

export interface SongDetailProps {
  song: Song | null | undefined;
  setlists: Setlist[];
  onAddToSetlist: (setlistId: string, songId: string) => void;
  onOpenFolder: (path: string) => void;
  onDelete: (song: Song) => void;
  volume: number;
  onRegisterPreview: (toggle: () => void) => void;
  onBrowseCharter: (charter: string) => void;
  onBrowseSource: (icon: string) => void;
}

function formatText(format: string): string {
  if (format === "Con") return "Rock Band (CON)";
  if (format === "Sng") return "Clone Hero (.sng)";
  return formatLabel(format);
}

const noPreview = () => Promise.resolve({ urls: [], offsetMs: 0 });

// An empty answer for a song whose folder went away says so, rather than "no audio".
async function songPreview(song: Song): Promise<PreviewResult> {
  const answer = await api.getPreviewAudio(song.path, song.previewStartMs ?? 0);
  if (answer.urls.length === 0 && (await api.missingPaths([song.path])).length > 0) {
    throw new PreviewUnavailable("This song's folder is gone");
  }
  return answer;
}

export function SongDetail(props: SongDetailProps) {
  const { song, setlists, volume, onRegisterPreview } = props;
  const [art, setArt] = useState<string | null>(null);
  const [sourceIcon, setSourceIcon] = useState<SourceIcon | null>(null);
  const [chosenSetlist, setChosenSetlist] = useState("");
  const [confirmDelete, setConfirmDelete] = useState(false);

  const fetchPreview = useCallback(() => (song ? songPreview(song) : noPreview()), [song]);
  const player = usePreviewPlayer(fetchPreview, volume, song ? song.path : null);

  useEffect(() => {
    onRegisterPreview(player.toggle);
  });

  useEffect(() => {
    let current = true;
    setArt(null);
    setSourceIcon(null);
    setConfirmDelete(false);
    if (!song) return;
    if (song.hasAlbumArt) {
      api
        .getAlbumArt(song.path, song.artPath ?? null)
        .then((url) => {
          if (current) setArt(url ?? null);
        })
        .catch(() => undefined);
    }
    if (song.icon) {
      api
        .getSourceIcon(song.icon)
        .then((icon) => {
          if (current) setSourceIcon(icon ?? null);
        })
        .catch(() => undefined);
    }
    return () => {
      current = false;
    };
  }, [song]);

  if (!song) {
    return (
      <div className="detail empty-detail">
        <p className="dim">Select a song to see its details.</p>
      </div>
    );
  }

  const chosenExists = setlists.some((s) => s.id === chosenSetlist);

  return (
    <div className="detail">
      <div className="art">
        {art ? (
          <img src={art} alt="Album art" onError={() => setArt(null)} />
        ) : (
          <div className="art-placeholder">♪</div>
        )}
        {sourceIcon?.dataUrl ? (
          <img
            className="source-badge"
            src={sourceIcon.dataUrl}
            title={sourceIcon.title ?? undefined}
            alt=""
          />
        ) : null}
      </div>
      <h2 className="detail-title">
        {song.name ? <RichText value={song.name} /> : "Unknown title"}
      </h2>
      <div className="detail-artist">
        {song.artist ? <RichText value={song.artist} /> : "Unknown artist"}
      </div>
      <PreviewButton
        playing={player.playing}
        loading={player.loading}
        noAudio={player.noAudio}
        noAudioLabel={player.noAudioText}
        onToggle={player.toggle}
      />
      <dl className="meta-grid">
        <MetaRow label="Album" value={song.album} rich />
        <MetaRow label="Genre" value={song.genre} />
        <MetaRow label="Year" value={song.year} />
        <MetaRow
          label="Charter"
          value={
            song.charter ? (
              <button
                type="button"
                className="browse-link"
                title="Show all songs by this charter"
                onClick={() => props.onBrowseCharter(stripTags(song.charter).trim())}
              >
                <RichText value={song.charter} />
              </button>
            ) : (
              ""
            )
          }
        />
        <MetaRow label="Length" value={formatLength(song.songLengthMs)} />
        <MetaRow label="Format" value={formatText(song.format)} />
        <MetaRow label="Size" value={formatSize(song.sizeBytes)} />
        {song.icon ? (
          <MetaRow
            label="Source"
            value={
              <button
                type="button"
                className="browse-link"
                title="Show all songs from this source"
                onClick={() => props.onBrowseSource(song.icon)}
              >
                {sourceText(song.icon, sourceIcon?.title)}
              </button>
            }
          />
        ) : null}
      </dl>
      <DifficultiesBlock difficulties={song.difficulties ?? {}} />
      {song.stems && song.stems.length > 0 ? (
        <section className="detail-block">
          <h3>Audio stems</h3>
          <div className="chips">
            {song.stems.map((stem, i) => (
              <span className="chip" key={`${stem}-${i}`}>
                {stem}
              </span>
            ))}
          </div>
        </section>
      ) : null}
      <section className="detail-actions">
        <button
          type="button"
          className="primary with-icon"
          onClick={() => props.onOpenFolder(song.path)}
        >
          <Icon name="folder" />
          <span>Open folder</span>
        </button>
        <div className="add-to-setlist">
          <select
            aria-label="Setlist"
            value={chosenExists ? chosenSetlist : ""}
            onChange={(e) => setChosenSetlist(e.target.value)}
          >
            <option value="">Add to setlist...</option>
            {setlists.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
          <button
            type="button"
            disabled={!chosenExists}
            onClick={() => props.onAddToSetlist(chosenSetlist, song.id)}
          >
            Add
          </button>
        </div>
        {confirmDelete ? (
          <div className="confirm-delete">
            <span>Move to trash?</span>
            <button type="button" className="danger" onClick={() => props.onDelete(song)}>
              Delete
            </button>
            <button type="button" onClick={() => setConfirmDelete(false)}>
              Cancel
            </button>
          </div>
        ) : (
          <button type="button" className="danger with-icon" onClick={() => setConfirmDelete(true)}>
            <Icon name="bin" />
            <span>Delete song...</span>
          </button>
        )}
      </section>
      <div className="path-line" title={song.path}>
        {song.path}
      </div>
    </div>
  );
}

export default SongDetail;
