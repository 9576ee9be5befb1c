import { useEffect, useMemo } from "react";
import type { Song } from "../../bridge/types";
import { buildSearchIndex, type SearchIndex } from "./library-model";

// The search index of the song list, built once the table has painted so that the first
// keystroke finds it ready; a search before then builds it on the spot.
export function useSearchIndex(songs: readonly Song[]): SearchIndex {
  const index = useMemo(() => buildSearchIndex(songs), [songs]);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => index.warm(), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [index]);
  return index;
}
