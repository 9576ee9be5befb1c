import { useId, useMemo, useRef, useState } from "react";
import type { Song } from "../../bridge/types";
import { instrumentTable } from "../../lib/instruments";
import { defaultRules, evaluateRules, rulesEmpty, type DynamicRules } from "../../lib/rules";
import { Modal } from "../../components/modal";
import { matchCountText } from "./setlist-ops";

export interface NumberFieldProps {
  value: number | null;
  onChange: (value: number | null) => void;
  placeholder?: string;
  min?: number;
  max?: number;
}

// Empty box is null; min and max are only hints to the input. The typed text is kept as
// long as the value is the one this field last reported, so "4.5" is not redrawn as "4.5000001".
export function NumberField({ value, onChange, placeholder, min, max }: NumberFieldProps) {
  const [text, setText] = useState(value === null ? "" : String(value));
  const reported = useRef<number | null>(value);
  const shown = value === reported.current ? text : value === null ? "" : String(value);
  return (
    <input
      type="number"
      className="num-field"
      value={shown}
      placeholder={placeholder}
      min={min}
      max={max}
      onChange={(e) => {
        const t = e.target.value;
        const n = t.trim() === "" ? null : Number(t);
        if (n !== null && !Number.isFinite(n)) return;
        setText(t);
        reported.current = n;
        onChange(n);
      }}
    />
  );
}

export interface ChipTogglesProps {
  all: string[];
  selected: string[];
  onToggle: (value: string) => void;
}

export function ChipToggles({ all, selected, onToggle }: ChipTogglesProps) {
  if (all.length === 0) return <span className="dim">None in library</span>;
  const on = new Set(selected);
  return (
    <div className="chip-toggles">
      {all.map((v) => (
        <button
          key={v}
          type="button"
          className={`chip-toggle${on.has(v) ? " on" : ""}`}
          aria-pressed={on.has(v)}
          onClick={() => onToggle(v)}
        >
          {v}
        </button>
      ))}
    </div>
  );
}

export interface DynamicSetlistDialogProps {
  songs: Song[];
  options: { genres: string[]; decades: string[]; sources: string[]; charters: string[] };
  onClose: () => void;
  onCreate: (name: string, rules: DynamicRules) => void;
}

const toggled = (list: string[], v: string) =>
  list.includes(v) ? list.filter((x) => x !== v) : [...list, v];

// Minutes shown, whole seconds stored.
export const minutesToSec = (m: number | null) => (m === null ? null : Math.round(m * 60));
export const secToMinutes = (s: number | null) => (s === null ? null : s / 60);

// Shows the minutes last typed while they still round to the stored seconds.
function MinutesField(props: {
  seconds: number | null;
  onChange: (seconds: number | null) => void;
  placeholder: string;
}) {
  const typed = useRef<number | null>(null);
  const minutes =
    typed.current !== null && minutesToSec(typed.current) === props.seconds
      ? typed.current
      : secToMinutes(props.seconds);
  return (
    <NumberField
      value={minutes}
      onChange={(m) => {
        typed.current = m;
        props.onChange(minutesToSec(m));
      }}
      placeholder={props.placeholder}
      min={0}
    />
  );
}

export function availableRuleInstruments(songs: readonly Song[]) {
  const present = new Set<string>();
  for (const s of songs) {
    for (const [k, tier] of Object.entries(s.difficulties ?? {})) {
      if (tier >= 0) present.add(k);
    }
  }
  return instrumentTable.filter((row) => present.has(row.key));
}

