import {
  useEffect,
  useRef,
  type Dispatch,
  type MutableRefObject,
  type SetStateAction,
} from "react";
import type { Song } from "../bridge/types";
import { isField, moveSelection } from "./shortcuts";
import type { View } from "./view";

export interface KeyboardState {
  view: View;
  shortcutsOpen: boolean;
  setShortcutsOpen: (open: boolean) => void;
  selectedId: string | null;
  setSelectedId: (id: string | null) => void;
  selectedSong: Song | null;
  visibleIds: () => string[];
  // The visible ids as the table draws them, which the arrow keys follow.
  drawnIds: () => string[];
  checkedRef: MutableRefObject<Set<string>>;
  setCheckedIds: Dispatch<SetStateAction<Set<string>>>;
  previewToggle: MutableRefObject<(() => void) | null>;
  deleteTickedSongs: () => Promise<void>;
  confirmDeleteSong: (song: Song) => Promise<void>;
}

// One window-wide key handler; the latest state is read through a ref.
export function useKeyboardShortcuts(state: KeyboardState) {
  const ref = useRef(state);
  ref.current = state;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const st = ref.current;
      const inField = isField(e.target);
      if (e.key === "Escape") {
        if (st.shortcutsOpen) return;
        if (inField) {
          // A search box's own Escape would empty it; the text must stay.
          e.preventDefault();
          (e.target as HTMLElement).blur();
        } else st.setCheckedIds((c) => (c.size ? new Set() : c));
        return;
      }
      if (inField) return;
      if (e.key === "/") {
        e.preventDefault();
        document.querySelector<HTMLElement>(".search")?.focus();
        return;
      }
      if (e.key === "?") {
        e.preventDefault();
        // An open dialog closes itself on "?".
        if (!st.shortcutsOpen) st.setShortcutsOpen(true);
        return;
      }
      if (st.view.type !== "library" || st.shortcutsOpen) return;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
        const ids = st.visibleIds();
        if (!ids.length) return;
        e.preventDefault();
        st.setCheckedIds((c) => new Set([...c, ...ids]));
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        const ids = st.drawnIds();
        if (!ids.length) return;
        e.preventDefault();
        st.setSelectedId(moveSelection(ids, st.selectedId, e.key === "ArrowDown" ? 1 : -1));
      } else if (e.key === " " || e.key.toLowerCase() === "p") {
        if (e.ctrlKey || e.metaKey || e.altKey || !st.selectedSong) return;
        e.preventDefault();
        st.previewToggle.current?.();
      } else if (e.key === "Delete") {
        e.preventDefault();
        if (st.checkedRef.current.size) void st.deleteTickedSongs();
        else if (st.selectedSong) void st.confirmDeleteSong(st.selectedSong);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
