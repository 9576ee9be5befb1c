// The search index of a song list: normalised search texts and instrument sets, kept in the order
// of the lists it filters, the instruments the songs have, and the words of a search.
import type { Song } from "../../bridge/types";
import { normalizeSearchText } from "../../lib/format";
import { canonicalInstrument, instrumentTable, songInstruments } from "../../lib/instruments";
import { stripTags } from "../../lib/markup";
import { distinctValues } from "./filter-options";
import { sortedFrom } from "./song-sort";

// Kept per song record: a list that only lost songs (a delete) indexes the rest again without
// normalising their texts again. Records are never changed in place; a changed song is a new one.
const textOf = new WeakMap<Song, string>();
const instrumentsOf = new WeakMap<Song, Set<string>>();

function searchText(s: Song): string {
  let text = textOf.get(s);
  if (text === undefined) {
    text = normalizeSearchText(
      stripTags([s.name, s.artist, s.album, s.charter, s.genre].join(" ")),
    );
    textOf.set(s, text);
  }
  return text;
}

function instrumentSet(s: Song): Set<string> {
  let set = instrumentsOf.get(s);
  if (!set) instrumentsOf.set(s, (set = songInstruments(s.difficulties)));
  return set;
}

// Search texts and instrument sets of one song list. The table's first paint needs none of
// them, so they are built on first use (or by `warm` once the rows are up) and then kept for
// as long as the list lives. The texts are built in the order of the first sorted list the
// index serves, the one filtered on every keystroke, so that its scan reads memory in order.
export class SearchIndex {
  private order: Int32Array | null = null;
  private orderList: readonly Song[] | null = null;
  // Search texts in that order, and where each library position's text is in it.
  private hays: string[] = [];
  private slotOf: Int32Array | null = null;
  private insts: Set<string>[] = [];
  private byId: Map<string, number> | null = null;
  private aligned = new WeakMap<readonly Song[], AlignedEntries>();

  constructor(readonly songs: readonly Song[]) {}

  // Library positions of the songs of `list`, when it is these songs or sorted from them.
  private positions(list: readonly Song[]): Int32Array | null {
    if (list === this.songs) return Int32Array.from(list.keys());
    const sorted = sortedFrom(list);
    return sorted && sorted.from === this.songs ? sorted.order : null;
  }

  // Builds the search texts of up to `count` more songs (all that are left by default), in
  // the order of `list` when it is sorted from these songs; true when all are built. Small
  // steps keep the page responsive while it warms up.
  warm(count = Infinity, list: readonly Song[] = this.songs): boolean {
    if (!this.order) {
      this.order = this.positions(list) ?? Int32Array.from(this.songs.keys());
      this.orderList = list;
    }
    const { order, hays, songs } = this;
    const end = Math.min(songs.length, hays.length + count);
    for (let j = hays.length; j < end; j++) hays.push(searchText(songs[order[j]]));
    return end === songs.length;
  }

  private slots(): Int32Array {
    if (!this.slotOf) {
      this.warm();
      const order = this.order!;
      const slotOf = new Int32Array(order.length);
      for (let j = 0; j < order.length; j++) slotOf[order[j]] = j;
      this.slotOf = slotOf;
    }
    return this.slotOf;
  }

  // Builds the instrument sets of up to `count` more songs, in library order; true when all are built.
  warmInstruments(count = Infinity): boolean {
    const { insts, songs } = this;
    const end = Math.min(songs.length, insts.length + count);
    for (let i = insts.length; i < end; i++) insts.push(instrumentSet(songs[i]));
    return end === songs.length;
  }

  alignedTo(list: readonly Song[]): AlignedEntries {
    let out = this.aligned.get(list);
    if (out) return out;
    this.warm(Infinity, list);
    let at = this.positions(list);
    if (!at) {
      // A list from elsewhere: its songs are found by id, and a song the index was not
      // built from has neither texts nor instruments.
      if (!this.byId) {
        this.byId = new Map();
        this.songs.forEach((s, i) => this.byId!.set(s.id, i));
      }
      const byId = this.byId;
      at = Int32Array.from(list, (s) => byId.get(s.id) ?? -1);
    }
    let hays: string[];
    if (list === this.orderList) hays = this.hays;
    else {
      const slotOf = this.slots();
      const texts = Array.from(at, (i) => (i < 0 ? "" : this.hays[slotOf[i]]));
      // Cut from one joined text, the copies lie in memory in list order; a keystroke's scan
      // then reads them in order instead of jumping across the heap (several times faster).
      // Normalised search texts hold no line break; should one ever, the plain texts serve.
      hays = texts.join("\n").split("\n");
      if (hays.length !== texts.length) hays = texts;
    }
    const positions = at;
    let insts: (Set<string> | undefined)[] | null = null;
    out = {
      hays,
      insts: () => {
        if (!insts) {
          this.warmInstruments();
          const sets = this.insts;
          insts = Array.from(positions, (i) => (i < 0 ? undefined : sets[i]));
        }
        return insts;
      },
    };
    this.aligned.set(list, out);
    return out;
  }
}

export interface AlignedEntries {
  // The search text of each song of the list, in its order.
  hays: string[];
  // The instrument set of each song of the list; none for a song the index does not hold.
  insts: () => (Set<string> | undefined)[];
}

export function buildSearchIndex(songs: readonly Song[]): SearchIndex {
  return new SearchIndex(songs);
}

// Works on the distinct difficulty keys, not on every song's instrument set.
export function availableInstruments(index: SearchIndex): string[] {
  const seen = new Set<string>();
  for (const k of distinctValues(index.songs).difficulties) {
    const c = canonicalInstrument(k);
    if (c) seen.add(c);
  }
  return instrumentTable.map((r) => r.key).filter((k) => seen.has(k));
}

export function searchWords(search: string): string[] {
  return normalizeSearchText(search)
    .split(" ")
    .filter((w) => w !== "");
}