export function DynamicSetlistDialog({
  songs,
  options,
  onClose,
  onCreate,
}: DynamicSetlistDialogProps) {
  const [name, setName] = useState("");
  const [rules, setRules] = useState<DynamicRules>(defaultRules);
  const instruments = useMemo(() => availableRuleInstruments(songs), [songs]);
  const matchCount = useMemo(() => evaluateRules(songs, rules).length, [songs, rules]);
  const set = <K extends keyof DynamicRules>(key: K, value: DynamicRules[K]) =>
    setRules((r) => ({ ...r, [key]: value }));
  const canCreate = name.trim() !== "" && !rulesEmpty(rules);
  const titleId = useId();

  return (
    <Modal
      width={520}
      titleId={titleId}
      onDismiss={onClose}
      closeOnEscape={false}
      className="rules-modal"
    >
      <h2 id={titleId}>New dynamic setlist</h2>
      <p className="dim">
        Builds a setlist from songs matching these rules. You can refresh it later to pull in newly
        matching songs.
      </p>
      <div className="rules-form">
        <label className="rule-label">Name</label>
        <div className="rule-field">
          <input
            autoFocus
            type="text"
            placeholder="e.g. Fast 80s Rock"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </div>
        <label className="rule-label">Genres</label>
        <div className="rule-field">
          <ChipToggles
            all={options.genres}
            selected={rules.genres}
            onToggle={(v) => set("genres", toggled(rules.genres, v))}
          />
        </div>
        <label className="rule-label">Decades</label>
        <div className="rule-field">
          <ChipToggles
            all={options.decades}
            selected={rules.decades}
            onToggle={(v) => set("decades", toggled(rules.decades, v))}
          />
        </div>
        <label className="rule-label">Year range</label>
        <div className="rule-field">
          <NumberField
            value={rules.yearMin}
            onChange={(v) => set("yearMin", v)}
            placeholder="from"
          />
          <span>to</span>
          <NumberField value={rules.yearMax} onChange={(v) => set("yearMax", v)} placeholder="to" />
        </div>
        <label className="rule-label">Difficulty</label>
        <div className="rule-field">
          <select
            aria-label="Instrument"
            value={rules.instrument}
            onChange={(e) => set("instrument", e.target.value)}
          >
            <option value="">Any instrument</option>
            {instruments.map((row) => (
              <option key={row.key} value={row.key}>
                {row.label}
              </option>
            ))}
          </select>
          <NumberField
            value={rules.diffMin}
            onChange={(v) => set("diffMin", v)}
            placeholder="min"
            min={0}
            max={6}
          />
          <span>to</span>
          <NumberField
            value={rules.diffMax}
            onChange={(v) => set("diffMax", v)}
            placeholder="max"
            min={0}
            max={6}
          />
        </div>
        <label className="rule-label">Length (min)</label>
        <div className="rule-field">
          <MinutesField
            seconds={rules.lengthMinSec}
            onChange={(v) => set("lengthMinSec", v)}
            placeholder="from"
          />
          <span>to</span>
          <MinutesField
            seconds={rules.lengthMaxSec}
            onChange={(v) => set("lengthMaxSec", v)}
            placeholder="to"
          />
        </div>
        <label className="rule-label">Source</label>
        <div className="rule-field">
          <select
            aria-label="Source"
            value={rules.sources[0] ?? ""}
            onChange={(e) => set("sources", e.target.value ? [e.target.value] : [])}
          >
            <option value="">Any source</option>
            {options.sources.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </div>
        <label className="rule-label">Charter</label>
        <div className="rule-field">
          <select
            aria-label="Charter"
            value={rules.charters[0] ?? ""}
            onChange={(e) => set("charters", e.target.value ? [e.target.value] : [])}
          >
            <option value="">Any charter</option>
            {options.charters.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </div>
        <label className="rule-label">Max songs</label>
        <div className="rule-field">
          <NumberField
            value={rules.limit}
            onChange={(v) => set("limit", v)}
            placeholder="no limit"
            min={1}
          />
        </div>
      </div>
      <div className="modal-actions">
        <span className="match-count">{matchCountText(matchCount)}</span>
        <span className="spacer" />
        <button type="button" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="primary"
          disabled={!canCreate}
          onClick={() => onCreate(name.trim(), rules)}
        >
          Create
        </button>
      </div>
    </Modal>
  );
}
