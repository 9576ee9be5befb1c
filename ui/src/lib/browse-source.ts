// The Download view's sources: the two chart services and the three pack catalogs.
export type CatalogSource = "official" | "community" | "csc";

export type BrowseSource = "chorus" | "rhythmverse" | CatalogSource;

export function isCatalogSource(source: string): source is CatalogSource {
  return source === "official" || source === "community" || source === "csc";
}
