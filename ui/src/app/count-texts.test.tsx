import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Setlist } from "../bridge/types";
import { downloadCountsText } from "../features/download-queue/downloads-panel";
import { packAddedText } from "../features/download-view/use-pack-actions";
import { duplicatesSummaryText } from "../features/duplicates/duplicates-view";
import {
  bulkDeleteProgressText,
  bulkDeleteQuestion,
  bulkDeleteResultText,
  hiddenTicksText,
} from "../features/library/use-song-removal";
import {
  addedToSetlistText,
  importCountText,
  importedText,
  matchCountText,
  refreshedText,
} from "../features/setlists/setlist-ops";
import { ScanBar, scanCountText } from "./scan-bar";

// Every count the page prints goes through the one grouping rule; a library of 23,405 songs
// shows it that way in each of them.
const n = 23405;
const big: Setlist = {
  id: "s",
  name: "All",
  songIds: Array.from({ length: n }, (_, i) => `/l/${i}`),
};

describe("count texts", () => {
  it.each([
    ["scan progress", scanCountText({ done: 4288, total: n, current: "" }), "4,288/23,405"],
    ["pack added", packAddedText(n, "Pack"), 'Added 23,405 song(s) from "Pack"'],
    ["added to a setlist", addedToSetlistText(n, "All"), 'Added 23,405 song(s) to "All"'],
    ["refreshed", refreshedText(big), 'Refreshed "All" (23,405 songs)'],
    ["rules match", matchCountText(n), "23,405 songs match"],
    ["import progress", importCountText(4288, n), "4,288 of 23,405 songs"],
    ["imported", importedText("All", n), 'Imported "All" (23,405 song(s) could not be added)'],
    ["duplicates", duplicatesSummaryText(n, n), "23,405 duplicate groups, 23,405 songs involved"],
    ["downloads", downloadCountsText(n, n), "23,405 active, 23,405 queued"],
    [
      "bulk delete",
      bulkDeleteResultText(n, n, new Map([["busy", n]])),
      "Moved 23,405 song(s) to trash; 23,405 could not be moved: busy",
    ],
    [
      "bulk question",
      bulkDeleteQuestion(n, { count: n, by: "search" }),
      "Move 23,405 songs to the trash? 23,405 of them are hidden by the current search.",
    ],
    [
      "bulk progress",
      bulkDeleteProgressText({ done: n, total: n }),
      "Moving 23,405 / 23,405 to trash…",
    ],
    [
      "hidden ticks",
      hiddenTicksText({ count: n, by: "filters" }),
      "23,405 hidden by the current filters",
    ],
  ])("%s", (_, text, expected) => {
    expect(text).toBe(expected);
  });

  it("shows the scan bar's numbers grouped, and ? before the total is known", () => {
    const { container, rerender } = render(
      <ScanBar progress={{ done: 4288, total: n, current: "/l/x" }} />,
    );
    expect(container.querySelector(".scan-label")).toHaveTextContent(
      "Scanning... 4,288/23,405 /l/x",
    );
    rerender(<ScanBar progress={{ done: 0, total: 0, current: "" }} />);
    expect(container.querySelector(".scan-label")).toHaveTextContent("Scanning... 0/?");
  });
});
