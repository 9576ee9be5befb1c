import type { ChorusChart, RvSong } from "../../bridge/types";
import { stripTags } from "../../lib/markup";

export interface Option {
  value: string;
  label: string;
}

export const chorusInstrumentOptions: Option[] = [
  { value: "", label: "Any instrument" },
  { value: "guitar", label: "Guitar" },
  { value: "guitarcoop", label: "Co-op Guitar" },
  { value: "rhythm", label: "Rhythm" },
  { value: "bass", label: "Bass" },
  { value: "drums", label: "Drums" },
  { value: "keys", label: "Keys" },
  { value: "guitarghl", label: "GHL Guitar" },
  { value: "guitarcoopghl", label: "GHL Co-op" },
  { value: "rhythmghl", label: "GHL Rhythm" },
  { value: "bassghl", label: "GHL Bass" },
];

export const rvInstrumentOptions: Option[] = [
  { value: "", label: "Any instrument" },
  { value: "drums", label: "Drums" },
  { value: "guitar", label: "Guitar" },
  { value: "bass", label: "Bass" },
  { value: "vocals", label: "Vocals" },
  { value: "keys", label: "Keys" },
  { value: "prokeys", label: "Pro Keys" },
  { value: "proguitar", label: "Pro Guitar" },
  { value: "probass", label: "Pro Bass" },
];

export const rvGenreOptions: Option[] = [
  { value: "", label: "Any genre" },
  { value: "rock", label: "Rock" },
  { value: "metal", label: "Metal" },
  { value: "pop", label: "Pop" },
  { value: "poprock", label: "Pop-Rock" },
  { value: "alternative", label: "Alternative" },
  { value: "indie", label: "Indie" },
  { value: "punk", label: "Punk" },
  { value: "classicrock", label: "Classic Rock" },
  { value: "hiphop", label: "Hip-Hop" },
  { value: "electronic", label: "Electronic" },
  { value: "country", label: "Country" },
  { value: "jazz", label: "Jazz" },
  { value: "blues", label: "Blues" },
  { value: "classical", label: "Classical" },
  { value: "funk", label: "Funk" },
  { value: "folk", label: "Folk" },
];

// Album art of search results comes from the Chorus Encore file host the back end is set to
// (`chorus_files_base`); until that answer is in, or when it failed, there is no art.
export function chorusArtUrl(
  chart: Pick<ChorusChart, "albumArtMd5">,
  filesBase: string | null,
): string | null {
  if (!chart.albumArtMd5 || !filesBase) return null;
  return `${filesBase.replace(/\/+$/, "")}/${chart.albumArtMd5}.jpg`;
}

// The service's diff_ fields under the instrument keys the rest of the page knows.
const chorusDiffFields: [keyof ChorusChart, string][] = [
  ["diff_guitar", "guitar"],
  ["diff_guitar_coop", "guitar_coop"],
  ["diff_rhythm", "rhythm"],
  ["diff_bass", "bass"],
  ["diff_drums", "drums"],
  ["diff_drums_real", "drums_real"],
  ["diff_keys", "keys"],
  ["diff_guitarghl", "guitarghl"],
  ["diff_guitar_coop_ghl", "guitar_coop_ghl"],
  ["diff_rhythm_ghl", "rhythm_ghl"],
  ["diff_bassghl", "bassghl"],
  ["diff_vocals", "vocals"],
];

// Negative tiers stay in: the instrument helpers drop them.
export function chorusDifficulties(chart: Partial<ChorusChart>): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [field, key] of chorusDiffFields) {
    const tier = chart[field];
    if (typeof tier === "number") out[key] = tier;
  }
  return out;
}

const clean = (text: string | null | undefined) => (stripTags(text ?? "") ?? "").trim();

export function chorusFileName(chart: Pick<ChorusChart, "artist" | "name" | "charter">): string {
  const artist = clean(chart.artist);
  const name = clean(chart.name) || "Unknown";
  const charter = clean(chart.charter);
  const base = artist ? `${artist} - ${name}` : name;
  return charter ? `${base} [${charter}]` : base;
}

export function driveFileId(link: string): string | null {
  const m = /\/file\/d\/([A-Za-z0-9_-]+)/.exec(link) ?? /[?&]id=([A-Za-z0-9_-]+)/.exec(link);
  return m ? m[1] : null;
}

export function isDriveFileLink(link: string): boolean {
  return link.includes("drive.google.com") && driveFileId(link) !== null;
}

// Links the back end can fetch itself; anything else opens in the browser.
export function isDirectDownload(link: string): boolean {
  if (link.includes("drive.google.com") || link.includes("docs.google.com"))
    return isDriveFileLink(link);
  const lower = link.toLowerCase();
  return lower.includes("dropbox.com") || lower.includes("mediafire.com");
}

export function conTag(gameformat: string | null | undefined): "CON" | null {
  return (gameformat ?? "").toLowerCase().startsWith("rb") ? "CON" : null;
}

export function isDirectRv(song: Pick<RvSong, "external" | "downloadUrl">): boolean {
  return !song.external || isDirectDownload(song.downloadUrl ?? "");
}

// Queue labels and the "Artist - Title" copied from a row's menu.
export function chorusLabel(chart: Pick<ChorusChart, "artist" | "name">): string {
  return `${stripTags(chart.artist ?? "")} - ${stripTags(chart.name ?? "")}`;
}

export function rvLabel(song: Pick<RvSong, "artist" | "title" | "fileName">): string {
  if (!song.artist && !song.title) return song.fileName ?? "";
  return `${song.artist ?? ""} - ${song.title ?? ""}`.trim();
}

export function chorusCopyText(chart: Pick<ChorusChart, "artist" | "name">): string {
  return chorusLabel(chart).trim();
}

export function rvCopyText(song: Pick<RvSong, "artist" | "title">): string {
  return `${song.artist ?? ""} - ${song.title ?? ""}`.trim();
}

// The item an action button names: "Title – Artist".
export function chorusItemName(chart: Pick<ChorusChart, "artist" | "name">): string {
  const title = clean(chart.name) || "Unknown";
  const artist = clean(chart.artist);
  return artist ? `${title} – ${artist}` : title;
}

export function rvItemName(song: Pick<RvSong, "artist" | "title">): string {
  const title = (song.title ?? "").trim() || "Unknown";
  const artist = (song.artist ?? "").trim();
  return artist ? `${title} – ${artist}` : title;
}

// The file host answered a web page: the download needs the browser (sign-in, a folder...).
const browserOnlyHint = "Open it in your browser instead.";

export function needsBrowser(dl: { status: string; error?: string | null } | undefined): boolean {
  return dl?.status === "error" && (dl.error ?? "").includes(browserOnlyHint);
}
