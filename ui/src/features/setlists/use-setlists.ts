import { useState, type Dispatch, type SetStateAction } from "react";
import { api } from "../../bridge/api";
import { confirmAction, pickExportPath, pickImportFile } from "../../bridge/dialogs";
import { onImportProgress } from "../../bridge/events";
import type { ExportFormat, ImportProgress, Setlist, Song } from "../../bridge/types";
import { errorText } from "../../lib/error-text";
import { evaluateRules, type DynamicRules } from "../../lib/rules";
import { replaceSongsIn } from "../../lib/song-list";
import {
  addedToSetlistText,
  appendSetlist,
  exportedMessage,
  importedText,
  newSetlist,
  refreshedSetlist,
  refreshedText,
  removeSetlist,
  renamedList,
  replaceSetlist,
  withSongsAppended,
} from "./setlist-ops";

export type SetlistViewTarget = { type: "setlist"; id: string } | { type: "library" };

export interface SetlistDeps {
  songs: Song[];
  setSongs: Dispatch<SetStateAction<Song[]>>;
  // Where imported songs go (the download destination); null with no library folder.
  destination: string | null;
  // Ticked song ids in the order they were ticked.
  checkedIds: Iterable<string>;
  showToast: (message: string) => void;
  setView: (view: SetlistViewTarget) => void;
}

export const noLibraryFolderMessage =
  "Add a library folder first so imported songs have somewhere to go.";

// The focus stays where the deleted setlist was: on the setlist after it (or before it) in
// the sidebar, else on Library; never on the page body.
function focusNearDeleted(neighbourId: string | null) {
  requestAnimationFrame(() => {
    const items = [...document.querySelectorAll<HTMLElement>(".sidebar [data-setlist-id]")];
    const next =
      items.find((el) => el.dataset.setlistId === neighbourId) ??
      document.querySelector<HTMLElement>(".sidebar .nav-item");
    next?.focus();
  });
}

