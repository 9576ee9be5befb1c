import { useCallback, useRef, useState } from "react";
import { api } from "../bridge/api";
import type { Setlist, Song } from "../bridge/types";
import { isCatalogSource } from "../lib/browse-source";
import {
  SetlistContextMenu,
  SongContextMenu,
  type ContextMenuItem,
} from "../components/context-menu";
import { SongDetail } from "../features/details/song-details";
import { useChartActions } from "../features/download-view/chart-actions";
import { usePackActions } from "../features/download-view/use-pack-actions";
import { BrowseView, ChartDetail, hasChartDetail } from "../features/download-view/browse-view";
// After the chart browsers, so the style sheets keep their order: the Download view, the source
// switch, the catalog.
import { CatalogBrowser } from "../features/download-view/catalog-browser";
import { useBrowseState } from "../features/download-view/use-browse-state";
import { downloadDestination } from "../features/download-queue/download-queue";
import { DownloadAnnouncements, DownloadsPanel } from "../features/download-queue/downloads-panel";
import { useDownloadQueue } from "../features/download-queue/use-download-queue";
import { DuplicatesView } from "../features/duplicates/duplicates-view";
import { LibraryView } from "../features/library/library-view";
import { useLibrary } from "../features/library/use-library";
import { useLibraryView } from "../features/library/use-library-view";
import { useSongRemoval } from "../features/library/use-song-removal";
import { SetlistDialogs } from "../features/setlists/setlist-dialogs";
import { SetlistView } from "../features/setlists/setlist-view";
import { useSetlists } from "../features/setlists/use-setlists";
import { SettingsView } from "../features/settings/settings-view";
import { usePreferences } from "../features/settings/use-preferences";
import { Floats, useDockedHeight } from "./floats";
import { useFocusRescue } from "./focus-rescue";
import { DeleteBar, ScanBar } from "./scan-bar";
import { ShortcutsDialog } from "./shortcuts";
import { Sidebar } from "./sidebar";
import { useToast } from "./toast";
import { useKeyboardShortcuts } from "./use-keyboard";
import { useStartupLoad } from "./use-startup";
import type { View } from "./view";
import { errorText } from "../lib/error-text";

