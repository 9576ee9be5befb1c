// Where the table scrolls to when its rows change under the player (songs deleted, a scan
// that drops some), so the place in the list is not lost.
import type { TableRow } from "./table-rows";

// Songs and group headings get keys that cannot meet.
const rowKey = (r: TableRow) => (r.type === "song" ? "s" + r.song.id : "g" + r.id);

// The scroll offset that keeps the first row in view at the top when it is still there, or
// else the first row after it that is; the part of it above the top stays above it. Null when
// the table is at its top, no such row is left, or nothing moves.
export function keptScrollTop(
  before: readonly TableRow[],
  after: readonly TableRow[],
  top: number,
  sizeOf: (r: TableRow) => number,
): number | null {
  if (top <= 0 || after.length === 0) return null;
  let first = 0;
  let start = 0;
  while (first < before.length && start + sizeOf(before[first]) <= top) {
    start += sizeOf(before[first]);
    first++;
  }
  if (first >= before.length) return null;
  const at = new Map<string, number>();
  for (let i = 0; i < after.length; i++) at.set(rowKey(after[i]), i);
  for (let i = first; i < before.length; i++) {
    const to = at.get(rowKey(before[i]));
    if (to === undefined) continue;
    let next = i === first ? top - start : 0;
    for (let j = 0; j < to; j++) next += sizeOf(after[j]);
    return next === top ? null : next;
  }
  return null;
}
