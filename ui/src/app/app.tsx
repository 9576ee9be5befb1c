import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../bridge/api";
import { confirmAction, pickLibraryFolders } from "../bridge/dialogs";
import { onScanProgress } from "../bridge/events";
import type { ScanProgress, Setlist, Song } from "../bridge/types";
import { SetlistContextMenu, SongContextMenu } from "../components/context-menu";
import { SongDetail } from "../features/details/song-details";
import { DuplicatesView } from "../features/duplicates/duplicates-view";
import { BulkBar, EmptyLibrary } from "../features/library/bulk-bar";
import {
  allChecked as allCheckedOf,
  availableInstruments as availableInstrumentsOf,
  buildFilterOptions,
  emptyFilters,
  groupRows,
  nextSort,
  pruneChecked,
  songIds,
  toggleAll,
  toggleCheck,
  filterSongs,
  sortSongs,
  type Filters,
  type GroupBy,
  type SortDir,
  type SortKey,
} from "../features/library/library-model";
import { LibraryToolbar } from "../features/library/library-toolbar";
import { SongTable } from "../features/library/song-table";
import { useSearchIndex } from "../features/library/use-search-index";
import { SetlistDialogs } from "../features/setlists/setlist-dialogs";
import { SetlistView } from "../features/setlists/setlist-view";
import { useSetlists } from "../features/setlists/use-setlists";
import { SettingsView } from "../features/settings/settings-view";
import { stripTags } from "../lib/markup";
import { LIGHT_QUERY, applyTheme, loadTheme, saveTheme, type ThemeChoice } from "../lib/theme";
import { ScanBar } from "./scan-bar";
import { ShortcutsDialog, isField, moveSelection } from "./shortcuts";
import { Sidebar } from "./sidebar";
import { useToast } from "./toast";
import type { View } from "./view";

export { emptyFilters };

// The stored folder when it is still a library folder, else the first one.
export function downloadDestination(stored: string, libraryPaths: readonly string[]): string | null {
  if (stored && libraryPaths.includes(stored)) return stored;
  return libraryPaths.length ? libraryPaths[0] : null;
}

export function deleteSongQuestion(song: Song): string {
  const name = stripTags(song.name ?? "");
  return `Move "${name || "this song"}" to the trash?`;
}

function withoutIds(setlists: Setlist[], ids: ReadonlySet<string>): Setlist[] {
  let changed = false;
  const next = setlists.map((s) => {
    if (!s.songIds.some((id) => ids.has(id))) return s;
    changed = true;
    return { ...s, songIds: s.songIds.filter((id) => !ids.has(id)) };
  });
  return changed ? next : setlists;
}

