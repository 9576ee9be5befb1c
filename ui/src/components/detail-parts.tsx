import type { ReactNode } from "react";
import { difficultyRows } from "../lib/instruments";
import { RichText } from "../lib/markup";
import { Icon } from "./icons";

export interface PreviewButtonProps {
  playing: boolean;
  loading: boolean;
  noAudio: boolean;
  onToggle: () => void;
  loadingLabel?: string;
  noAudioLabel?: string;
}

export function PreviewButton({
  playing,
  loading,
  noAudio,
  onToggle,
  loadingLabel = "Loading...",
  noAudioLabel = "No audio to preview",
}: PreviewButtonProps) {
  const label = loading
    ? loadingLabel
    : noAudio
      ? noAudioLabel
      : playing
        ? "Stop preview"
        : "Play preview";
  const icon = loading ? (
    <span className="spinner" aria-hidden="true" />
  ) : playing ? (
    <Icon name="stop" />
  ) : (
    <Icon name="play" />
  );
  return (
    <button
      type="button"
      className={`preview-btn with-icon${playing ? " playing" : ""}`}
      disabled={loading || noAudio}
      onClick={onToggle}
    >
      {icon}
      <span>{label}</span>
    </button>
  );
}

export function MetaRow({
  label,
  value,
  rich,
}: {
  label: string;
  value: ReactNode;
  rich?: boolean;
}) {
  const empty = value === null || value === undefined || value === "";
  let shown: ReactNode;
  if (empty) shown = "-";
  else if (rich && typeof value === "string") shown = <RichText value={value} />;
  else shown = value;
  return (
    <>
      <dt>{label}</dt>
      <dd>{shown}</dd>
    </>
  );
}

export function DifficultyMeter({ value }: { value: number }) {
  const lit = Math.max(0, Math.min(6, Math.trunc(Number.isFinite(value) ? value : 0)));
  return (
    <span className="diff-meter" aria-label={`${lit} of 6`}>
      {[0, 1, 2, 3, 4, 5].map((i) => (
        <span key={i} className={`pip${i < lit ? " lit" : ""}`} />
      ))}
    </span>
  );
}

// The Difficulties block of a detail panel; nothing when no instrument has a tier.
export function DifficultiesBlock({ difficulties }: { difficulties: Record<string, number> }) {
  const rows = difficultyRows(difficulties);
  if (rows.length === 0) return null;
  return (
    <section className="detail-block">
      <h3>Difficulties</h3>
      {rows.map((row) => (
        <div className="diff-row" key={row.key}>
          <span>{row.label}</span>
          <DifficultyMeter value={row.tier} />
        </div>
      ))}
    </section>
  );
}
