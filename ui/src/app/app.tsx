import { useEffect, useState } from "react";
import { api } from "../bridge/api";
import type { Settings } from "../bridge/types";

export function App() {
  const [settings, setSettings] = useState<Settings | null>(null);
  useEffect(() => {
    api.getSettings().then(setSettings, (e: unknown) => console.error(e));
  }, []);
  if (!settings) return <div className="loading">Loading library...</div>;
  return <div className="app">{settings.libraryPaths.length} library folders</div>;
}
