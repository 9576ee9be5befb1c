import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../../bridge/api";
import { pickLibraryFolders } from "../../bridge/dialogs";
import { onScanProgress } from "../../bridge/events";
import type { ScanProgress, Song } from "../../bridge/types";
import { errorText } from "../../lib/error-text";
import { songLookup } from "../../lib/song-lookup";

// The song list, the library folders and the scan flow. Scan progress is followed
// once `listening` turns true (after the start-up loads).
export function useLibrary(listening: boolean, showToast: (message: string) => void) {
  const [songs, setSongs] = useState<Song[]>([]);
  const [libraryPaths, setLibraryPaths] = useState<string[]>([]);
  const [scan, setScan] = useState<ScanProgress | null>(null);
  const scansRunning = useRef(0);
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  useEffect(() => {
    if (!listening) return;
    let unsub: (() => void) | null = null;
    let gone = false;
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
    return () => {
      gone = true;
      unsub?.();
    };
  }, [listening]);

  const songById = useMemo(() => songLookup(songs), [songs]);
  // Built while the page is idle, so that opening a big setlist does not build it first.
  useEffect(() => {
    if (typeof requestIdleCallback !== "function") return;
    const id = requestIdleCallback(() => songById.get(""), { timeout: 2000 });
    return () => cancelIdleCallback(id);
  }, [songById]);

  const rescanLibrary = useCallback(async () => {
    scansRunning.current++;
    setScan({ done: 0, total: 0, current: "" });
    try {
      setSongs(await api.scanLibrary());
    } catch (e) {
      console.error("Library scan failed", e);
      toastRef.current(`Library scan failed: ${errorText(e)}`);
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
      toastRef.current(`Saving library folders failed: ${errorText(e)}`);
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
      toastRef.current(`Saving library folders failed: ${errorText(e)}`);
    }
  }, []);

  return {
    songs,
    setSongs,
    songById,
    libraryPaths,
    setLibraryPaths,
    hasFolders: libraryPaths.length > 0,
    scan,
    scanning: scan !== null,
    rescanLibrary,
    addLibraryFolders,
    removeLibraryFolder,
  };
}
