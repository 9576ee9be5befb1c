import { useEffect, useRef } from "react";

export function InlineRename({
  initial,
  onCommit,
  onCancel,
  onKeyEnd,
}: {
  initial: string;
  onCommit: (text: string) => void;
  onCancel: () => void;
  // Told before an edit ended by Enter or Escape, so the caller can put the focus back.
  onKeyEnd?: () => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  // Enter and Escape end the edit; the blur that follows must not commit again.
  const ended = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return (
    <input
      ref={ref}
      className="setlist-rename"
      defaultValue={initial}
      aria-label="Setlist name"
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          ended.current = true;
          onKeyEnd?.();
          onCommit(e.currentTarget.value);
        } else if (e.key === "Escape") {
          e.preventDefault();
          ended.current = true;
          onKeyEnd?.();
          onCancel();
        }
      }}
      onBlur={(e) => {
        if (!ended.current) {
          ended.current = true;
          onCommit(e.currentTarget.value);
        }
      }}
    />
  );
}