export function App() {
  const [loaded, setLoaded] = useState(false);
  const [songs, setSongs] = useState<Song[]>([]);
  const [libraryPaths, setLibraryPaths] = useState<string[]>([]);
  const [setlists, setSetlists] = useState<Setlist[]>([]);
  const [view, setView] = useState<View>({ type: "library" });
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [scan, setScan] = useState<ScanProgress | null>(null);
  const [previewVolume, setPreviewVolumeState] = useState(1);
  const [downloadPath, setDownloadPathState] = useState("");
  const [, setDownloadedMd5s] = useState<Set<string>>(new Set());
  const [theme, setTheme] = useState<ThemeChoice>(loadTheme);
  const [songMenu, setSongMenu] = useState<{ song: Song; x: number; y: number } | null>(null);
  const [setlistMenu, setSetlistMenu] = useState<{ setlist: Setlist; x: number; y: number } | null>(null);
  const [renamingSetlistId, setRenamingSetlistId] = useState<string | null>(null);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [toast, showToast] = useToast();
  const previewToggle = useRef<(() => void) | null>(null);
  const scansRunning = useRef(0);

  // Library view state.
  const [search, setSearch] = useState("");
  const deferredSearch = useDeferredValue(search);
  const [instruments, setInstruments] = useState<string[]>([]);
  const [filters, setFilters] = useState<Filters>(emptyFilters);
  const [sortKey, setSortKey] = useState<SortKey>("name");
  const [sortDir, setSortDir] = useState<SortDir>("asc");
  const [groupBy, setGroupBy] = useState<GroupBy>("none");
  const [checkedIds, setCheckedIds] = useState<Set<string>>(new Set());
  const [tickAnchor, setTickAnchor] = useState<string | null>(null);

  // Start-up loads, then the scan progress subscription.
  useEffect(() => {
    let unsub: (() => void) | null = null;
    let gone = false;
    Promise.all([api.getSettings(), api.getCachedSongs(), api.getSetlists(), api.getDownloadedMd5s()]).then(
      ([settings, cached, lists, md5s]) => {
        if (gone) return;
        setLibraryPaths(settings.libraryPaths ?? []);
        setDownloadPathState(settings.downloadPath ?? "");
        setPreviewVolumeState(settings.previewVolume ?? 1);
        setSongs(cached);
        setSetlists(lists);
        setDownloadedMd5s(new Set(md5s));
        setLoaded(true);
        // Events can trail the scan's answer; one arriving after the end must not
        // bring the bar back with nothing left to close it.
        onScanProgress((p) => {
          if (scansRunning.current > 0) setScan(p);
        }).then(
          (off) => {
            if (gone) off();
            else unsub = off;
          },
          (e: unknown) => console.error("Failed to listen for scan progress", e),
        );
      },
      (e: unknown) => console.error("Failed to load the library", e),
    );
    return () => {
      gone = true;
      unsub?.();
    };
  }, []);

  // Follow the system colour scheme only while the choice is "system".
  useEffect(() => {
    if (theme !== "system") return;
    const mq = window.matchMedia(LIGHT_QUERY);
    const onChange = () => applyTheme("system");
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, [theme]);

  // Derived library data.
  const songById = useMemo(() => new Map(songs.map((s) => [s.id, s] as const)), [songs]);
  const sorted = useMemo(() => sortSongs(songs, sortKey, sortDir), [songs, sortKey, sortDir]);
  const index = useSearchIndex(songs, sorted);
  const availableInstruments = useMemo(() => availableInstrumentsOf(index), [index]);
  const filterOptions = useMemo(() => buildFilterOptions(songs), [songs]);
  const visible = useMemo(
    () => filterSongs(sorted, index, deferredSearch, instruments, filters),
    [sorted, index, deferredSearch, instruments, filters],
  );
  const visibleIds = useMemo(() => songIds(visible), [visible]);
  const rows = useMemo(() => groupRows(visible, groupBy), [visible, groupBy]);
  const allChecked = useMemo(() => allCheckedOf(checkedIds, visibleIds), [checkedIds, visibleIds]);

  useEffect(() => {
    setCheckedIds((c) => (c.size ? pruneChecked(c, songs) : c));
  }, [songs]);

  const selectedSong = selectedId ? songById.get(selectedId) ?? null : null;
  const hasFolders = libraryPaths.length > 0;
  const effectiveDownloadPath = downloadDestination(downloadPath, libraryPaths) ?? "";

  const setlistCtl = useSetlists({
    setlists,
    setSetlists,
    songs,
    setSongs,
    libraryPaths,
    downloadPath,
    checkedIds,
    showToast,
    setView,
  });

  // Song removal keeps setlists in the page in step; the back end tidies its own copy.
  const dropSongs = useCallback((ids: ReadonlySet<string>) => {
    setSongs((list) => list.filter((s) => !ids.has(s.id)));
    setSetlists((list) => withoutIds(list, ids));
    setSelectedId((sel) => (sel && ids.has(sel) ? null : sel));
  }, []);

  const reloadMd5s = useCallback(() => {
    api.getDownloadedMd5s().then(
      (m) => setDownloadedMd5s(new Set(m)),
      (e: unknown) => console.error("Failed to reload downloaded charts", e),
    );
  }, []);

  const deleteOneSong = useCallback(
    async (song: Song) => {
      try {
        await api.deleteSong(song.path);
      } catch (e) {
        console.error("Failed to delete song", e);
        return;
      }
      dropSongs(new Set([song.id]));
      reloadMd5s();
    },
    [dropSongs, reloadMd5s],
  );

  const confirmDeleteSong = useCallback(
    async (song: Song) => {
      if (await confirmAction(deleteSongQuestion(song), { title: "Delete song", kind: "warning" }))
        await deleteOneSong(song);
    },
    [deleteOneSong],
  );

  const checkedRef = useRef(checkedIds);
  checkedRef.current = checkedIds;
  const songByIdRef = useRef(songById);
  songByIdRef.current = songById;

  const deleteTickedSongs = useCallback(async () => {
    const ids = [...checkedRef.current];
    if (ids.length === 0) return;
    const ok = await confirmAction(`Move ${ids.length} song(s) to the trash?`, {
      title: "Delete songs",
      kind: "warning",
    });
    if (!ok) return;
    const moved = new Set<string>();
    for (const id of ids) {
      const song = songByIdRef.current.get(id);
      if (!song) continue;
      try {
        await api.deleteSong(song.path);
        moved.add(id);
      } catch (e) {
        console.error(`Failed to delete ${song.path}`, e);
      }
    }
    dropSongs(moved);
    setCheckedIds(new Set());
    reloadMd5s();
    showToast(`Moved ${moved.size} song(s) to trash`);
  }, [dropSongs, reloadMd5s, showToast]);

  const rescanLibrary = useCallback(async () => {
    scansRunning.current++;
    setScan({ done: 0, total: 0, current: "" });
    try {
      setSongs(await api.scanLibrary());
    } catch (e) {
      console.error("Library scan failed", e);
    } finally {
      scansRunning.current--;
      setScan(null);
    }
  }, []);

  const pathsRef = useRef(libraryPaths);
  pathsRef.current = libraryPaths;

  const addLibraryFolders = useCallback(async () => {
    const picked = await pickLibraryFolders();
    if (picked.length === 0) return;
    const next: string[] = [];
    for (const p of [...pathsRef.current, ...picked]) if (!next.includes(p)) next.push(p);
    try {
      const s = await api.setLibraryPaths(next);
      setLibraryPaths(s.libraryPaths);
    } catch (e) {
      console.error("Failed to save library folders", e);
      return;
    }
    await rescanLibrary();
  }, [rescanLibrary]);

  const removeLibraryFolder = useCallback(async (path: string) => {
    try {
      const s = await api.setLibraryPaths(pathsRef.current.filter((p) => p !== path));
      setLibraryPaths(s.libraryPaths);
    } catch (e) {
      console.error("Failed to save library folders", e);
    }
  }, []);

  const changeTheme = useCallback((choice: ThemeChoice) => {
    saveTheme(choice);
    setTheme(choice);
  }, []);

  const changePreviewVolume = useCallback((v: number) => {
    setPreviewVolumeState(v);
    api.setPreviewVolume(v).catch((e: unknown) => console.error("Failed to save preview volume", e));
  }, []);

  const changeDownloadPath = useCallback((folder: string) => {
    setDownloadPathState(folder);
    api.setDownloadPath(folder).catch((e: unknown) => console.error("Failed to save download folder", e));
  }, []);

  const browseLibraryBy = useCallback((key: "charter" | "icon", value: string) => {
    setSearch("");
    setInstruments([]);
    setGroupBy("none");
    setFilters({ ...emptyFilters, [key]: value });
    setView({ type: "library" });
  }, []);

  const openSongMenu = useCallback((song: Song, x: number, y: number) => setSongMenu({ song, x, y }), []);
  const onSort = useCallback(
    (key: SortKey) => {
      const n = nextSort(key, sortKey, sortDir);
      setSortKey(n.sortKey);
      setSortDir(n.sortDir);
    },
    [sortKey, sortDir],
  );
  const anchorRef = useRef(tickAnchor);
  anchorRef.current = tickAnchor;
  const visibleIdsRef = useRef(visibleIds);
  visibleIdsRef.current = visibleIds;
  const onToggleCheck = useCallback((id: string, shift: boolean) => {
    const r = toggleCheck(checkedRef.current, anchorRef.current, id, shift, visibleIdsRef.current);
    setCheckedIds(r.checked);
    setTickAnchor(r.anchor);
  }, []);
  const onToggleAll = useCallback(() => setCheckedIds((c) => toggleAll(c, visibleIdsRef.current)), []);

  // One window-wide key handler; the latest state is read through a ref.
  const keyState = useRef({ view, shortcutsOpen, selectedId, visibleIds, selectedSong });
  keyState.current = { view, shortcutsOpen, selectedId, visibleIds, selectedSong };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const st = keyState.current;
      const inField = isField(e.target);
      if (e.key === "Escape") {
        if (st.shortcutsOpen) return;
        if (inField) {
          // A search box's own Escape would empty it; the text must stay.
          e.preventDefault();
          (e.target as HTMLElement).blur();
        } else setCheckedIds((c) => (c.size ? new Set() : c));
        return;
      }
      if (inField) return;
      if (e.key === "/") {
        e.preventDefault();
        document.querySelector<HTMLElement>(".search")?.focus();
        return;
      }
      if (e.key === "?") {
        e.preventDefault();
        // An open dialog closes itself on "?".
        if (!st.shortcutsOpen) setShortcutsOpen(true);
        return;
      }
      if (st.view.type !== "library" || st.shortcutsOpen) return;
      const ids = st.visibleIds;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
        if (!ids.length) return;
        e.preventDefault();
        setCheckedIds((c) => new Set([...c, ...ids]));
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        if (!ids.length) return;
        e.preventDefault();
        setSelectedId(moveSelection(ids, st.selectedId, e.key === "ArrowDown" ? 1 : -1));
      } else if (e.key === " " || e.key.toLowerCase() === "p") {
        if (e.ctrlKey || e.metaKey || e.altKey || !st.selectedSong) return;
        e.preventDefault();
        previewToggle.current?.();
      } else if (e.key === "Delete") {
        e.preventDefault();
        if (checkedRef.current.size) void deleteTickedSongs();
        else if (st.selectedSong) void confirmDeleteSong(st.selectedSong);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [deleteTickedSongs, confirmDeleteSong]);

  if (!loaded) return <div className="loading">Loading library...</div>;

  const scanning = scan !== null;
  const currentSetlist = view.type === "setlist" ? setlists.find((s) => s.id === view.id) ?? null : null;
  const detailShown = view.type !== "settings";

  let content: React.ReactNode = null;
  if (view.type === "library") {
    content = (
      <div className="library">
        <LibraryToolbar
          search={search}
          setSearch={setSearch}
          instruments={instruments}
          setInstruments={setInstruments}
          availableInstruments={availableInstruments}
          filters={filters}
          setFilters={setFilters}
          filterOptions={filterOptions}
          groupBy={groupBy}
          setGroupBy={setGroupBy}
          total={songs.length}
          shown={visible.length}
        />
        {!hasFolders ? (
          <EmptyLibrary onAdd={() => void addLibraryFolders()} />
        ) : (
          <SongTable
            rows={rows}
            sortKey={sortKey}
            sortDir={sortDir}
            onSort={onSort}
            selectedId={selectedId}
            onSelect={setSelectedId}
            onContextMenu={openSongMenu}
            checkedIds={checkedIds}
            onToggleCheck={onToggleCheck}
            onToggleAll={onToggleAll}
            allChecked={allChecked}
            someChecked={checkedIds.size > 0}
          />
        )}
        {checkedIds.size > 0 && (
          <BulkBar
            count={checkedIds.size}
            setlists={setlists}
            onAddToSetlist={(id) => void setlistCtl.addCheckedToSetlist(id)}
            onDelete={() => void deleteTickedSongs()}
            onClear={() => setCheckedIds(new Set())}
          />
        )}
      </div>
    );
  } else if (view.type === "duplicates") {
    content = <DuplicatesView songs={songs} selectedId={selectedId} onSelect={setSelectedId} onContextMenu={openSongMenu} />;
  } else if (view.type === "setlist") {
    content = currentSetlist ? (
      <SetlistView
        setlist={currentSetlist}
        songById={songById}
        selectedId={selectedId}
        onSelect={setSelectedId}
        onUpdate={(s) => void setlistCtl.updateSetlist(s)}
        onDelete={(id) => void setlistCtl.deleteSetlist(id)}
        onExport={setlistCtl.openExportDialog}
        onRefresh={(id) => void setlistCtl.refreshSetlist(id)}
        onContextMenu={openSongMenu}
      />
    ) : null;
  } else if (view.type === "settings") {
    content = (
      <SettingsView
        libraryPaths={libraryPaths}
        downloadPath={effectiveDownloadPath}
        onChangeDownloadPath={changeDownloadPath}
        onAddFolders={() => void addLibraryFolders()}
        onRemoveFolder={(p) => void removeLibraryFolder(p)}
        onRescan={() => void rescanLibrary()}
        scanning={scanning}
        songCount={songs.length}
        theme={theme}
        onChangeTheme={changeTheme}
        previewVolume={previewVolume}
        onChangePreviewVolume={changePreviewVolume}
      />
    );
  }

  return (
    <>
      <div className={"app" + (detailShown ? "" : " no-detail")}>
        <Sidebar
          view={view}
          setView={setView}
          setlists={setlists}
          onNewSetlist={setlistCtl.openAddDialog}
          onSetlistContextMenu={(setlist, x, y) => setSetlistMenu({ setlist, x, y })}
          renamingSetlistId={renamingSetlistId}
          onCommitRename={(id, text) => {
            setRenamingSetlistId(null);
            void setlistCtl.renameSetlist(id, text);
          }}
          onCancelRename={() => setRenamingSetlistId(null)}
          songCount={songs.length}
          onRescan={() => void rescanLibrary()}
          scanning={scanning}
          hasFolders={hasFolders}
          showDuplicates
        />
        <main className="content">{content}</main>
        {detailShown && (
          <aside className="detail">
            <SongDetail
              song={selectedSong}
              setlists={setlists}
              onAddToSetlist={(sid, songId) => void setlistCtl.addSongToSetlist(sid, songId)}
              onOpenFolder={(p) => void api.openSongPath(p).catch((e: unknown) => console.error(e))}
              onDelete={(s) => void deleteOneSong(s)}
              volume={previewVolume}
              onRegisterPreview={(t) => {
                previewToggle.current = t;
              }}
              onBrowseCharter={(c) => browseLibraryBy("charter", c)}
              onBrowseSource={(i) => browseLibraryBy("icon", i)}
            />
          </aside>
        )}
      </div>
      {scan && <ScanBar progress={scan} />}
      <SetlistDialogs
        controller={setlistCtl}
        songs={songs}
        options={{
          genres: filterOptions.genres,
          decades: filterOptions.decades,
          sources: filterOptions.icons,
          charters: filterOptions.charters,
        }}
      />
      {shortcutsOpen && <ShortcutsDialog onClose={() => setShortcutsOpen(false)} />}
      {toast && (
        <div className="toast" role="status">
          {toast}
        </div>
      )}
      {songMenu && (
        <SongContextMenu
          x={songMenu.x}
          y={songMenu.y}
          song={songMenu.song}
          setlists={setlists}
          onOpenFolder={(p) => void api.openSongPath(p).catch((e: unknown) => console.error(e))}
          onAddToSetlist={(sid, songId) => void setlistCtl.addSongToSetlist(sid, songId)}
          onDelete={(s) => void confirmDeleteSong(s)}
          onClose={() => setSongMenu(null)}
        />
      )}
      {setlistMenu && (
        <SetlistContextMenu
          x={setlistMenu.x}
          y={setlistMenu.y}
          setlist={setlistMenu.setlist}
          onRename={(s) => setRenamingSetlistId(s.id)}
          onExport={setlistCtl.openExportDialog}
          onDelete={(id) => {
            const s = setlists.find((x) => x.id === id);
            void confirmAction(`Delete the setlist "${s?.name ?? ""}"?`, { title: "Delete setlist", kind: "warning" }).then(
              (ok) => {
                if (ok) void setlistCtl.deleteSetlist(id);
              },
            );
          }}
          onClose={() => setSetlistMenu(null)}
        />
      )}
    </>
  );
}
