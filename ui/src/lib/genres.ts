import table from "./genre-map.tsv?raw";

// Spelling (lower case, trimmed) -> canonical genre, built once at load.
export const genreMap: ReadonlyMap<string, string> = (() => {
  const m = new Map<string, string>();
  for (const line of table.split("\n")) {
    if (!line || line.startsWith("#")) continue;
    const tab = line.indexOf("\t");
    if (tab > 0) m.set(line.slice(0, tab), line.slice(tab + 1).trim());
  }
  return m;
})();

export const OTHER_GENRE = "Novelty/Other";

export function canonicalGenre(genre: string | null | undefined): string {
  const t = (genre ?? "").trim();
  if (!t) return OTHER_GENRE;
  const hit = genreMap.get(t.toLowerCase());
  if (!hit || hit === "Novelty" || hit === "Other") return OTHER_GENRE;
  return hit;
}
