import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installMockShell, makeSong } from "../bridge/mock";
import { App } from "./app";

function setup(libraryPaths = ["/lib"]) {
  const shell = installMockShell({
    get_settings: () => ({ libraryPaths, downloadPath: null, previewVolume: 1 }),
    get_cached_songs: () => [makeSong({ id: "/lib/a", name: "Alpha" })],
    get_setlist_catalog: () => ({
      official: [{ name: "Game One", url: "https://host.test/one.zip", icon: "" }],
      community: [],
      csc: [],
    }),
  });
  render(<App />);
  return shell;
}

async function openCatalog() {
  fireEvent.click(await screen.findByRole("button", { name: /Download$/ }));
  fireEvent.click(screen.getByRole("button", { name: /Chorus Encore/ }));
  fireEvent.click(screen.getByRole("option", { name: /Official Setlists/ }));
  await screen.findByText("Game One");
}

describe("Download view", () => {
  it("hides the detail column for catalog sources and focuses the filter on /", async () => {
    setup();
    await openCatalog();
    expect(document.querySelector(".app")).toHaveClass("no-detail");
    expect(document.querySelector(".nav-item.active")?.textContent).toContain("Download");
    fireEvent.keyDown(window, { key: "/" });
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Filter Official Setlists"));

    fireEvent.click(screen.getByRole("button", { name: /Official Setlists/ }));
    fireEvent.click(screen.getByRole("option", { name: /Chorus Encore/ }));
    expect(document.querySelector(".app")).not.toHaveClass("no-detail");
  });

  it("runs a pack download through the queue panel and adds its songs", async () => {
    const shell = setup();
    let finish!: () => void;
    shell.on(
      "download_setlist_pack",
      () =>
        new Promise(
          (res) => (finish = () => res({ songsAdded: 1, openInBrowser: null, note: null })),
        ),
    );
    await openCatalog();
    const row = () => within(screen.getByText("Game One").closest(".catalog-row") as HTMLElement);
    fireEvent.click(row().getByRole("button", { name: /^Download / }));
    const panel = await screen.findByRole("region", { name: "Downloads" });
    expect(within(panel).getByText("1 active")).toBeInTheDocument();
    await waitFor(() => expect(shell.callsOf("download_setlist_pack")).toHaveLength(1));
    shell.emit("catalog-progress", {
      key: "Game One",
      received: 50,
      total: 200,
      done: false,
      extracting: false,
    });
    expect(await within(panel).findByText("25%")).toBeInTheDocument();

    shell.on("get_cached_songs", () => [
      makeSong({ id: "/lib/a", name: "Alpha" }),
      makeSong({ id: "/lib/Game One/b", name: "Bravo" }),
    ]);
    finish();
    expect(await within(panel).findByText("Done")).toBeInTheDocument();
    expect(screen.getByText("✓ Done")).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent('Added 1 song(s) from "Game One"');
    expect(document.querySelector(".nav-item .badge")?.textContent).toBe("2");
    fireEvent.click(within(panel).getByRole("button", { name: "Clear finished" }));
    expect(screen.queryByRole("region", { name: "Downloads" })).toBeNull();
    expect(row().getByRole("button", { name: /^Download / })).toBeEnabled();
  });
});
