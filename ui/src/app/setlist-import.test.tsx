import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installMockShell, makeSong } from "../bridge/mock";
import type { Setlist } from "../bridge/types";
import { App } from "./app";

const imported: Setlist = { id: "0123456789abcdef0123456789abcdef", name: "Shared", songIds: [] };

describe("setlist import", () => {
  // An import goes where the Download view's downloads go.
  it.each([
    ["the download folder when it is a library folder", "/lib/two", "/lib/two"],
    ["the first library folder otherwise", "/elsewhere", "/lib/one"],
    ["the first library folder without a download folder", null, "/lib/one"],
  ])("installs into %s", async (_why, downloadPath, dest) => {
    const shell = installMockShell({
      get_settings: () => ({
        libraryPaths: ["/lib/one", "/lib/two"],
        downloadPath,
        previewVolume: 1,
      }),
      get_cached_songs: () => [makeSong({ id: "/lib/one/a", name: "Alpha" })],
      import_setlist: () => ({ setlist: imported, missing: 0, songs: [] }),
    });
    render(<App />);
    await screen.findByText("Alpha");
    fireEvent.click(screen.getByTitle("New or import setlist"));
    shell.dialogAnswers.push("/in/shared.setlistx");
    fireEvent.click(screen.getByRole("button", { name: /Import setlist/ }));
    await waitFor(() =>
      expect(shell.callsOf("import_setlist")).toEqual([
        { src: "/in/shared.setlistx", destDir: dest },
      ]),
    );
  });
});
