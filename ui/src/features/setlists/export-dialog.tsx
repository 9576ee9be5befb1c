import { useId, type ReactNode } from "react";
import { BrandMark } from "../../components/brand-mark";
import type { ExportFormat, Setlist } from "../../bridge/types";
import { Modal } from "../../components/modal";

export interface ExportDialogProps {
  setlist: Setlist;
  onClose: () => void;
  onExport: (format: ExportFormat) => void;
}

// Small marks of our own for the two games' formats.
const GameMark = ({ text, hue }: { text: string; hue: string }) => (
  <svg viewBox="0 0 48 48" width="48" height="48" aria-hidden="true">
    <rect x="2" y="2" width="44" height="44" rx="10" fill={hue} />
    <text x="24" y="30" textAnchor="middle" fontSize="16" fontWeight="700" fill="#fff">
      {text}
    </text>
  </svg>
);

const choices: { key: ExportFormat; image: ReactNode; title: string; line: string }[] = [
  {
    key: "setlistx",
    image: <BrandMark size={48} />,
    title: "Setlist file (.setlistx)",
    line: "Share this setlist. Bundles each song's download link or files.",
  },
  {
    key: "setlist",
    image: <GameMark text="CH" hue="#3b6fd8" />,
    title: "Clone Hero setlist (.setlist)",
    line: "Use in Clone Hero. Matches songs already in its library by hash.",
  },
  {
    key: "yarg",
    image: <GameMark text="YG" hue="#8a3bd8" />,
    title: "YARG playlist (.json)",
    line: "Use in YARG. Matches songs already in its library by hash.",
  },
];

export function ExportDialog({ setlist, onClose, onExport }: ExportDialogProps) {
  const titleId = useId();
  return (
    <Modal width={420} titleId={titleId} onDismiss={onClose} closeOnEscape>
      <h2 id={titleId}>{`Export "${setlist.name}"`}</h2>
      <div className="big-choices">
        {choices.map((c) => (
          <button key={c.key} type="button" className="big-choice" onClick={() => onExport(c.key)}>
            <span className="big-choice-icon">{c.image}</span>
            <span className="big-choice-text">
              <strong>{c.title}</strong>
              <span className="dim">{c.line}</span>
            </span>
          </button>
        ))}
      </div>
      <div className="modal-actions">
        <button type="button" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
