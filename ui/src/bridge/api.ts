import { shell } from "./shell";
import type {
  Catalog,
  ChorusSearchResponse,
  ImportResult,
  PackDownloadResult,
  PreviewResult,
  RvSearchResult,
  Settings,
  Setlist,
  Song,
  SourceIcon,
} from "./types";

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return shell().invoke(command, args) as Promise<T>;
}

// Missing optional values travel as null; the empty text stays the empty text.
function opt(v: string | null | undefined): string | null {
  return v === undefined || v === null ? null : v;
}

export const api = {
  getSettings: () => call<Settings>("get_settings"),
  setLibraryPaths: (paths: string[]) => call<Settings>("set_library_paths", { paths }),
  setDownloadPath: (path: string) => call<Settings>("set_download_path", { path }),
  setPreviewVolume: (volume: number) => call<Settings>("set_preview_volume", { volume }),
  scanLibrary: () => call<Song[]>("scan_library"),
  getCachedSongs: () => call<Song[]>("get_cached_songs"),
  getAlbumArt: (path: string, artPath?: string | null) =>
    call<string | null>("get_album_art", { path, artPath: opt(artPath) }),
  getSourceIcon: (icon: string) => call<SourceIcon | null>("get_source_icon", { icon }),
  getPreviewAudio: (path: string, previewStartMs: number) =>
    call<PreviewResult>("get_preview_audio", { path, previewStartMs }),
  openSongPath: (path: string) => call<null>("open_song_path", { path }),
  missingPaths: (paths: string[]) => call<string[]>("missing_paths", { paths }),
  deleteSong: (path: string) => call<null>("delete_song", { path }),
  getDownloadedMd5s: () => call<string[]>("get_downloaded_md5s"),
  takeStoreNotices: () => call<string[]>("take_store_notices"),
  searchChorus: (query: string, page: number, instrument?: string | null) =>
    call<ChorusSearchResponse>("search_chorus", { query, page, instrument: opt(instrument) }),
  chorusFilesBase: () => call<string>("chorus_files_base"),
  chorusChartSource: (md5: string) => call<string | null>("chorus_chart_source", { md5 }),
  previewChorusChart: (md5: string) => call<PreviewResult>("preview_chorus_chart", { md5 }),
  downloadChart: (md5: string, filename: string, destDir: string, noVideo: boolean) =>
    call<Song>("download_chart", { md5, filename, destDir, noVideo }),
  searchRhythmverse: (
    query: string,
    page: number,
    instrument?: string | null,
    year?: string | null,
    genre?: string | null,
  ) =>
    call<RvSearchResult>("search_rhythmverse", {
      query,
      page,
      instrument: opt(instrument),
      year: opt(year),
      genre: opt(genre),
    }),
  previewRhythmverse: (downloadUrl: string) =>
    call<PreviewResult>("preview_rhythmverse", { downloadUrl }),
  downloadRhythmverse: (fileId: string, downloadUrl: string, fileName: string, destDir: string) =>
    call<Song[]>("download_rhythmverse", { fileId, downloadUrl, fileName, destDir }),
  openUrl: (url: string) => call<null>("open_url", { url }),
  getSetlistCatalog: () => call<Catalog>("get_setlist_catalog"),
  downloadSetlistPack: (name: string, url: string, destDir: string) =>
    call<PackDownloadResult>("download_setlist_pack", { name, url, destDir }),
  getSetlists: () => call<Setlist[]>("get_setlists"),
  saveSetlists: (setlists: Setlist[]) => call<null>("save_setlists", { setlists }),
  exportSetlist: (setlistId: string, dest: string, format: string) =>
    call<null>("export_setlist", { setlistId, dest, format }),
  importSetlist: (src: string, destDir: string) =>
    call<ImportResult>("import_setlist", { src, destDir }),
};

export type Api = typeof api;
