// Floating layers that take the keyboard focus while they are open (dialogs, menus) and
// give it back to what had it before when they close.
import { useLayoutEffect, useState, type RefObject } from "react";

export const focusableSelector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "summary",
  "[tabindex]",
].join(",");

/** The elements of a box that Tab can reach, in document order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (el) => el.tabIndex >= 0 && (typeof el.checkVisibility !== "function" || el.checkVisibility()),
  );
}

export function focusQuietly(el: HTMLElement | null | undefined) {
  el?.focus({ preventScroll: true });
}

interface Layer {
  ref: RefObject<HTMLElement>;
  // The element that had the focus when the layer opened and, when that element lies in
  // another layer, what opened that one: a menu item that opens a dialog is gone when the
  // dialog closes, and so is the add-setlist dialog that hands over to the rules dialog.
  openers: HTMLElement[];
}

// Open layers, the topmost last.
const layers: Layer[] = [];

function openersNow(): HTMLElement[] {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return [];
  const owner = [...layers].reverse().find((l) => l.ref.current?.contains(active));
  return [active, ...(owner?.openers ?? [])];
}

/**
 * Registers an open layer. `onOpen` runs once it is in place (to move the focus inside);
 * on close the focus goes back to the opener unless the user already put it elsewhere.
 * Returns a stable test for whether this layer is the topmost.
 */
export function useFocusLayer(
  ref: RefObject<HTMLElement>,
  onOpen: (root: HTMLElement) => void,
): () => boolean {
  // Taken while rendering, before an autofocused field inside takes the focus.
  const [{ layer, isTop }] = useState(() => {
    const layer: Layer = { ref, openers: openersNow() };
    return { layer, isTop: () => layers[layers.length - 1] === layer };
  });
  const [open] = useState(() => onOpen);
  useLayoutEffect(() => {
    layers.push(layer);
    const root = ref.current;
    if (root) open(root);
    return () => {
      layers.splice(layers.indexOf(layer), 1);
      const active = document.activeElement;
      const lost = !active || active === document.body || root?.contains(active);
      if (lost) focusQuietly(layer.openers.find((el) => el.isConnected));
    };
  }, [layer, ref, open]);
  return isTop;
}
