import type { KeyboardEvent } from "react";

// Rows of a list carry this attribute; the arrow keys move the focus between them, within the
// closest element marked as their list (or their parent).
export const rowAttr = "data-row";
export const rowListAttr = "data-row-list";

export interface RowKeyActions {
  onEnter?: () => void;
  // The menu opens where a right-click on the row's start would open it.
  onMenu?: (x: number, y: number) => void;
  // Arrow keys move the focus between sibling rows; off where another handler moves them.
  arrows?: boolean;
}

export function isMenuKey(e: Pick<KeyboardEvent, "key" | "shiftKey">): boolean {
  return e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey);
}

// Keys on a focused row. Keys pressed on a control inside the row stay the control's.
export function rowKeyDown(e: KeyboardEvent<HTMLElement>, actions: RowKeyActions) {
  if (e.target !== e.currentTarget) return;
  const row = e.currentTarget;
  if (isMenuKey(e)) {
    e.preventDefault();
    const r = row.getBoundingClientRect();
    actions.onMenu?.(Math.round(r.left + 24), Math.round(r.top + r.height / 2));
    return;
  }
  if (e.key === "Enter") {
    if (!actions.onEnter) return;
    e.preventDefault();
    actions.onEnter();
    return;
  }
  // A row is no place to page the list down from.
  if (e.key === " ") {
    e.preventDefault();
    return;
  }
  if (actions.arrows === false) return;
  const moves: Record<string, number> = { ArrowDown: 1, ArrowUp: -1 };
  if (!(e.key in moves) && e.key !== "Home" && e.key !== "End") return;
  const list = row.closest<HTMLElement>(`[${rowListAttr}]`) ?? row.parentElement;
  if (!list) return;
  const rows = [...list.querySelectorAll<HTMLElement>(`[${rowAttr}]`)];
  const at = rows.indexOf(row);
  const next =
    e.key === "Home"
      ? 0
      : e.key === "End"
        ? rows.length - 1
        : Math.min(rows.length - 1, Math.max(0, at + moves[e.key]));
  e.preventDefault();
  rows[next]?.focus();
}

// Rows PageDown and PageUp move over: one fewer than fit in view, so the row the focus leaves
// stays in sight; at least one.
export function pageRows(viewHeight: number, rowHeight: number): number {
  return Math.max(1, Math.floor(viewHeight / rowHeight) - 1);
}

// The row `by` rows away from `from`, kept within the `count` rows and moved on to the next
// row that can take the focus (`takes`), or back to the last one before it at the end; -1
// when no row can.
export function pagedRow(
  from: number,
  by: number,
  count: number,
  takes: (index: number) => boolean = () => true,
): number {
  const at = Math.max(0, Math.min(count - 1, from + by));
  const step = by < 0 ? -1 : 1;
  for (let i = at; i >= 0 && i < count; i += step) if (takes(i)) return i;
  for (let i = at - step; i >= 0 && i < count; i -= step) if (takes(i)) return i;
  return -1;
}
