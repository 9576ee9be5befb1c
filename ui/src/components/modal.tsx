import { useEffect, useLayoutEffect, useRef, type ReactNode, type RefObject } from "react";
import { focusQuietly, tabbables, useFocusLayer } from "./focus-layer";

// Where the focus goes when a dialog opens: a focused element inside stays (an autofocused
// field), else the first field, else the primary button, else the first thing Tab reaches.
function initialTarget(root: HTMLElement): HTMLElement {
  const all = tabbables(root);
  return (
    all.find((el) => el.matches("input, select, textarea")) ??
    all.find((el) => el.matches("button.primary")) ??
    all[0] ??
    root
  );
}

function focusInto(root: HTMLElement) {
  if (!root.contains(document.activeElement)) focusQuietly(initialTarget(root));
}

/**
 * Modal focus handling: moves the focus into the box when it opens (and again when its
 * content loses it), keeps Tab and Shift+Tab inside while it is the topmost layer, and
 * gives the focus back to the element that opened it when it closes.
 */
export function useDialogFocus(ref: RefObject<HTMLElement>): () => boolean {
  const isTop = useFocusLayer(ref, focusInto);

  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const box = ref.current;
      if (e.key !== "Tab" || !box || !isTop()) return;
      const items = tabbables(box);
      const at = items.indexOf(document.activeElement as HTMLElement);
      let next: HTMLElement | null = null;
      if (items.length === 0) next = box;
      else if (e.shiftKey && at <= 0) next = items[items.length - 1];
      else if (!e.shiftKey && (at === -1 || at === items.length - 1)) next = items[0];
      if (next) {
        e.preventDefault();
        focusQuietly(next);
      }
    };
    // Anything that moves the focus behind the dialog (a shortcut, a script) is undone.
    const onFocusIn = (e: FocusEvent) => {
      const box = ref.current;
      if (box && isTop() && !box.contains(e.target as Node)) focusQuietly(initialTarget(box));
    };
    // A field that lets go of the focus (Escape blurs it) leaves it with the dialog.
    const onFocusOut = (e: FocusEvent) => {
      const box = ref.current;
      if (e.relatedTarget || !box || !box.contains(e.target as Node)) return;
      queueMicrotask(() => {
        if (ref.current && isTop() && document.activeElement === document.body)
          focusQuietly(ref.current);
      });
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("focusin", onFocusIn);
    document.addEventListener("focusout", onFocusOut);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocusIn);
      document.removeEventListener("focusout", onFocusOut);
    };
  }, [ref, isTop]);

  // A screen change inside the dialog can remove the focused element.
  useEffect(() => {
    const active = document.activeElement;
    if (ref.current && isTop() && (!active || active === document.body)) focusInto(ref.current);
  });

  return isTop;
}

interface ModalProps {
  width: number;
  /** Id of the dialog's heading, which names it. */
  titleId: string;
  // Null while the dialog must not be dismissed (an import is running).
  onDismiss: (() => void) | null;
  closeOnEscape: boolean;
  className?: string;
  children: ReactNode;
}

// Keys that still reach the page's own handler from inside a dialog: Escape (it also clears
// the ticks) and "?" (the shortcuts list). Everything else acts on the dialog alone.
const passThrough = new Set(["Escape", "?"]);

/** Dimmed overlay with a centred box; a mouse-down on the overlay itself dismisses. */
export function Modal({
  width,
  titleId,
  onDismiss,
  closeOnEscape,
  className,
  children,
}: ModalProps) {
  const ref = useRef<HTMLDivElement>(null);
  const isTop = useDialogFocus(ref);

  // Subscribed once: the page's own Escape handler runs first and may redraw the page with
  // a new dismiss callback, and a listener swapped during the key's dispatch would miss it.
  const dismissRef = useRef({ onDismiss, closeOnEscape });
  dismissRef.current = { onDismiss, closeOnEscape };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const d = dismissRef.current;
      if (e.key === "Escape" && d.closeOnEscape && d.onDismiss && isTop()) d.onDismiss();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isTop]);

  return (
    <div
      className="modal-overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && onDismiss) onDismiss();
      }}
    >
      <div
        ref={ref}
        className={`modal${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        style={{ width }}
        onKeyDown={(e) => {
          if (!passThrough.has(e.key)) e.stopPropagation();
        }}
      >
        {children}
      </div>
    </div>
  );
}
