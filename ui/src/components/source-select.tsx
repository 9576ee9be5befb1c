import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
} from "react";
import { useMissingFolders } from "./use-missing-folders";
import { BrandMark } from "./brand-mark";
import type { BrowseSource } from "../lib/browse-source";
import "./source-select.css";

export interface SourceOption {
  value: BrowseSource;
  label: string;
}

export const sourceOptions: SourceOption[] = [
  { value: "chorus", label: "Chorus Encore" },
  { value: "rhythmverse", label: "RhythmVerse" },
  { value: "official", label: "Official Setlists" },
  { value: "community", label: "Community Setlists & Packs" },
  { value: "csc", label: "CSC Monthly & Quarterly" },
];

// Our own small marks for the two chart services: a chart ladder and a sound wave.
function ChorusMark({ size }: { size: number }) {
  return (
    <svg className="source-mark" viewBox="0 0 16 16" width={size} height={size} aria-hidden="true">
      <rect width="16" height="16" rx="4" fill="#3f7fd9" />
      <g fill="#fff">
        <rect x="3" y="9.5" width="2.4" height="3.5" rx="1" />
        <rect x="6.8" y="6.5" width="2.4" height="6.5" rx="1" />
        <rect x="10.6" y="3" width="2.4" height="10" rx="1" />
      </g>
    </svg>
  );
}

function RhythmVerseMark({ size }: { size: number }) {
  return (
    <svg className="source-mark" viewBox="0 0 16 16" width={size} height={size} aria-hidden="true">
      <rect width="16" height="16" rx="4" fill="#b0365a" />
      <path
        d="M2.5 8h2l1.5-4 2.5 8 2-6 1.2 2h1.8"
        fill="none"
        stroke="#fff"
        strokeWidth="1.6"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

export function SourceImage({ source, size = 16 }: { source: BrowseSource; size?: number }) {
  if (source === "chorus") return <ChorusMark size={size} />;
  if (source === "rhythmverse") return <RhythmVerseMark size={size} />;
  return <BrandMark size={size} />;
}

// A new source usually mounts another view with its own source button; that button takes the
// focus the chosen option had, so a keyboard user stays where they were.
let focusOnMount = false;

export function SourceSelect({
  value,
  onChange,
}: {
  value: string;
  onChange: (source: BrowseSource) => void;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const current = sourceOptions.find((o) => o.value === value) ?? sourceOptions[0];

  useLayoutEffect(() => {
    if (!focusOnMount) return;
    focusOnMount = false;
    button.current?.focus();
  }, []);

  // The open menu takes the focus on the current source; closing with Escape gives it back.
  useEffect(() => {
    if (open) menu.current?.querySelector<HTMLElement>(".source-option.current")?.focus();
  }, [open]);

  const onMenuKey = (e: ReactKeyboardEvent) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>(".source-option") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    let next = -1;
    if (e.key === "ArrowDown") next = (at + 1) % items.length;
    else if (e.key === "ArrowUp") next = (at - 1 + items.length) % items.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = items.length - 1;
    else if (e.key === "Tab") setOpen(false);
    if (next < 0) return;
    e.preventDefault();
    items[next]?.focus();
  };

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setOpen(false);
      button.current?.focus();
    };
    window.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  return (
    <div className="source-select" ref={root}>
      <button
        ref={button}
        type="button"
        className="source-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <SourceImage source={current.value} />
        <span className="source-label">{current.label}</span>
        <span className="caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div
          className="source-menu"
          role="listbox"
          aria-label="Download source"
          ref={menu}
          onKeyDown={onMenuKey}
        >
          {sourceOptions.map((o) => (
            <button
              type="button"
              key={o.value}
              role="option"
              aria-selected={o.value === current.value}
              className={"source-option" + (o.value === current.value ? " current" : "")}
              onClick={() => {
                setOpen(false);
                button.current?.focus();
                focusOnMount = true;
                onChange(o.value);
                // Still mounted (the same view serves the new source): nothing will mount.
                window.setTimeout(() => {
                  focusOnMount = false;
                });
              }}
            >
              <SourceImage source={o.value} />
              <span className="source-label">{o.label}</span>
              {o.value === current.value && (
                <span className="check" aria-hidden="true">
                  ✓
                </span>
              )}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export interface SaveToSelectProps {
  libraryPaths: string[];
  // The download destination; null with no library folder.
  downloadPath: string | null;
  onChange: (path: string) => void;
}

// "Save to:" and the library folders; with none it is disabled and says what to do first.
export function SaveToSelect({ libraryPaths, downloadPath, onChange }: SaveToSelectProps) {
  const none = libraryPaths.length === 0;
  const missing = useMissingFolders(libraryPaths);
  return (
    <label className="save-to">
      <span className="dim">Save to:</span>
      <select
        disabled={none}
        value={none ? "" : (downloadPath ?? "")}
        title={none ? undefined : (downloadPath ?? undefined)}
        onChange={(e) => onChange(e.target.value)}
      >
        {none ? (
          <option value="">Add a library folder first</option>
        ) : (
          libraryPaths.map((p) => (
            <option key={p} value={p}>
              {missing.has(p) ? `${p} (not found)` : p}
            </option>
          ))
        )}
      </select>
    </label>
  );
}
