import "./setlists.css";
import { useRef, useState, type MouseEvent } from "react";
import type { Setlist, Song } from "../../bridge/types";
import { formatLength, lastPathPart } from "../../lib/format";
import { RichText } from "../../lib/markup";
import { rowAttr, rowKeyDown, rowListAttr } from "../../lib/row-keys";
import type { SongLookup } from "../../lib/song-lookup";
import { Icon } from "../../components/icons";
import { movedEntry, withoutSong } from "./setlist-ops";

export interface SetlistViewProps {
  setlist: Setlist;
  songById: SongLookup;
  selectedId: string | null;
  onSelect: (songId: string) => void;
  onUpdate: (setlist: Setlist) => void;
  onDelete: (setlistId: string) => void;
  onExport: (setlist: Setlist) => void;
  onRefresh: (setlistId: string) => void;
  onContextMenu: (song: Song, x: number, y: number) => void;
}

function useSetlistTitle({ setlist, onUpdate }: Pick<SetlistViewProps, "setlist" | "onUpdate">) {
  const [renaming, setRenaming] = useState(false);
  const [edited, setEdited] = useState(setlist.name);
  // Enter commits and then the field loses focus; only the first of the two may count.
  const done = useRef(false);

  const begin = () => {
    done.current = false;
    setEdited(setlist.name);
    setRenaming(true);
  };
  const commit = () => {
    if (done.current) return;
    done.current = true;
    const name = edited.trim();
    if (name !== "" && name !== setlist.name) onUpdate({ ...setlist, name });
    else setEdited(setlist.name);
    setRenaming(false);
  };
  const cancel = () => {
    done.current = true;
    setEdited(setlist.name);
    setRenaming(false);
  };

  const node = renaming ? (
    <input
      className="title-input"
      autoFocus
      value={edited}
      onChange={(e) => setEdited(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
        else if (e.key === "Escape") cancel();
      }}
      onBlur={commit}
    />
  ) : (
    <h1 title="Double-click to rename" onDoubleClick={begin}>
      {setlist.name}
    </h1>
  );
  return { begin, node };
}

// What a missing entry was: its folder or file name, the whole id as the row's tooltip.
function MissingSong({ id }: { id: string }) {
  return (
    <>
      <span className="missing-name">{lastPathPart(id)}</span>{" "}
      <span>(missing song, no longer in library)</span>
    </>
  );
}

export function SetlistView(props: SetlistViewProps) {
  // A fresh title state per setlist: no rename mode carries over to another setlist.
  return <SetlistPage key={props.setlist.id} {...props} />;
}

function SetlistPage(props: SetlistViewProps) {
  const { setlist, songById, selectedId } = props;
  const title = useSetlistTitle(props);
  const dynamic = setlist.rules !== undefined && setlist.rules !== null;
  const totalMs = setlist.songIds.reduce(
    (sum, id) => sum + (songById.get(id)?.songLengthMs ?? 0),
    0,
  );

  const move = (index: number, delta: -1 | 1) => (e: MouseEvent) => {
    e.stopPropagation();
    const next = movedEntry(setlist, index, delta);
    if (next !== setlist) props.onUpdate(next);
  };
  const remove = (id: string) => (e: MouseEvent) => {
    e.stopPropagation();
    props.onUpdate(withoutSong(setlist, id));
  };

  const selectedIndex = selectedId === null ? -1 : setlist.songIds.indexOf(selectedId);
  return (
    <div className="setlist-view">
      <div className="setlist-header">
        <div className="setlist-heading">
          {title.node}
          <div className="setlist-meta">
            {dynamic ? (
              <span className="pill with-icon">
                <Icon name="dynamic" />
                <span>Dynamic</span>
              </span>
            ) : null}
            <span>
              {setlist.songIds.length} songs, {formatLength(totalMs)}
            </span>
          </div>
        </div>
        <span className="spacer" />
        {/* The buttons wrap as one group, never one of them alone. */}
        <div className="setlist-actions">
          {dynamic ? (
            <button
              type="button"
              title="Re-run this setlist's rules against your current library"
              onClick={() => props.onRefresh(setlist.id)}
            >
              Refresh
            </button>
          ) : null}
          <button type="button" onClick={title.begin}>
            Rename
          </button>
          <button
            type="button"
            disabled={setlist.songIds.length === 0}
            onClick={() => props.onExport(setlist)}
          >
            Export Setlist
          </button>
          <button type="button" className="danger" onClick={() => props.onDelete(setlist.id)}>
            Delete
          </button>
        </div>
      </div>
      {setlist.songIds.length === 0 ? (
        <p className="dim setlist-empty">
          This setlist is empty. Select songs in the Library and use "Add to setlist".
        </p>
      ) : (
        <ol className="setlist-songs" {...{ [rowListAttr]: "" }}>
          {setlist.songIds.map((id, index) => {
            const song = songById.get(id);
            return (
              <li
                key={`${id}-${index}`}
                className={`setlist-row${id === selectedId ? " selected" : ""}${song ? "" : " missing"}`}
                tabIndex={(selectedIndex >= 0 ? selectedIndex : 0) === index ? 0 : -1}
                {...{ [rowAttr]: "" }}
                onKeyDown={(e) =>
                  rowKeyDown(e, {
                    onEnter: song ? () => props.onSelect(id) : undefined,
                    onMenu: song ? (x, y) => props.onContextMenu(song, x, y) : undefined,
                  })
                }
                onClick={() => {
                  if (song) props.onSelect(id);
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  if (song) props.onContextMenu(song, e.clientX, e.clientY);
                }}
              >
                <span className="pos">{index + 1}</span>
                <span className="title" title={song ? undefined : id}>
                  {song ? <RichText value={song.name} /> : <MissingSong id={id} />}
                </span>
                <span className="artist">{song ? <RichText value={song.artist} /> : null}</span>
                <span className="length">{song ? formatLength(song.songLengthMs) : ""}</span>
                <span className="row-actions">
                  <button type="button" className="small" title="Move up" onClick={move(index, -1)}>
                    ↑
                  </button>
                  <button
                    type="button"
                    className="small"
                    title="Move down"
                    onClick={move(index, 1)}
                  >
                    ↓
                  </button>
                  <button type="button" className="small" title="Remove" onClick={remove(id)}>
                    ×
                  </button>
                </span>
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}
