import "./setlists.css";
import { useEffect, type ReactNode } from "react";

interface ModalProps {
  width: number;
  // Null while the dialog must not be dismissed (an import is running).
  onDismiss: (() => void) | null;
  closeOnEscape: boolean;
  className?: string;
  children: ReactNode;
}

// Dimmed overlay with a centred box; a mouse-down on the overlay itself dismisses.
export function Modal({ width, onDismiss, closeOnEscape, className, children }: ModalProps) {
  useEffect(() => {
    if (!closeOnEscape || !onDismiss) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onDismiss();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [closeOnEscape, onDismiss]);

  return (
    <div
      className="modal-overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && onDismiss) onDismiss();
      }}
    >
      <div
        className={`modal${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        style={{ width }}
      >
        {children}
      </div>
    </div>
  );
}
