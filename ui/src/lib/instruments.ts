export interface InstrumentRow {
  key: string;
  label: string;
  aliases: string[];
}

export const instrumentTable: InstrumentRow[] = [
  { key: "guitar", label: "Guitar", aliases: ["guitar"] },
  { key: "rhythm", label: "Rhythm", aliases: ["rhythm"] },
  { key: "bass", label: "Bass", aliases: ["bass"] },
  { key: "guitar_coop", label: "Co-op Guitar", aliases: ["guitar_coop", "guitarcoop"] },
  { key: "keys", label: "Keys", aliases: ["keys"] },
  { key: "drums", label: "Drums", aliases: ["drums"] },
  { key: "drums_real", label: "Pro Drums", aliases: ["drums_real", "real_drums"] },
  { key: "guitarghl", label: "GHL Guitar", aliases: ["guitarghl", "guitar_ghl"] },
  { key: "bassghl", label: "GHL Bass", aliases: ["bassghl", "bass_ghl"] },
  { key: "rhythm_ghl", label: "GHL Rhythm", aliases: ["rhythm_ghl", "rhythmghl"] },
  {
    key: "guitar_coop_ghl",
    label: "GHL Co-op Guitar",
    aliases: ["guitar_coop_ghl", "guitarcoopghl"],
  },
  {
    key: "real_guitar",
    label: "Pro Guitar",
    aliases: ["real_guitar", "real_guitar_22", "proguitar"],
  },
  { key: "real_bass", label: "Pro Bass", aliases: ["real_bass", "real_bass_22", "probass"] },
  {
    key: "real_keys",
    label: "Pro Keys",
    aliases: ["real_keys", "keys_real", "pro_keys", "prokeys"],
  },
  { key: "vocals", label: "Vocals", aliases: ["vocals"] },
  { key: "vocals_harm", label: "Harmonies", aliases: ["vocals_harm", "harmonies", "harm"] },
];

const aliasToKey = new Map<string, string>();
const keyToLabel = new Map<string, string>();
const keyToPosition = new Map<string, number>();
instrumentTable.forEach((row, i) => {
  for (const a of row.aliases) aliasToKey.set(a, row.key);
  keyToLabel.set(row.key, row.label);
  keyToPosition.set(row.key, i + 1);
});

export function canonicalInstrument(key: string): string | undefined {
  return aliasToKey.get(key.toLowerCase());
}

export function instrumentLabel(key: string): string {
  return keyToLabel.get(key) ?? key;
}

export function instrumentPosition(key: string): number | undefined {
  return keyToPosition.get(key);
}

export function songInstruments(
  difficulties: Record<string, number> | null | undefined,
): Set<string> {
  const out = new Set<string>();
  if (!difficulties) return out;
  for (const k in difficulties) {
    if (!(difficulties[k] >= 0)) continue;
    const c = canonicalInstrument(k);
    if (c) out.add(c);
  }
  return out;
}

export interface DifficultyRow {
  key: string;
  label: string;
  tier: number;
}

export function difficultyRows(
  difficulties: Record<string, number> | null | undefined,
): DifficultyRow[] {
  const best = new Map<string, number>();
  for (const k in difficulties ?? {}) {
    const tier = difficulties![k];
    if (!(tier >= 0)) continue;
    const c = canonicalInstrument(k);
    if (!c) continue;
    const prev = best.get(c);
    if (prev === undefined || tier > prev) best.set(c, tier);
  }
  return instrumentTable
    .filter((r) => best.has(r.key))
    .map((r) => ({ key: r.key, label: r.label, tier: best.get(r.key)! }));
}
