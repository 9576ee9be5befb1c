import "./duplicates.css";
import { useId, useMemo } from "react";
import type { Song } from "../../bridge/types";
import { formatCount, formatSize } from "../../lib/format";
import { RichText, stripTags } from "../../lib/markup";
import { rowAttr, rowKeyDown, rowListAttr } from "../../lib/row-keys";

export interface DuplicateGroup {
  key: string;
  label: string;
  songs: Song[];
}

const orUnknown = (text: string) => stripTags(text ?? "") || "Unknown";

// Songs sharing a chart MD5, biggest groups first, then by label. Songs without a hash
// never group: an empty hash means the chart could not be read, not that charts match.
export function duplicateGroups(songs: readonly Song[]): DuplicateGroup[] {
  const byHash = new Map<string, Song[]>();
  for (const song of songs) {
    if (!song.hash) continue;
    const group = byHash.get(song.hash);
    if (group) group.push(song);
    else byHash.set(song.hash, [song]);
  }
  const groups: DuplicateGroup[] = [];
  for (const [key, members] of byHash) {
    if (members.length < 2) continue;
    const first = members[0];
    groups.push({
      key,
      label: `${orUnknown(first.artist)} - ${orUnknown(first.name)}`,
      songs: members,
    });
  }
  groups.sort((a, b) => b.songs.length - a.songs.length || a.label.localeCompare(b.label));
  return groups;
}

export interface DuplicatesViewProps {
  songs: Song[];
  selectedId: string | null;
  onSelect: (songId: string) => void;
  onContextMenu: (song: Song, x: number, y: number) => void;
}

export function duplicatesSummaryText(groups: number, involved: number): string {
  return `${formatCount(groups)} duplicate groups, ${formatCount(involved)} songs involved`;
}

export function DuplicatesView({
  songs,
  selectedId,
  onSelect,
  onContextMenu,
}: DuplicatesViewProps) {
  const groups = useMemo(() => duplicateGroups(songs), [songs]);
  const headId = useId();
  if (groups.length === 0) {
    return (
      <div className="empty">
        <h2>No duplicates found</h2>
        <p className="dim">
          No two songs share an identical chart MD5. Duplicates are matched on the MD5 hash of the
          chart, so only true byte-identical copies are flagged.
        </p>
      </div>
    );
  }
  const involved = groups.reduce((n, g) => n + g.songs.length, 0);
  const all = groups.flatMap((g) => g.songs);
  const tabbableId = all.some((s) => s.id === selectedId) ? selectedId : all[0].id;
  return (
    <div className="dupes" {...{ [rowListAttr]: "" }}>
      <p className="dupes-summary">{duplicatesSummaryText(groups.length, involved)}</p>
      {/* Each group is a grid of its songs, named by its head. */}
      {groups.map((group, g) => {
        const first = group.songs[0];
        return (
          <section
            className="dupe-group"
            key={group.key}
            role="grid"
            aria-labelledby={`${headId}-${g}`}
            aria-rowcount={group.songs.length}
          >
            <div className="dupe-head" role="caption" id={`${headId}-${g}`}>
              {first.artist ? <RichText value={first.artist} /> : "Unknown"}
              {" - "}
              {first.name ? <RichText value={first.name} /> : "Unknown"}
              <span className="badge">{formatCount(group.songs.length)}</span>
            </div>
            {group.songs.map((song, i) => (
              <div
                key={song.id}
                className={`dupe-row${song.id === selectedId ? " selected" : ""}`}
                role="row"
                aria-rowindex={i + 1}
                aria-selected={song.id === selectedId}
                title={song.path}
                tabIndex={song.id === tabbableId ? 0 : -1}
                {...{ [rowAttr]: "" }}
                onKeyDown={(e) =>
                  rowKeyDown(e, {
                    onEnter: () => onSelect(song.id),
                    onMenu: (x, y) => onContextMenu(song, x, y),
                  })
                }
                onClick={() => onSelect(song.id)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  onContextMenu(song, e.clientX, e.clientY);
                }}
              >
                <span role="gridcell">
                  {song.charter ? <RichText value={song.charter} /> : "-"}
                </span>
                <span role="gridcell">
                  {song.packed && song.format !== "Con" ? ".sng" : song.format}
                </span>
                <span className="num" role="gridcell">
                  {formatSize(song.sizeBytes)}
                </span>
                <span className="path dim" role="gridcell">
                  {song.path}
                </span>
              </div>
            ))}
          </section>
        );
      })}
    </div>
  );
}
