import { describe, expect, it } from "vitest";
import type { ChorusChart } from "../../bridge/types";
import { difficultyRows, songInstruments } from "../../lib/instruments";
import {
  chorusArtUrl,
  chorusItemName,
  needsBrowser,
  chorusDifficulties,
  chorusFileName,
  chorusLabel,
  conTag,
  driveFileId,
  isDirectDownload,
  isDriveFileLink,
  rvLabel,
} from "./chart-helpers";

describe("chorusFileName", () => {
  const cases: [Partial<ChorusChart>, string][] = [
    [{ artist: "<b>Foo</b>", name: "", charter: null }, "Foo - Unknown"],
    [{ artist: "Foo", name: "Bar", charter: "Baz" }, "Foo - Bar [Baz]"],
    [{ artist: null, name: "Bar", charter: null }, "Bar"],
    [{ artist: "  ", name: null, charter: "  " }, "Unknown"],
    [
      { artist: " <color=#f00>Red</color> ", name: " <i>Song</i> ", charter: "<b>C</b>" },
      "Red - Song [C]",
    ],
  ];
  it.each(cases)("%o gives %s", (chart, expected) => {
    expect(chorusFileName(chart as ChorusChart)).toBe(expected);
  });
});

describe("chorusDifficulties", () => {
  it("maps the diff_ fields in order and leaves out nulls but keeps negative tiers", () => {
    const chart = {
      diff_vocals: 2,
      diff_guitar: 5,
      diff_bass: null,
      diff_drums_real: -1,
      diff_guitar_coop_ghl: 0,
    } as Partial<ChorusChart>;
    const map = chorusDifficulties(chart);
    expect(Object.entries(map)).toEqual([
      ["guitar", 5],
      ["drums_real", -1],
      ["guitar_coop_ghl", 0],
      ["vocals", 2],
    ]);
    // The consumers drop the -1 tier.
    expect([...songInstruments(map)]).toEqual(["guitar", "guitar_coop_ghl", "vocals"]);
    expect(difficultyRows(map).map((r) => r.label)).toEqual([
      "Guitar",
      "GHL Co-op Guitar",
      "Vocals",
    ]);
  });

  it("gives nothing for a chart whose fields are all null", () => {
    const all = Object.fromEntries(
      [
        "guitar",
        "guitar_coop",
        "rhythm",
        "bass",
        "drums",
        "drums_real",
        "keys",
        "guitarghl",
        "guitar_coop_ghl",
        "rhythm_ghl",
        "bassghl",
        "vocals",
      ].map((k) => [`diff_${k}`, null]),
    );
    expect(chorusDifficulties(all as Partial<ChorusChart>)).toEqual({});
    expect(difficultyRows(chorusDifficulties({ diff_guitar: -1 }))).toEqual([]);
  });
});

describe("links", () => {
  const cases: [string, string | null, boolean, boolean][] = [
    // link, driveFileId, isDriveFileLink, isDirectDownload
    ["https://drive.google.com/file/d/1AbC_d-9/view?usp=sharing", "1AbC_d-9", true, true],
    ["https://drive.google.com/open?id=XyZ_1", "XyZ_1", true, true],
    ["https://drive.google.com/uc?export=download&id=Q-2", "Q-2", true, true],
    ["https://drive.google.com/drive/folders/abc", null, false, false],
    ["https://docs.google.com/uc?id=abc", "abc", false, false],
    ["https://DRIVE.GOOGLE.COM/file/d/abc", "abc", false, false],
    ["https://WWW.DROPBOX.COM/s/x/song.zip?dl=0", null, false, true],
    ["https://www.mediafire.com/file/x/song.rar/file", null, false, true],
    ["https://mega.nz/file/abc#key", null, false, false],
    ["https://example.com/song.zip", null, false, false],
  ];
  it.each(cases)("%s", (link, id, driveFile, direct) => {
    expect(driveFileId(link)).toBe(id);
    expect(isDriveFileLink(link)).toBe(driveFile);
    expect(isDirectDownload(link)).toBe(direct);
  });
});

describe("conTag", () => {
  it.each([
    ["rb3", "CON"],
    ["RB3xbox", "CON"],
    ["rb2", "CON"],
    ["ch", null],
    ["yarg", null],
    ["", null],
    [null, null],
  ])("%s gives %s", (format, expected) => {
    expect(conTag(format)).toBe(expected);
  });
});

describe("labels and art", () => {
  it("builds the queue labels", () => {
    expect(chorusLabel({ artist: "<b>A</b>", name: null })).toBe("A - ");
    expect(rvLabel({ artist: "", title: "", fileName: "pack.zip" })).toBe("pack.zip");
    expect(rvLabel({ artist: "", title: "Song", fileName: "pack.zip" })).toBe("- Song");
    expect(rvLabel({ artist: "Band", title: "Song", fileName: "x" })).toBe("Band - Song");
  });

  it.each([
    ["abc", "http://127.0.0.1:4321/files", "http://127.0.0.1:4321/files/abc.jpg"],
    ["abc", "http://127.0.0.1:4321/files/", "http://127.0.0.1:4321/files/abc.jpg"],
    ["", "http://127.0.0.1:4321/files", null],
    [null, "http://127.0.0.1:4321/files", null],
    ["abc", null, null],
    ["abc", "", null],
  ])("points album art %j at the configured file host %j", (md5, base, url) => {
    expect(chorusArtUrl({ albumArtMd5: md5 }, base)).toBe(url);
  });

  it.each([
    [{ name: "<b>Asymmetrical</b>", artist: "Johnny Booth" }, "Asymmetrical – Johnny Booth"],
    [{ name: "", artist: "Band" }, "Unknown – Band"],
    [{ name: "Song", artist: null }, "Song"],
  ])("names a chart %j for its buttons", (chart, name) => {
    expect(chorusItemName(chart)).toBe(name);
  });

  it.each([
    [
      {
        status: "error",
        error:
          "Could not download this file directly (it may need sign-in or be a folder). Open it in your browser instead.",
      },
      true,
    ],
    [{ status: "error", error: "Download failed (HTTP 404 Not Found)" }, false],
    [{ status: "done" }, false],
    [undefined, false],
  ])("tells a failure that needs the browser: %j", (dl, expected) => {
    expect(needsBrowser(dl)).toBe(expected);
  });
});
