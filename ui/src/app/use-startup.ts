import { useEffect, useRef } from "react";
import { api } from "../bridge/api";
import type { Settings, Setlist, Song } from "../bridge/types";

export interface StartupData {
  settings: Settings;
  songs: Song[];
  setlists: Setlist[];
  md5s: string[];
}

// The four start-up loads, asked together once; `apply` gets them all at once.
// A failed load leaves the page on its loading screen.
export function useStartupLoad(apply: (data: StartupData) => void) {
  const applyRef = useRef(apply);
  applyRef.current = apply;
  useEffect(() => {
    let gone = false;
    Promise.all([
      api.getSettings(),
      api.getCachedSongs(),
      api.getSetlists(),
      api.getDownloadedMd5s(),
    ]).then(
      ([settings, songs, setlists, md5s]) => {
        if (!gone) applyRef.current({ settings, songs, setlists, md5s });
      },
      (e: unknown) => console.error("Failed to load the library", e),
    );
    return () => {
      gone = true;
    };
  }, []);
}
