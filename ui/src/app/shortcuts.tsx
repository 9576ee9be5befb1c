import { useEffect, useId } from "react";
import { Modal } from "../components/modal";

export const shortcutList: { key: string; description: string }[] = [
  { key: "/", description: "Focus the search box" },
  { key: "Ctrl / Cmd + A", description: "Select all visible songs" },
  { key: "↑ / ↓", description: "Move selection in the library" },
  { key: "Space or P", description: "Play / stop preview of the selected song" },
  { key: "Space", description: "Tick the song row reached with the keyboard" },
  { key: "Delete", description: "Move selected song(s) to trash" },
  { key: "Alt + ↑ / ↓", description: "Move the focused song up or down in a setlist" },
  { key: "Delete", description: "Remove the focused song from a setlist" },
  { key: "Esc", description: "Clear the search, selection, or close a dialog" },
  { key: "?", description: "Show this shortcuts list" },
];

// Inputs that take no typing; a focused tick box or radio must not swallow the shortcuts.
const nonTextInputs = new Set([
  "checkbox",
  "radio",
  "range",
  "button",
  "submit",
  "reset",
  "image",
  "file",
  "color",
  "hidden",
]);

export function isField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement) return !nonTextInputs.has(target.type);
  const tag = target.tagName;
  return tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable === true;
}

// Next selection for the arrow keys over the visible songs in the order the table draws them.
export function moveSelection(
  ids: readonly string[],
  selected: string | null,
  delta: 1 | -1,
): string | null {
  if (ids.length === 0) return selected;
  const i = selected === null ? -1 : ids.indexOf(selected);
  if (i < 0) return ids[0];
  return ids[Math.max(0, Math.min(ids.length - 1, i + delta))];
}

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  const titleId = useId();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "?") {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <Modal width={420} titleId={titleId} onDismiss={onClose} closeOnEscape className="shortcuts">
      <h2 id={titleId}>Keyboard shortcuts</h2>
      <ul className="shortcut-list">
        {shortcutList.map((s) => (
          <li key={s.description}>
            <kbd className="keycap">{s.key}</kbd>
            <span className="dim">{s.description}</span>
          </li>
        ))}
      </ul>
      <div className="modal-actions">
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
