import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import type { Song } from "../../bridge/types";
import type { SongLookup } from "../../lib/song-lookup";
import type { HiddenBy, HiddenTicks } from "./use-song-removal";
import { buildFilterOptions, emptyFilters, type Filters } from "./filter-options";
import { availableInstruments as availableInstrumentsOf } from "./search-index";
import { nextSort, type SortDir, type SortKey } from "./song-sort";
import { drawnSongIds, filterSongs, groupRows, songIds, type GroupBy } from "./table-rows";
import { allChecked as allCheckedOf, pruneChecked, toggleAll, toggleCheck } from "./ticks";
import { sortKeepingOrder } from "./kept-order";
import { useSearchIndex } from "./use-search-index";

// Search, filters, sort, grouping and ticks of the library view, with what they derive.
export function useLibraryView(songs: Song[], songById: SongLookup) {
  const [search, setSearch] = useState("");
  const deferredSearch = useDeferredValue(search);
  const [instruments, setInstruments] = useState<string[]>([]);
  const [filters, setFilters] = useState<Filters>(emptyFilters);
  const [sortKey, setSortKey] = useState<SortKey>("name");
  const [sortDir, setSortDir] = useState<SortDir>("asc");
  const [groupBy, setGroupBy] = useState<GroupBy>("none");
  const [checkedIds, setCheckedIds] = useState<Set<string>>(new Set());
  const [tickAnchor, setTickAnchor] = useState<string | null>(null);

  const sorted = useMemo(
    () => sortKeepingOrder(songs, sortKey, sortDir),
    [songs, sortKey, sortDir],
  );
  const index = useSearchIndex(songs, sorted);
  const availableInstruments = useMemo(() => availableInstrumentsOf(index), [index]);
  const filterOptions = useMemo(() => buildFilterOptions(songs), [songs]);
  const visible = useMemo(
    () => filterSongs(sorted, index, deferredSearch, instruments, filters),
    [sorted, index, deferredSearch, instruments, filters],
  );
  const rows = useMemo(() => groupRows(visible, groupBy), [visible, groupBy]);
  // Changes with every new search, filter, sort or grouping (not with the songs), each of
  // which shows the table from its first row.
  const queryKey = useMemo(
    () => JSON.stringify([deferredSearch, instruments, filters, sortKey, sortDir, groupBy]),
    [deferredSearch, instruments, filters, sortKey, sortDir, groupBy],
  );
  // With nothing ticked no visible song is, and the ids need not be read.
  const allChecked = useMemo(
    () => checkedIds.size > 0 && allCheckedOf(checkedIds, songIds(visible)),
    [checkedIds, visible],
  );

  // Ticked songs the search or filters keep out of the table (the list is `sorted` itself
  // while nothing narrows it).
  const hiddenTicks = useMemo((): HiddenTicks => {
    const searching = deferredSearch.trim() !== "";
    const filtering = instruments.length > 0 || Object.values(filters).some((v) => v !== "");
    const by: HiddenBy = searching ? (filtering ? "search and filters" : "search") : "filters";
    if (checkedIds.size === 0 || visible === sorted) return { count: 0, by };
    const shown = new Set(songIds(visible));
    let count = 0;
    for (const id of checkedIds) if (!shown.has(id)) count++;
    return { count, by };
  }, [checkedIds, visible, sorted, deferredSearch, instruments, filters]);
  const hiddenRef = useRef(hiddenTicks);
  hiddenRef.current = hiddenTicks;
  const readHiddenTicks = useCallback(() => hiddenRef.current, []);

  useEffect(() => {
    setCheckedIds((c) => (c.size ? pruneChecked(c, songById) : c));
  }, [songById]);

  const onSort = useCallback(
    (key: SortKey) => {
      const n = nextSort(key, sortKey, sortDir);
      setSortKey(n.sortKey);
      setSortDir(n.sortDir);
    },
    [sortKey, sortDir],
  );

  // The latest ticks, anchor and visible songs, for handlers that must not change identity.
  const checkedRef = useRef(checkedIds);
  checkedRef.current = checkedIds;
  const anchorRef = useRef(tickAnchor);
  anchorRef.current = tickAnchor;
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  // The visible ids in sorted order, read when a tick or a key needs them.
  const visibleIds = useCallback(() => songIds(visibleRef.current), []);
  // The same ids as the table draws them: a grouped table shows them group by group.
  const drawnIds = useCallback(() => drawnSongIds(rowsRef.current), []);

  const onToggleCheck = useCallback(
    (id: string, shift: boolean) => {
      const r = toggleCheck(checkedRef.current, anchorRef.current, id, shift, drawnIds());
      setCheckedIds(r.checked);
      setTickAnchor(r.anchor);
    },
    [drawnIds],
  );
  const onToggleAll = useCallback(
    () => setCheckedIds((c) => toggleAll(c, visibleIds())),
    [visibleIds],
  );

  // Shows every song with one charter or source: the other filters start afresh.
  const showOnly = useCallback((key: "charter" | "icon", value: string) => {
    setSearch("");
    setInstruments([]);
    setGroupBy("none");
    setFilters({ ...emptyFilters, [key]: value });
  }, []);

  return {
    search,
    setSearch,
    instruments,
    setInstruments,
    availableInstruments,
    filters,
    setFilters,
    filterOptions,
    sortKey,
    sortDir,
    onSort,
    groupBy,
    setGroupBy,
    visible,
    visibleIds,
    drawnIds,
    rows,
    queryKey,
    checkedIds,
    checkedRef,
    hiddenTicks,
    readHiddenTicks,
    setCheckedIds,
    allChecked,
    onToggleCheck,
    onToggleAll,
    showOnly,
  };
}
