import { useCallback, useEffect, useState } from "react";
import { api } from "../../bridge/api";
import type { ChorusChart, RvSong } from "../../bridge/types";
import type { BrowseSource } from "../../lib/browse-source";

// What the Download view keeps while the page lives: the chosen source, the selected
// results, the video option and which charts are already downloaded.
export function useBrowseState(loaded: boolean) {
  const [source, setSource] = useState<BrowseSource>("chorus");
  const [selectedChart, setSelectedChart] = useState<ChorusChart | null>(null);
  const [selectedRv, setSelectedRv] = useState<RvSong | null>(null);
  const [noVideo, setNoVideo] = useState(false);
  const [downloadedMd5s, setDownloadedMd5s] = useState<Set<string>>(new Set());
  const [downloadedRvIds, setDownloadedRvIds] = useState<Set<string>>(new Set());

  // Where search results' album art comes from; asked once the start-up loads are in.
  const [chorusFilesBase, setChorusFilesBase] = useState<string | null>(null);
  useEffect(() => {
    if (!loaded) return;
    let gone = false;
    api.chorusFilesBase().then(
      (base) => {
        if (!gone) setChorusFilesBase(base);
      },
      (e: unknown) => console.error("Failed to learn the chart file host", e),
    );
    return () => {
      gone = true;
    };
  }, [loaded]);

  const reloadMd5s = useCallback(() => {
    api.getDownloadedMd5s().then(
      (m) => setDownloadedMd5s(new Set(m)),
      (e: unknown) => console.error("Failed to reload downloaded charts", e),
    );
  }, []);

  return {
    source,
    setSource,
    selectedChart,
    setSelectedChart,
    selectedRv,
    setSelectedRv,
    noVideo,
    setNoVideo,
    downloadedMd5s,
    setDownloadedMd5s,
    reloadMd5s,
    downloadedRvIds,
    setDownloadedRvIds,
    chorusFilesBase,
  };
}

export type BrowseState = ReturnType<typeof useBrowseState>;
