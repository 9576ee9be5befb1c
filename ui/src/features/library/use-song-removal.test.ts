import { describe, expect, it } from "vitest";
import { formatCount } from "../../lib/format";
import {
  bulkDeleteResultText,
  deleteFailureText,
  reachedTheTrash,
  trashFailureReason,
} from "./use-song-removal";

describe("what a delete tells", () => {
  it.each([
    ["Moved to the trash, but the library could not be saved: No space left on device", true],
    [
      "Already gone from the disk, but the setlists could not be saved: Read-only file system",
      true,
    ],
    ["Could not delete: /l/a is not a song in the library", false],
  ])("%j has left the library: %s", (message, gone) => {
    expect(reachedTheTrash(message)).toBe(gone);
  });

  it.each([
    // The back end's refusals already say what failed: one phrase, not two leads.
    [
      "Could not delete: /l/a is not a song in the library",
      "Could not delete: /l/a is not a song in the library",
    ],
    ["Could not delete: Operation not permitted", "Could not delete: Operation not permitted"],
    ["Trash is not available", "Could not delete song: Trash is not available"],
  ])("%j reads %j", (message, text) => {
    expect(deleteFailureText(message)).toBe(text);
  });

  it.each([
    ["Could not delete: Operation not permitted", "/l/a", "Operation not permitted"],
    [
      "Could not delete: Unable to trash file /l/a b: Invalid argument",
      "/l/a b",
      "Invalid argument",
    ],
    ["Could not delete: Unable to trash file \u201c/l/a\u201d: Busy", "/l/a", "Busy"],
    // The refusals that name the song lose its path or name, so that songs refused alike
    // share one reason.
    [
      "Could not delete: the folder of Song A also holds 3 other songs of the library",
      "/l/a",
      "its folder holds other songs of the library",
    ],
    [
      "Could not delete: the folder of <b>B</b> also holds 1,204 other songs of the library",
      "/l/b",
      "its folder holds other songs of the library",
    ],
    [
      "Could not delete: /l/a b is not a song in the library",
      "/l/a b",
      "it is not a song in the library",
    ],
    [
      "Could not delete: /l is a library folder; remove it in Settings instead",
      "/l",
      "it is a library folder; remove it in Settings instead",
    ],
    // A path named without a reason after it stays, and so does a message about another path.
    ["Could not delete: No trash for /l/a", "/l/a", "No trash for /l/a"],
    ["Could not delete: /l/b: gone", "/l/a", "/l/b: gone"],
    ["busy", "/l/a", "busy"],
  ])("%j for %s tells %j", (message, path, reason) => {
    expect(trashFailureReason(message, path)).toBe(reason);
  });

  const why = (...pairs: [string, number][]) => new Map(pairs);
  it.each([
    [174, 0, why(), "Moved 174 song(s) to trash"],
    [
      174,
      1,
      why(["Operation not permitted", 1]),
      "Moved 174 song(s) to trash; 1 could not be moved: Operation not permitted",
    ],
    [0, 2, why(["busy", 2]), "Moved 0 song(s) to trash; 2 could not be moved: busy"],
    [
      5,
      2,
      why(["Operation not permitted", 1], ["its folder holds other songs of the library", 1]),
      "Moved 5 song(s) to trash; 2 could not be moved: 1 Operation not permitted, 1 its folder holds other songs of the library",
    ],
    [
      0,
      2345,
      why(["busy", 2344], ["gone", 1]),
      `Moved 0 song(s) to trash; ${formatCount(2345)} could not be moved: ${formatCount(2344)} busy, 1 gone`,
    ],
    [1200, 3, why(["", 3]), `Moved ${formatCount(1200)} song(s) to trash; 3 could not be moved`],
  ])("%i moved, %i not (%j)", (moved, failed, reasons, text) => {
    expect(bulkDeleteResultText(moved, failed, reasons)).toBe(text);
  });
});
