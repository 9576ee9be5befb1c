import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../bridge/api";
import type { Settings } from "../../bridge/types";
import { errorText } from "../../lib/error-text";
import { LIGHT_QUERY, applyTheme, loadTheme, saveTheme, type ThemeChoice } from "../../lib/theme";

// The user's preferences: preview volume and download folder (stored by the back end)
// and the colour theme (stored by the page).
export function usePreferences(showToast: (message: string) => void) {
  const [previewVolume, setPreviewVolume] = useState(1);
  const [downloadPath, setDownloadPath] = useState("");
  const [theme, setTheme] = useState<ThemeChoice>(loadTheme);
  // The page goes on with the new value, but the user learns that it will not last.
  const toastRef = useRef(showToast);
  toastRef.current = showToast;
  const saveFailed = useCallback((log: string, e: unknown) => {
    console.error(log, e);
    toastRef.current(`Saving settings failed: ${errorText(e)}`);
  }, []);

  // Follow the system colour scheme only while the choice is "system".
  useEffect(() => {
    if (theme !== "system") return;
    const mq = window.matchMedia(LIGHT_QUERY);
    const onChange = () => applyTheme("system");
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, [theme]);

  const loadSettings = useCallback((settings: Settings) => {
    setDownloadPath(settings.downloadPath ?? "");
    setPreviewVolume(settings.previewVolume ?? 1);
  }, []);

  const changeTheme = useCallback((choice: ThemeChoice) => {
    saveTheme(choice);
    setTheme(choice);
  }, []);

  const changePreviewVolume = useCallback(
    (v: number) => {
      setPreviewVolume(v);
      api.setPreviewVolume(v).catch((e: unknown) => saveFailed("Failed to save preview volume", e));
    },
    [saveFailed],
  );

  const changeDownloadPath = useCallback(
    (folder: string) => {
      setDownloadPath(folder);
      api
        .setDownloadPath(folder)
        .catch((e: unknown) => saveFailed("Failed to save download folder", e));
    },
    [saveFailed],
  );

  return {
    previewVolume,
    downloadPath,
    theme,
    loadSettings,
    changeTheme,
    changePreviewVolume,
    changeDownloadPath,
  };
}
