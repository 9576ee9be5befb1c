export function formatLabel(format: string | null | undefined): string {
  switch (format) {
    case "Chart":
      return "Chart";
    case "Midi":
      return "MIDI";
    case "Sng":
      return "SNG";
    case "Con":
      return "CON";
    default:
      return "-";
  }
}

export function formatLength(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !(ms > 0)) return "-";
  const total = Math.floor(ms / 1000 + 0.5);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatSize(bytes: number | null | undefined): string {
  if (!bytes) return "-";
  let v = bytes;
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u++;
  }
  const text = u === 0 || v >= 10 ? Math.round(v).toString() : v.toFixed(1);
  return `${text} ${UNITS[u]}`;
}

// eslint-disable-next-line no-control-regex -- the whole ASCII range, control characters too
const asciiOnly = /^[\x00-\x7f]*$/;
const notPlainWords = /[^a-z0-9 ]| {2}|^ | $/;

// Lower-case, Latin accents dropped, letters and numbers of every script kept, every run
// of other characters one blank. Marks outside the Latin accent range stay: in Indic,
// Thai or Japanese text (the kana voicing marks after NFKD) they belong to the letter.
// The joiners are invisible and typed inconsistently, so they go without a blank; the
// Greek final sigma is folded so a word typed so far still matches.
export function normalizeSearchText(text: string): string {
  // Most libraries are plain ASCII; it needs neither the decomposition nor the classes.
  // Most of those are already plain words once lower-cased: nothing to replace or trim.
  if (asciiOnly.test(text)) {
    const low = text.toLowerCase();
    // Single blanks between words stay as they are, so only the other runs are replaced.
    return notPlainWords.test(low)
      ? low.replace(/[^a-z0-9 ][^a-z0-9]*| [^a-z0-9]+/g, " ").trim()
      : low;
  }
  return (
    text
      .toLowerCase()
      .normalize("NFKD")
      .replace(/[\u0300-\u036f\u200c\u200d]/g, "")
      .replace(/[^\p{L}\p{N}\p{M}]+/gu, " ")
      // Compatibility forms can decompose to capitals (℡ to TEL).
      .toLowerCase()
      .replace(/ς/g, "σ")
      .trim()
  );
}

// "1987-05-02" -> "1980s"; no leading number, or 0 and below, gives "".
export function decadeOf(year: string | null | undefined): string {
  const m = /^\s*([+-]?\d+)/.exec(year ?? "");
  if (!m) return "";
  const v = parseInt(m[1], 10);
  if (!(v > 0)) return "";
  return `${Math.floor(v / 10) * 10}s`;
}

export function capitalCount(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 65 && c <= 90) n++;
  }
  return n;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });
export const localeCompare = (a: string, b: string): number => collator.compare(a, b);
export const plainCompare = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

// The runtime's own grouping, unless it has none: a window started without a language (no
// LANG) runs in the POSIX locale, which writes 23246 where every other one groups the digits.
// Counts then take one fixed grouping, the same in every environment.
export function countFormatFor(locale?: string): Intl.NumberFormat {
  const own = new Intl.NumberFormat(locale);
  if (own.formatToParts(10000).some((p) => p.type === "group")) return own;
  return new Intl.NumberFormat("en-US");
}

// Made when the page loads: building the first number format takes tens of milliseconds,
// better spent before the library arrives than on its first paint.
const countFormat = countFormatFor();
export function formatCount(n: number): string {
  return countFormat.format(n);
}

// Last path component for display, split at either separator.
export function lastPathPart(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : path;
}

// "1 chart", "25 charts": a count with its word, digits grouped as elsewhere.
export function countText(n: number, one: string, many: string): string {
  return `${formatCount(n)} ${n === 1 ? one : many}`;
}

// A song source's name: its title with the key beside it, or the key when they say the same.
export function sourceText(icon: string, title: string | null | undefined): string {
  if (title && title.toLowerCase() !== icon.toLowerCase()) return `${title} (${icon})`;
  return icon;
}
