import type { Catalog, CatalogEntry } from "../../bridge/types";
import type { CatalogSource } from "../../lib/browse-source";

export const catalogLabels: Record<CatalogSource, string> = {
  official: "Official Setlists",
  community: "Community Setlists & Packs",
  csc: "CSC Monthly & Quarterly",
};

export const catalogDescriptions: Record<CatalogSource, string> = {
  official: "Guitar Hero, Rock Band and other official games, including DLC and Endless Setlists.",
  community:
    "Community packs: Bitcrusher, the Anti Hero series, A-Z packs, Marathon Hero and more.",
  csc: "Customs Setlist Championship monthly and quarterly packs.",
};

export const monthNumbers: Record<string, number> = {
  january: 1,
  february: 2,
  march: 3,
  april: 4,
  may: 5,
  june: 6,
  july: 7,
  august: 8,
  september: 9,
  october: 10,
  november: 11,
  december: 12,
};

// year × 100 + month for "March 2024 ..." and "Q2 2024 ..." (a quarter counts from its
// first month); 0 for a name without a date.
export function packDateKey(name: string): number {
  const month = /^([A-Za-z]+)\s+(\d{4})/.exec(name);
  if (month) {
    const m = monthNumbers[month[1].toLowerCase()];
    if (m) return Number(month[2]) * 100 + m;
  }
  const quarter = /^[Qq]([1-4])\s+(\d{4})/.exec(name);
  if (quarter) return Number(quarter[2]) * 100 + 3 * Number(quarter[1]) - 2;
  return 0;
}

// Links the back end can fetch and unpack, against pages that only a browser can use.
export function packLinkKind(link: string): "download" | "browser" {
  const l = link.toLowerCase();
  if (l.includes("mega.nz") || l.includes("mega.co")) return "browser";
  if (l.includes("drive.google") || l.includes("docs.google") || l.includes("mediafire.com"))
    return "download";
  const path = l.split(/[?#]/, 1)[0];
  return /\.(zip|sng|7z|rar)$/.test(path) ? "download" : "browser";
}

const byName = new Intl.Collator(undefined, { sensitivity: "base" });

// The source's packs, filtered by name and in that source's order.
export function shownPacks(
  catalog: Catalog | null,
  source: CatalogSource,
  filter: string,
): CatalogEntry[] {
  let list = catalog?.[source] ?? [];
  const q = filter.trim().toLowerCase();
  if (q) list = list.filter((e) => e.name.toLowerCase().includes(q));
  if (source === "csc") {
    // Array.prototype.sort is stable, so equal dates keep their delivered order.
    const keyed = list.map((e) => [packDateKey(e.name), e] as const);
    return keyed.sort((a, b) => b[0] - a[0]).map(([, e]) => e);
  }
  if (source === "community") return [...list].sort((a, b) => byName.compare(a.name, b.name));
  return list;
}
