import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import type { Song } from "../../bridge/types";
import {
  allChecked as allCheckedOf,
  availableInstruments as availableInstrumentsOf,
  buildFilterOptions,
  emptyFilters,
  filterSongs,
  groupRows,
  nextSort,
  pruneChecked,
  songIds,
  sortSongs,
  toggleAll,
  toggleCheck,
  type Filters,
  type GroupBy,
  type SortDir,
  type SortKey,
} from "./library-model";
import { useSearchIndex } from "./use-search-index";

// Search, filters, sort, grouping and ticks of the library view, with what they derive.
export function useLibraryView(songs: Song[]) {
  const [search, setSearch] = useState("");
  const deferredSearch = useDeferredValue(search);
  const [instruments, setInstruments] = useState<string[]>([]);
  const [filters, setFilters] = useState<Filters>(emptyFilters);
  const [sortKey, setSortKey] = useState<SortKey>("name");
  const [sortDir, setSortDir] = useState<SortDir>("asc");
  const [groupBy, setGroupBy] = useState<GroupBy>("none");
  const [checkedIds, setCheckedIds] = useState<Set<string>>(new Set());
  const [tickAnchor, setTickAnchor] = useState<string | null>(null);

  const sorted = useMemo(() => sortSongs(songs, sortKey, sortDir), [songs, sortKey, sortDir]);
  const index = useSearchIndex(songs, sorted);
  const availableInstruments = useMemo(() => availableInstrumentsOf(index), [index]);
  const filterOptions = useMemo(() => buildFilterOptions(songs), [songs]);
  const visible = useMemo(
    () => filterSongs(sorted, index, deferredSearch, instruments, filters),
    [sorted, index, deferredSearch, instruments, filters],
  );
  const visibleIds = useMemo(() => songIds(visible), [visible]);
  const rows = useMemo(() => groupRows(visible, groupBy), [visible, groupBy]);
  const allChecked = useMemo(() => allCheckedOf(checkedIds, visibleIds), [checkedIds, visibleIds]);

  useEffect(() => {
    setCheckedIds((c) => (c.size ? pruneChecked(c, songs) : c));
  }, [songs]);

  const onSort = useCallback(
    (key: SortKey) => {
      const n = nextSort(key, sortKey, sortDir);
      setSortKey(n.sortKey);
      setSortDir(n.sortDir);
    },
    [sortKey, sortDir],
  );

  // The latest ticks, anchor and visible ids, for handlers that must not change identity.
  const checkedRef = useRef(checkedIds);
  checkedRef.current = checkedIds;
  const anchorRef = useRef(tickAnchor);
  anchorRef.current = tickAnchor;
  const visibleIdsRef = useRef(visibleIds);
  visibleIdsRef.current = visibleIds;

  const onToggleCheck = useCallback((id: string, shift: boolean) => {
    const r = toggleCheck(checkedRef.current, anchorRef.current, id, shift, visibleIdsRef.current);
    setCheckedIds(r.checked);
    setTickAnchor(r.anchor);
  }, []);
  const onToggleAll = useCallback(() => setCheckedIds((c) => toggleAll(c, visibleIdsRef.current)), []);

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
    rows,
    checkedIds,
    checkedRef,
    setCheckedIds,
    allChecked,
    onToggleCheck,
    onToggleAll,
    showOnly,
  };
}
