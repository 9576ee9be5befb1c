import { useCallback, useEffect, useState } from "react";
import { api } from "../../bridge/api";
import type { Settings } from "../../bridge/types";
import { LIGHT_QUERY, applyTheme, loadTheme, saveTheme, type ThemeChoice } from "../../lib/theme";

// The user's preferences: preview volume and download folder (stored by the back end)
// and the colour theme (stored by the page).
export function usePreferences() {
  const [previewVolume, setPreviewVolume] = useState(1);
  const [downloadPath, setDownloadPath] = useState("");
  const [theme, setTheme] = useState<ThemeChoice>(loadTheme);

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

  const changePreviewVolume = useCallback((v: number) => {
    setPreviewVolume(v);
    api.setPreviewVolume(v).catch((e: unknown) => console.error("Failed to save preview volume", e));
  }, []);

  const changeDownloadPath = useCallback((folder: string) => {
    setDownloadPath(folder);
    api.setDownloadPath(folder).catch((e: unknown) => console.error("Failed to save download folder", e));
  }, []);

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
