// Search results for the chart browser tests.
import type { ChorusChart, RvSong } from "../../bridge/types";

export function makeChart(over: Partial<ChorusChart> & { md5: string }): ChorusChart {
  return {
    chartId: 1,
    name: null,
    artist: null,
    album: null,
    genre: null,
    year: null,
    charter: null,
    song_length: null,
    albumArtMd5: null,
    hasVideoBackground: false,
    pro_drums: null,
    five_lane_drums: null,
    diff_guitar: null,
    diff_guitar_coop: null,
    diff_rhythm: null,
    diff_bass: null,
    diff_drums: null,
    diff_drums_real: null,
    diff_keys: null,
    diff_guitarghl: null,
    diff_guitar_coop_ghl: null,
    diff_rhythm_ghl: null,
    diff_bassghl: null,
    diff_vocals: null,
    ...over,
  };
}

export function makeRv(over: Partial<RvSong> & { fileId: string }): RvSong {
  return {
    title: "",
    artist: "",
    album: "",
    genre: "",
    year: "",
    charter: "",
    songLengthMs: 0,
    gameformat: "",
    difficulties: {},
    albumArtUrl: null,
    downloadUrl: `/download/${over.fileId}`,
    openUrl: `https://rv.example/song/${over.fileId}`,
    external: false,
    fileName: `${over.fileId}.zip`,
    sizeBytes: 0,
    ...over,
  };
}

// A promise whose settlement the test decides.
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
