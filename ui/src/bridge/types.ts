// Records exchanged with the back end, in the JSON form the commands answer.

export type SongFormat = "Chart" | "Midi" | "Sng" | "Con" | "None";

export interface Song {
  id: string;
  path: string;
  hash: string;
  hashSha1: string;
  name: string;
  artist: string;
  album: string;
  genre: string;
  year: string;
  charter: string;
  songLengthMs: number;
  previewStartMs: number;
  difficulties: Record<string, number>;
  format: SongFormat | string;
  packed: boolean;
  hasAlbumArt: boolean;
  artPath: string | null;
  stems: string[];
  sizeBytes: number;
  modified: number;
  source: string;
  icon: string;
}

export interface Settings {
  libraryPaths: string[];
  downloadPath: string | null;
  previewVolume: number;
}

export interface Setlist {
  id: string;
  name: string;
  songIds: string[];
  // Rule object of a rule-based setlist; the back end stores it opaquely.
  rules?: unknown;
}

export interface DownloadRecord {
  md5: string;
  path: string;
  url: string;
  source: string;
  fileName: string;
}

export interface PreviewResult {
  urls: string[];
  offsetMs: number;
}

export interface SourceIcon {
  dataUrl: string;
  title: string;
}

// One Chorus Encore result, with the service's own key spelling.
export interface ChorusChart {
  md5: string;
  chartId: number;
  name: string | null;
  artist: string | null;
  album: string | null;
  genre: string | null;
  year: string | null;
  charter: string | null;
  song_length: number | null;
  albumArtMd5: string | null;
  hasVideoBackground: boolean;
  pro_drums: boolean | null;
  five_lane_drums: boolean | null;
  diff_guitar: number | null;
  diff_guitar_coop: number | null;
  diff_rhythm: number | null;
  diff_bass: number | null;
  diff_drums: number | null;
  diff_drums_real: number | null;
  diff_keys: number | null;
  diff_guitarghl: number | null;
  diff_guitar_coop_ghl: number | null;
  diff_rhythm_ghl: number | null;
  diff_bassghl: number | null;
  diff_vocals: number | null;
}

export interface ChorusSearchResponse {
  found: number;
  data: ChorusChart[];
}

export interface RvSong {
  fileId: string;
  title: string;
  artist: string;
  album: string;
  genre: string;
  year: string;
  charter: string;
  songLengthMs: number;
  gameformat: string;
  difficulties: Record<string, number>;
  albumArtUrl: string | null;
  downloadUrl: string;
  openUrl: string;
  external: boolean;
  fileName: string;
  sizeBytes: number;
}

export interface RvSearchResult {
  total: number;
  songs: RvSong[];
}

export interface PackDownloadResult {
  songsAdded: number;
  openInBrowser: string | null;
  note: string | null;
}

export interface CatalogEntry {
  name: string;
  url: string;
  icon: string;
}

export interface Catalog {
  official: CatalogEntry[];
  community: CatalogEntry[];
  csc: CatalogEntry[];
}

export interface ImportResult {
  setlist: Setlist;
  missing: number;
  // The songs the import installed, as the download commands answer them.
  songs: Song[];
}

export interface ScanProgress {
  done: number;
  total: number;
  current: string;
}

export interface ChorusProgress {
  md5: string;
  received: number;
  total: number;
  done: boolean;
}

export interface RvProgress {
  fileId: string;
  received: number;
  total: number;
  done: boolean;
  extracting: boolean;
}

// Songs of an import handled so far (installed or missing), of all the package lists.
export interface ImportProgress {
  done: number;
  total: number;
}

export interface CatalogProgress {
  key: string;
  received: number;
  total: number;
  done: boolean;
  extracting: boolean;
}

export type ExportFormat = "setlistx" | "setlist" | "yarg";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

// The primitives each shell defines as window.__TARRAVEL__ before the page runs.
export interface TarravelShell {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  dialog: {
    open(options: {
      title?: string;
      multiple?: boolean;
      directory?: boolean;
      filters?: DialogFilter[];
      defaultPath?: string;
    }): Promise<string | string[] | null>;
    save(options: {
      title?: string;
      defaultPath?: string;
      filters?: DialogFilter[];
    }): Promise<string | null>;
    message(
      message: string,
      options: {
        title?: string;
        kind?: "info" | "warning" | "error";
        buttons?: "Ok" | "OkCancel" | "YesNo";
      },
    ): Promise<string>;
  };
}
