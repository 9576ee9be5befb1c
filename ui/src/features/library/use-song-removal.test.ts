import { describe, expect, it } from "vitest";
import { formatCount } from "../../lib/format";
import { bulkDeleteResultText, trashFailureReason } from "./use-song-removal";

describe("what a bulk delete tells", () => {
  it.each([
    ["Could not delete: Operation not permitted", "/l/a", "Operation not permitted"],
    [
      "Could not delete: Unable to trash file /l/a b: Invalid argument",
      "/l/a b",
      "Invalid argument",
    ],
    ["Could not delete: Unable to trash file \u201c/l/a\u201d: Busy", "/l/a", "Busy"],
    // A path named without a reason after it stays, and so does a message about another path.
    ["Could not delete: No trash for /l/a", "/l/a", "No trash for /l/a"],
    ["Could not delete: /l/b: gone", "/l/a", "/l/b: gone"],
    ["busy", "/l/a", "busy"],
  ])("%j for %s tells %j", (message, path, reason) => {
    expect(trashFailureReason(message, path)).toBe(reason);
  });

  it.each([
    [174, 0, "", "Moved 174 song(s) to trash"],
    [
      174,
      1,
      "Operation not permitted",
      "Moved 174 song(s) to trash; 1 could not be moved: Operation not permitted",
    ],
    [0, 2, "busy", "Moved 0 song(s) to trash; 2 could not be moved: busy"],
    [1200, 3, "", `Moved ${formatCount(1200)} song(s) to trash; 3 could not be moved`],
  ])("%i moved, %i not (%j)", (moved, failed, reason, text) => {
    expect(bulkDeleteResultText(moved, failed, reason)).toBe(text);
  });
});
