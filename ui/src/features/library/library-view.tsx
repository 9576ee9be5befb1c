import type { Setlist, Song } from "../../bridge/types";
import type { BulkDeleteProgress } from "./use-song-removal";
import { BulkBar, EmptyLibrary } from "./bulk-bar";
import { LibraryToolbar } from "./library-toolbar";
import { SongTable } from "./song-table";
import type { useLibraryView } from "./use-library-view";

export interface LibraryViewProps {
  state: ReturnType<typeof useLibraryView>;
  total: number;
  hasFolders: boolean;
  onAddFolders: () => void;
  selectedId: string | null;
  onSelect: (id: string) => void;
  onContextMenu: (song: Song, x: number, y: number) => void;
  setlists: Setlist[];
  onAddTickedToSetlist: (setlistId: string) => void;
  onDeleteTicked: () => void;
  deleting: { progress: BulkDeleteProgress; onCancel: () => void } | null;
}

// Toolbar, then the table (or the empty-library panel), then the bulk bar while songs are ticked.
export function LibraryView(p: LibraryViewProps) {
  const s = p.state;
  return (
    <div className="library">
      <LibraryToolbar
        search={s.search}
        setSearch={s.setSearch}
        instruments={s.instruments}
        setInstruments={s.setInstruments}
        availableInstruments={s.availableInstruments}
        filters={s.filters}
        setFilters={s.setFilters}
        filterOptions={s.filterOptions}
        groupBy={s.groupBy}
        setGroupBy={s.setGroupBy}
        total={p.total}
        shown={s.visible.length}
      />
      {!p.hasFolders ? (
        <EmptyLibrary onAdd={p.onAddFolders} />
      ) : (
        <SongTable
          rows={s.rows}
          queryKey={s.queryKey}
          sortKey={s.sortKey}
          sortDir={s.sortDir}
          onSort={s.onSort}
          selectedId={p.selectedId}
          onSelect={p.onSelect}
          onContextMenu={p.onContextMenu}
          checkedIds={s.checkedIds}
          onToggleCheck={s.onToggleCheck}
          onToggleAll={s.onToggleAll}
          allChecked={s.allChecked}
          someChecked={s.checkedIds.size > 0}
        />
      )}
      {(s.checkedIds.size > 0 || p.deleting) && (
        <BulkBar
          deleting={p.deleting}
          count={s.checkedIds.size}
          hidden={s.hiddenTicks}
          setlists={p.setlists}
          onAddToSetlist={p.onAddTickedToSetlist}
          onDelete={p.onDeleteTicked}
          onClear={() => s.setCheckedIds(new Set())}
        />
      )}
    </div>
  );
}
