import { useCallback, useMemo, useRef, type Dispatch, type SetStateAction } from "react";
import { api } from "../../bridge/api";
import type { ChorusChart, RvSong, Song } from "../../bridge/types";
import { chorusFileName, chorusLabel, rvLabel } from "./chart-helpers";
import type { DownloadRequest } from "../../lib/downloads";
import { replaceSongsIn, upsertSongIn } from "../../lib/song-list";

export interface ChartActionDeps {
  enqueue: (request: DownloadRequest) => void;
  // downloadDestination of the stored folder and the library folders; null without a folder.
  destination: string | null;
  noVideo: boolean;
  setSongs: Dispatch<SetStateAction<Song[]>>;
  setDownloadedMd5s: Dispatch<SetStateAction<Set<string>>>;
  setDownloadedRvIds: Dispatch<SetStateAction<Set<string>>>;
}

export interface ChartActions {
  downloadChorusChart: (chart: ChorusChart) => void;
  downloadRvSong: (song: RvSong) => void;
  openRvPage: (song: RvSong) => void;
  upsertSong: (song: Song) => void;
}

export const noSongsInDownload = "No songs were found in the downloaded file.";

function withKey(set: Set<string>, key: string): Set<string> {
  if (set.has(key)) return set;
  const next = new Set(set);
  next.add(key);
  return next;
}

// The download actions of the chart browsers. They read the latest deps through a ref, so
// the callbacks never change; a job keeps the destination and video choice of the moment it
// was queued.
export function useChartActions(deps: ChartActionDeps): ChartActions {
  const ref = useRef(deps);
  ref.current = deps;

  const upsertSong = useCallback(
    (song: Song) => ref.current.setSongs((list) => upsertSongIn(list, song)),
    [],
  );

  const downloadChorusChart = useCallback(
    (chart: ChorusChart) => {
      const { destination, noVideo, enqueue } = ref.current;
      if (!destination) return;
      const filename = chorusFileName(chart);
      enqueue({
        source: "chorus",
        key: chart.md5,
        label: chorusLabel(chart),
        run: async () => {
          const song = await api.downloadChart(chart.md5, filename, destination, noVideo);
          upsertSong(song);
          ref.current.setDownloadedMd5s((set) => withKey(set, chart.md5));
        },
      });
    },
    [upsertSong],
  );

  const downloadRvSong = useCallback((song: RvSong) => {
    const { destination, enqueue } = ref.current;
    if (!destination) return;
    enqueue({
      source: "rhythmverse",
      key: song.fileId,
      label: rvLabel(song),
      run: async () => {
        const added = await api.downloadRhythmverse(
          song.fileId,
          song.downloadUrl,
          song.fileName,
          destination,
        );
        // Nothing readable in the file: the entry fails, so the result offers Retry instead of
        // claiming to be in the library.
        if (added.length === 0) throw new Error(noSongsInDownload);
        ref.current.setSongs((list) => replaceSongsIn(list, added));
        ref.current.setDownloadedRvIds((set) => withKey(set, song.fileId));
      },
    });
  }, []);

  const openRvPage = useCallback((song: RvSong) => {
    if (!song.openUrl) return;
    api
      .openUrl(song.openUrl)
      .catch((e: unknown) => console.error("Failed to open the download page", e));
  }, []);

  return useMemo(
    () => ({ downloadChorusChart, downloadRvSong, openRvPage, upsertSong }),
    [downloadChorusChart, downloadRvSong, openRvPage, upsertSong],
  );
}
