import { useEffect, useRef } from "react";
import { api } from "../bridge/api";
import { tellOnce } from "../bridge/dialogs";
import type { Settings, Setlist, Song } from "../bridge/types";

export interface StartupData {
  settings: Settings;
  songs: Song[];
  setlists: Setlist[];
  md5s: string[];
}

// Stores that could not be read were kept aside at start, and stores that cannot be saved were
// found; the back end hands their texts out once, so a reload of the page says nothing again.
// One message box for all of them, a blank line between two notices (a notice may span lines).
function tellStoreNotices() {
  api.takeStoreNotices().then(
    (notices) => {
      if (notices.length > 0) {
        tellOnce(notices.join("\n\n"), "About your saved data").catch((e: unknown) =>
          console.error(e),
        );
      }
    },
    (e: unknown) => console.error("Failed to ask for store notices", e),
  );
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
        if (gone) return;
        applyRef.current({ settings, songs, setlists, md5s });
        tellStoreNotices();
      },
      (e: unknown) => console.error("Failed to load the library", e),
    );
    return () => {
      gone = true;
    };
  }, []);
}
