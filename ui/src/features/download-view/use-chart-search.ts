import { useCallback, useRef, useState } from "react";
import { errorText } from "../../lib/error-text";

export interface SearchPage<T> {
  total: number;
  items: T[];
}

// Asks one page of a search with the parameters it was started with.
export type PageFetch<P, T> = (params: P, page: number) => Promise<SearchPage<T>>;

export interface ChartSearch<P, T> {
  results: T[];
  total: number;
  page: number;
  loading: boolean;
  // The running request is "Load more", which keeps the results on show as they are.
  appending: boolean;
  error: string | null;
  searched: boolean;
  // A new search from page 1 with these parameters; replaces the results.
  search: (params: P) => void;
  // The page after the last one asked, with the last search's parameters; appends.
  loadMore: () => void;
}

type State<P, T> = Omit<ChartSearch<P, T>, "search" | "loadMore"> & { params: P | null };

// Every request takes the next number; an answer that is not the newest is dropped, so a
// slow earlier search or "Load more" can never overwrite what a later search shows.
export function useChartSearch<P, T>(fetchPage: PageFetch<P, T>): ChartSearch<P, T> {
  const [state, setState] = useState<State<P, T>>({
    results: [],
    total: 0,
    page: 1,
    loading: false,
    appending: false,
    error: null,
    searched: false,
    params: null,
  });
  const counter = useRef(0);
  const stateRef = useRef(state);
  stateRef.current = state;
  const fetchRef = useRef(fetchPage);
  fetchRef.current = fetchPage;

  const run = useCallback((params: P, page: number, append: boolean) => {
    const n = ++counter.current;
    setState((s) => ({ ...s, loading: true, appending: append, searched: true, error: null }));
    fetchRef.current(params, page).then(
      (answer) => {
        if (n !== counter.current) return;
        setState((s) => ({
          ...s,
          loading: false,
          total: answer.total,
          page,
          params,
          results: append ? [...s.results, ...answer.items] : answer.items,
        }));
      },
      (e: unknown) => {
        if (n !== counter.current) return;
        setState((s) => ({ ...s, loading: false, error: errorText(e) }));
      },
    );
  }, []);

  const search = useCallback((params: P) => run(params, 1, false), [run]);
  const loadMore = useCallback(() => {
    const s = stateRef.current;
    if (s.params === null) return;
    run(s.params, s.page + 1, true);
  }, [run]);

  return {
    results: state.results,
    total: state.total,
    page: state.page,
    loading: state.loading,
    appending: state.appending,
    error: state.error,
    searched: state.searched,
    search,
    loadMore,
  };
}