// Setlist state and operations of the root component. Every edit replaces the page's
// copy first and then saves the whole list, so a failed save never loses the edit.
export function useSetlists(deps: SetlistDeps) {
  const [setlists, setSetlists] = useState<Setlist[]>([]);
  const [addDialogOpen, setAddDialogOpen] = useState(false);
  const [rulesDialogOpen, setRulesDialogOpen] = useState(false);
  const [exportTarget, setExportTarget] = useState<Setlist | null>(null);
  const [importing, setImporting] = useState(false);
  const [importProgress, setImportProgress] = useState<ImportProgress | null>(null);
  const [importError, setImportError] = useState<string | null>(null);

  async function commitSetlists(list: Setlist[]): Promise<boolean> {
    setSetlists(list);
    try {
      await api.saveSetlists(list);
      return true;
    } catch (err) {
      // The page keeps its edited copy; the user must know it is not stored yet.
      console.error("Saving setlists failed", err);
      deps.showToast(`Saving setlists failed: ${errorText(err)}`);
      return false;
    }
  }

  async function createSetlist(name: string) {
    const created = newSetlist(name);
    if (await commitSetlists(appendSetlist(setlists, created))) {
      deps.setView({ type: "setlist", id: created.id });
    }
  }

  async function createDynamicSetlist(name: string, rules: DynamicRules) {
    const created = newSetlist(name, evaluateRules(deps.songs, rules), rules);
    if (await commitSetlists(appendSetlist(setlists, created))) {
      setRulesDialogOpen(false);
      deps.setView({ type: "setlist", id: created.id });
    }
  }

  async function refreshSetlist(id: string) {
    const target = setlists.find((s) => s.id === id);
    const refreshed = target ? refreshedSetlist(target, deps.songs) : null;
    if (!refreshed) return;
    if (await commitSetlists(replaceSetlist(setlists, refreshed))) {
      deps.showToast(refreshedText(refreshed));
    }
  }

  async function updateSetlist(setlist: Setlist) {
    await commitSetlists(replaceSetlist(setlists, setlist));
  }

  async function deleteSetlist(id: string): Promise<boolean> {
    if (!(await commitSetlists(removeSetlist(setlists, id)))) return false;
    deps.setView({ type: "library" });
    return true;
  }

  function confirmDeleteSetlist(id: string) {
    const at = setlists.findIndex((x) => x.id === id);
    const s = setlists[at];
    const neighbour = setlists[at + 1] ?? setlists[at - 1] ?? null;
    void confirmAction(`Delete the setlist "${s?.name ?? ""}"?`, {
      title: "Delete setlist",
      kind: "warning",
    }).then(async (ok) => {
      if (ok && (await deleteSetlist(id))) focusNearDeleted(neighbour?.id ?? null);
    });
  }

  async function renameSetlist(id: string, text: string) {
    const next = renamedList(setlists, id, text);
    if (next) await commitSetlists(next);
  }

  async function addSongToSetlist(setlistId: string, songId: string) {
    const target = setlists.find((s) => s.id === setlistId);
    if (!target) return;
    await commitSetlists(replaceSetlist(setlists, withSongsAppended(target, [songId])));
  }

  async function addCheckedToSetlist(setlistId: string) {
    const target = setlists.find((s) => s.id === setlistId);
    const grown = target ? withSongsAppended(target, deps.checkedIds) : null;
    const next = grown ? replaceSetlist(setlists, grown) : setlists;
    if (await commitSetlists(next)) {
      // Only the songs the setlist did not hold yet were added.
      const added = grown && target ? grown.songIds.length - target.songIds.length : 0;
      deps.showToast(addedToSetlistText(added, target ? target.name : null));
    }
  }

  async function startExport(setlist: Setlist, format: ExportFormat) {
    setExportTarget(null);
    const dest = await pickExportPath(setlist.name, format);
    if (dest === null || dest === undefined) return;
    try {
      await api.exportSetlist(setlist.id, dest, format);
      const ids = new Set(deps.songs.map((s) => s.id));
      deps.showToast(exportedMessage(setlist, (id) => ids.has(id)));
    } catch (err) {
      deps.showToast(`Export failed: ${errorText(err)}`);
    }
  }

  async function startImport() {
    setImportError(null);
    const destDir = deps.destination;
    if (destDir === null) {
      setImportError(noLibraryFolderMessage);
      return;
    }
    const src = await pickImportFile();
    if (!src) return;
    setImporting(true);
    setImportProgress(null);
    const stopListening = await onImportProgress(setImportProgress);
    try {
      const result = await api.importSetlist(src, destDir);
      // Already stored by the back end: append without saving again. Built on the newest
      // list, as the import may take long and an id can come back from an earlier import.
      const imported = result.setlist;
      setSetlists((prev) =>
        prev.some((s) => s.id === imported.id)
          ? prev.map((s) => (s.id === imported.id ? imported : s))
          : [...prev, imported],
      );
      // Merged into the newest list too: downloads may have added songs meanwhile.
      deps.setSongs((list) => replaceSongsIn(list, result.songs));
      setAddDialogOpen(false);
      deps.setView({ type: "setlist", id: result.setlist.id });
      const name = result.setlist.name;
      deps.showToast(importedText(name, result.missing));
    } catch (err) {
      setImportError(errorText(err));
    } finally {
      stopListening();
      setImporting(false);
      setImportProgress(null);
    }
  }

  return {
    setlists,
    setSetlists,
    commitSetlists,
    createSetlist,
    createDynamicSetlist,
    refreshSetlist,
    updateSetlist,
    deleteSetlist,
    confirmDeleteSetlist,
    renameSetlist,
    addSongToSetlist,
    addCheckedToSetlist,
    startExport,
    startImport,
    addDialogOpen,
    openAddDialog: () => {
      setImportError(null);
      setAddDialogOpen(true);
    },
    closeAddDialog: () => setAddDialogOpen(false),
    rulesDialogOpen,
    // The choose screen hands over to the rules dialog.
    openRulesDialog: () => {
      setAddDialogOpen(false);
      setRulesDialogOpen(true);
    },
    closeRulesDialog: () => setRulesDialogOpen(false),
    exportTarget,
    openExportDialog: (setlist: Setlist) => setExportTarget(setlist),
    closeExportDialog: () => setExportTarget(null),
    importing,
    importProgress,
    importError,
  };
}

export type SetlistController = ReturnType<typeof useSetlists>;
