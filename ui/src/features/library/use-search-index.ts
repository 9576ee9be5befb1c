import { useEffect, useMemo } from "react";
import type { Song } from "../../bridge/types";
import { buildSearchIndex, type SearchIndex } from "./library-model";

// Songs indexed per step of the warm-up: a few milliseconds of work between frames.
const WARM_STEP = 2000;

// The search index of the song list, built in small steps once the table has painted and
// then laid out in the table's order, so that the first keystroke finds it ready; a search
// before then completes it on the spot.
export function useSearchIndex(songs: readonly Song[], sorted: readonly Song[]): SearchIndex {
  const index = useMemo(() => buildSearchIndex(songs), [songs]);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      if (index.warm(WARM_STEP)) index.alignedTo(sorted);
      else timer = setTimeout(step, 0);
    };
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(step, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [index, sorted]);
  return index;
}
