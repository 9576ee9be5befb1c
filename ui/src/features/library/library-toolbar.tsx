import { formatCount, formatLabel, lastPathPart } from "../../lib/format";
import { instrumentLabel } from "../../lib/instruments";
import { emptyFilters, type FilterKey, type FilterOptions, type Filters } from "./filter-options";
import type { GroupBy } from "./table-rows";

export function InstrumentFilter({
  available,
  selected,
  onChange,
}: {
  available: string[];
  selected: string[];
  onChange: (next: string[]) => void;
}) {
  return (
    <details className="instr-filter">
      <summary>
        {selected.length ? `Instruments (${selected.length})` : "Instruments"}
        {" ▾"}
      </summary>
      <div className="instr-menu">
        {available.length === 0 && <div className="hint">No instruments detected.</div>}
        {available.map((k) => (
          <label key={k} className="instr-option">
            <input
              type="checkbox"
              checked={selected.includes(k)}
              onChange={(e) =>
                onChange(e.target.checked ? [...selected, k] : selected.filter((x) => x !== k))
              }
            />
            <span>{instrumentLabel(k)}</span>
          </label>
        ))}
        {selected.length > 0 && (
          <div className="instr-foot">
            <button type="button" className="link" onClick={() => onChange([])}>
              Clear
            </button>
          </div>
        )}
      </div>
    </details>
  );
}

export interface LibraryToolbarProps {
  search: string;
  setSearch: (s: string) => void;
  instruments: string[];
  setInstruments: (list: string[]) => void;
  availableInstruments: string[];
  filters: Filters;
  setFilters: (f: Filters) => void;
  filterOptions: FilterOptions;
  groupBy: GroupBy;
  setGroupBy: (g: GroupBy) => void;
  total: number;
  shown: number;
}

interface Drop {
  key: FilterKey;
  first: string;
  values: string[];
  text?: (v: string) => string;
  title?: (v: string) => string;
}

export function LibraryToolbar(p: LibraryToolbarProps) {
  const o = p.filterOptions;
  const drops: Drop[] = [
    { key: "charter", first: "Any charter", values: o.charters },
    { key: "source", first: "Any folder", values: o.sources, text: lastPathPart, title: (v) => v },
    ...(o.icons.length ? [{ key: "icon" as const, first: "Any source", values: o.icons }] : []),
    { key: "genre", first: "Any genre", values: o.genres },
    { key: "decade", first: "Any decade", values: o.decades },
    { key: "format", first: "Any format", values: o.formats, text: formatLabel },
  ];
  const anySet = Object.values(p.filters).some((v) => v !== "") || p.groupBy !== "none";
  return (
    <div className="library-head">
      <div className="toolbar">
        <input
          className="search"
          type="search"
          placeholder="Search title, artist, album, or charter"
          aria-label="Search"
          value={p.search}
          onChange={(e) => p.setSearch(e.target.value)}
        />
        <InstrumentFilter
          available={p.availableInstruments}
          selected={p.instruments}
          onChange={p.setInstruments}
        />
        <span className="count">
          {formatCount(p.shown)} / {formatCount(p.total)} songs
        </span>
      </div>
      <div className="filter-bar">
        <div className="filter-drops">
          {drops.map((d) => (
            <select
              key={d.key}
              aria-label={d.first}
              className={p.filters[d.key] ? "set" : ""}
              value={p.filters[d.key]}
              onChange={(e) => p.setFilters({ ...p.filters, [d.key]: e.target.value })}
            >
              <option value="">{d.first}</option>
              {/* A stale filter value stays selectable so it keeps showing what filters. */}
              {p.filters[d.key] && !d.values.includes(p.filters[d.key]) && (
                <option value={p.filters[d.key]}>
                  {d.text ? d.text(p.filters[d.key]) : p.filters[d.key]}
                </option>
              )}
              {d.values.map((v) => (
                <option key={v} value={v} title={d.title?.(v)}>
                  {d.text ? d.text(v) : v}
                </option>
              ))}
            </select>
          ))}
        </div>
        <span className="spacer" />
        <label className="group-by">
          <span>Group by</span>
          <select
            aria-label="Group by"
            value={p.groupBy}
            onChange={(e) => p.setGroupBy(e.target.value as GroupBy)}
          >
            <option value="none">None</option>
            <option value="artist">Artist</option>
            <option value="charter">Charter</option>
          </select>
        </label>
        {anySet && (
          <button
            type="button"
            onClick={() => {
              p.setFilters(emptyFilters);
              p.setGroupBy("none");
            }}
          >
            Clear
          </button>
        )}
      </div>
    </div>
  );
}