export function App() {
  const [loaded, setLoaded] = useState(false);
  const [view, setView] = useState<View>({ type: "library" });
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [songMenu, setSongMenu] = useState<{
    song: Song;
    x: number;
    y: number;
    rowItems?: ContextMenuItem[];
  } | null>(null);
  const [setlistMenu, setSetlistMenu] = useState<{ setlist: Setlist; x: number; y: number } | null>(
    null,
  );
  const [renamingSetlistId, setRenamingSetlistId] = useState<string | null>(null);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [toast, showToast] = useToast();
  const previewToggle = useRef<(() => void) | null>(null);
  const [contentBox, setContentBox] = useState<HTMLElement | null>(null);
  const dockedHeight = useDockedHeight(contentBox);
  useFocusRescue();
  // A song that went away cannot be shown; the back end says why.
  const openFolder = (path: string) =>
    void api.openSongPath(path).catch((e: unknown) => showToast(errorText(e)));

  const library = useLibrary(loaded, showToast);
  const { songs, setSongs, songById, libraryPaths, hasFolders } = library;
  const prefs = usePreferences(showToast);
  const lib = useLibraryView(songs, songById);
  const browse = useBrowseState(loaded);
  const queue = useDownloadQueue();
  // Where downloads and imports go; null with no library folder.
  const destination = downloadDestination(prefs.downloadPath, libraryPaths);
  const setlistCtl = useSetlists({
    songs,
    setSongs,
    destination,
    checkedIds: lib.checkedIds,
    showToast,
    setView,
  });
  const { setlists, setSetlists } = setlistCtl;

  useStartupLoad(({ settings, songs: cached, setlists: lists, md5s }) => {
    library.setLibraryPaths(settings.libraryPaths ?? []);
    prefs.loadSettings(settings);
    setSongs(cached);
    setSetlists(lists);
    browse.setDownloadedMd5s(new Set(md5s));
    setLoaded(true);
  });

  const selectedSong = selectedId ? (songById.get(selectedId) ?? null) : null;
  const packs = usePackActions({ enqueue: queue.enqueue, destination, setSongs, showToast });
  const charts = useChartActions({
    enqueue: queue.enqueue,
    destination,
    noVideo: browse.noVideo,
    setSongs,
    setDownloadedMd5s: browse.setDownloadedMd5s,
    setDownloadedRvIds: browse.setDownloadedRvIds,
  });

  const removal = useSongRemoval({
    setSongs,
    setSetlists,
    setSelectedId,
    songById,
    checkedRef: lib.checkedRef,
    hiddenTicks: lib.readHiddenTicks,
    setCheckedIds: lib.setCheckedIds,
    reloadMd5s: browse.reloadMd5s,
    showToast,
  });
  const { deleteOneSong, confirmDeleteSong, deleteTickedSongs } = removal;

  const { showOnly } = lib;
  const browseLibraryBy = useCallback(
    (key: "charter" | "icon", value: string) => {
      showOnly(key, value);
      setView({ type: "library" });
    },
    [showOnly],
  );

  const openSongMenu = useCallback(
    (song: Song, x: number, y: number, rowItems?: ContextMenuItem[]) =>
      setSongMenu({ song, x, y, rowItems }),
    [],
  );

  useKeyboardShortcuts({
    view,
    shortcutsOpen,
    setShortcutsOpen,
    selectedId,
    setSelectedId,
    selectedSong,
    visibleIds: lib.visibleIds,
    drawnIds: lib.drawnIds,
    checkedRef: lib.checkedRef,
    setCheckedIds: lib.setCheckedIds,
    previewToggle,
    deleteTickedSongs,
    confirmDeleteSong,
  });

  if (!loaded) return <div className="loading">Loading library...</div>;

  const currentSetlist =
    view.type === "setlist" ? (setlists.find((s) => s.id === view.id) ?? null) : null;
  const detailShown =
    view.type !== "settings" && !(view.type === "browse" && isCatalogSource(browse.source));

  let content: React.ReactNode = null;
  if (view.type === "library") {
    content = (
      <LibraryView
        state={lib}
        total={songs.length}
        hasFolders={hasFolders}
        onAddFolders={() => void library.addLibraryFolders()}
        selectedId={selectedId}
        onSelect={setSelectedId}
        onContextMenu={openSongMenu}
        setlists={setlists}
        onAddTickedToSetlist={(id) => void setlistCtl.addCheckedToSetlist(id)}
        onDeleteTicked={() => void deleteTickedSongs()}
        deleting={
          removal.bulkProgress
            ? { progress: removal.bulkProgress, onCancel: removal.cancelBulkDelete }
            : null
        }
      />
    );
  } else if (view.type === "browse" && isCatalogSource(browse.source)) {
    content = (
      <CatalogBrowser
        source={browse.source}
        onChangeSource={browse.setSource}
        libraryPaths={libraryPaths}
        downloadPath={destination}
        onChangeDownloadPath={prefs.changeDownloadPath}
        dlState={queue.states.catalog}
        onDownload={packs.downloadPack}
        onOpen={packs.openPack}
      />
    );
  } else if (view.type === "browse") {
    content = (
      <BrowseView
        browse={browse}
        states={queue.states}
        libraryPaths={libraryPaths}
        downloadPath={destination}
        onChangeDownloadPath={prefs.changeDownloadPath}
        charts={charts}
      />
    );
  } else if (view.type === "duplicates") {
    content = (
      <DuplicatesView
        songs={songs}
        selectedId={selectedId}
        onSelect={setSelectedId}
        onContextMenu={openSongMenu}
      />
    );
  } else if (view.type === "setlist") {
    content = currentSetlist ? (
      <SetlistView
        setlist={currentSetlist}
        songById={songById}
        selectedId={selectedId}
        onSelect={setSelectedId}
        onUpdate={(s) => void setlistCtl.updateSetlist(s)}
        onDelete={setlistCtl.confirmDeleteSetlist}
        onExport={setlistCtl.openExportDialog}
        onRefresh={(id) => void setlistCtl.refreshSetlist(id)}
        onContextMenu={openSongMenu}
      />
    ) : null;
  } else if (view.type === "settings") {
    content = (
      <SettingsView
        libraryPaths={libraryPaths}
        downloadPath={destination}
        onChangeDownloadPath={prefs.changeDownloadPath}
        onAddFolders={() => void library.addLibraryFolders()}
        onRemoveFolder={(p) => void library.removeLibraryFolder(p)}
        onRescan={() => void library.rescanLibrary()}
        scanning={library.scanning}
        songCount={songs.length}
        theme={prefs.theme}
        onChangeTheme={prefs.changeTheme}
        previewVolume={prefs.previewVolume}
        onChangePreviewVolume={prefs.changePreviewVolume}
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
          onRescan={() => void library.rescanLibrary()}
          scanning={library.scanning}
          hasFolders={hasFolders}
        />
        <main className="content" ref={setContentBox}>
          {content}
          <Floats lift={dockedHeight}>
            {library.scan && <ScanBar progress={library.scan} />}
            {removal.bulkProgress && view.type !== "library" && (
              <DeleteBar progress={removal.bulkProgress} onCancel={removal.cancelBulkDelete} />
            )}
            {toast && (
              <div className="toast" role="status">
                {toast}
              </div>
            )}
          </Floats>
        </main>
        {detailShown && (
          <aside className="detail">
            {view.type === "browse" && hasChartDetail(browse) ? (
              <ChartDetail
                browse={browse}
                states={queue.states}
                canDownload={hasFolders}
                charts={charts}
                volume={prefs.previewVolume}
              />
            ) : (
              <SongDetail
                song={selectedSong}
                setlists={setlists}
                onAddToSetlist={(sid, songId) => void setlistCtl.addSongToSetlist(sid, songId)}
                onOpenFolder={openFolder}
                onDelete={(s) => void deleteOneSong(s)}
                volume={prefs.previewVolume}
                onRegisterPreview={(t) => {
                  previewToggle.current = t;
                }}
                onBrowseCharter={(c) => browseLibraryBy("charter", c)}
                onBrowseSource={(i) => browseLibraryBy("icon", i)}
              />
            )}
          </aside>
        )}
      </div>
      <DownloadsPanel items={queue.downloads} onClear={queue.clearFinished} />
      <DownloadAnnouncements lines={queue.announcements} />
      <SetlistDialogs
        controller={setlistCtl}
        songs={songs}
        options={{
          genres: lib.filterOptions.genres,
          decades: lib.filterOptions.decades,
          sources: lib.filterOptions.icons,
          charters: lib.filterOptions.charters,
        }}
      />
      {shortcutsOpen && <ShortcutsDialog onClose={() => setShortcutsOpen(false)} />}
      {songMenu && (
        <SongContextMenu
          x={songMenu.x}
          y={songMenu.y}
          song={songMenu.song}
          rowItems={songMenu.rowItems}
          setlists={setlists}
          onOpenFolder={openFolder}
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
          onDelete={setlistCtl.confirmDeleteSetlist}
          onClose={() => setSetlistMenu(null)}
        />
      )}
    </>
  );
}
