// Test support for the library view's modules: the ids of the songs a search, instruments and
// filters leave visible in a list sorted by name.
import type { Song } from "../../bridge/types";
import { emptyFilters, type Filters } from "./filter-options";
import { buildSearchIndex } from "./search-index";
import { visibleSongs } from "./table-rows";

export function visible(
  songs: Song[],
  search = "",
  instruments: string[] = [],
  filters: Partial<Filters> = {},
) {
  const index = buildSearchIndex(songs);
  return visibleSongs(
    songs,
    index,
    search,
    instruments,
    { ...emptyFilters, ...filters },
    "name",
    "asc",
  ).map((s) => s.id);
}
