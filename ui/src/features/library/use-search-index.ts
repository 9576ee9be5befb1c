import { useEffect, useMemo } from "react";
import type { Song } from "../../bridge/types";
import { buildSearchIndex, type SearchIndex } from "./search-index";

// Songs indexed per step of the warm-up: a few milliseconds of work. Steps follow each other
// for as long as the page has idle time, so the index is ready well before anyone has typed.
const WARM_STEP = 2000;

// Runs `fn` once the page is idle, at the latest after 50 ms (soon, where idle callbacks are
// missing), with the milliseconds of idle time it has; gives the canceller.
function whenIdle(fn: (idleMs: () => number) => void): () => void {
  if (typeof requestIdleCallback === "function") {
    const id = requestIdleCallback((d) => fn(() => d.timeRemaining()), { timeout: 50 });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(() => fn(() => 0), 0);
  return () => clearTimeout(id);
}

// The search index of the song list, built in steps once the table has painted and the work
// queued behind the paint has run, in the table's order, so that the first keystroke finds
// it ready; a search before then completes it on the spot.
export function useSearchIndex(songs: readonly Song[], sorted: readonly Song[]): SearchIndex {
  const index = useMemo(() => buildSearchIndex(songs), [songs]);
  useEffect(() => {
    let cancel = () => {};
    // The search texts first, for the first keystroke; then the instrument sets.
    let texts = true;
    const step = (idleMs: () => number) => {
      do {
        if (texts) {
          if (index.warm(WARM_STEP, sorted)) {
            index.alignedTo(sorted);
            texts = false;
          }
        } else if (index.warmInstruments(WARM_STEP)) return;
      } while (idleMs() > 8);
      // Idle time only, so a keystroke's render and frame go first.
      cancel = whenIdle(step);
    };
    const frame = requestAnimationFrame(() => {
      cancel = whenIdle(step);
    });
    return () => {
      cancelAnimationFrame(frame);
      cancel();
    };
  }, [index, sorted]);
  return index;
}
