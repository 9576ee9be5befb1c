import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockShell, type MockShell } from "../../bridge/mock";
import type { Catalog, CatalogEntry } from "../../bridge/types";
import type { DownloadState } from "../../lib/downloads";
import { CatalogBrowser, noPacksText, type CatalogBrowserProps } from "./catalog-browser";

const entry = (name: string, url = "https://example.test/p.zip", icon = ""): CatalogEntry => ({
  name,
  url,
  icon,
});

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
});

function browser(over: Partial<CatalogBrowserProps> = {}) {
  const props: CatalogBrowserProps = {
    source: "official",
    onChangeSource: vi.fn(),
    libraryPaths: ["/lib"],
    downloadPath: "/lib",
    onChangeDownloadPath: vi.fn(),
    dlState: new Map(),
    onDownload: vi.fn(),
    onOpen: vi.fn(),
    ...over,
  };
  const view = render(<CatalogBrowser {...props} />);
  return {
    props,
    ...view,
    rerender: (o: Partial<CatalogBrowserProps>) =>
      view.rerender(<CatalogBrowser {...props} {...o} />),
  };
}

describe("CatalogBrowser", () => {
  const catalog: Catalog = {
    official: [
      entry("Game One", "https://host.test/one.zip", "gh1"),
      entry("Web Page", "https://host.test/page"),
    ],
    community: [],
    csc: [
      entry("Pack Q"),
      entry("Pack A"),
      entry("Pack R"),
      entry("Pack D"),
      entry("Pack E"),
      entry("Pack O"),
    ],
  };

  it("shows each pack's action from its queue entry", async () => {
    shell.on("get_setlist_catalog", () => catalog);
    shell.on("get_source_icon", (a) =>
      a.icon === "gh1" ? { dataUrl: "data:image/png;base64,AA==", title: "Game" } : null,
    );
    const states: [string, DownloadState][] = [
      ["Pack Q", { status: "queued", received: 0, total: 0 }],
      ["Pack A", { status: "active", received: 30, total: 120 }],
      ["Pack R", { status: "active", received: 3 * 1024 * 1024, total: 0 }],
      ["Pack D", { status: "done", received: 1, total: 1 }],
      [
        "Pack E",
        {
          status: "error",
          received: 0,
          total: 0,
          error: "Download failed (HTTP 500 Internal Server Error)",
        },
      ],
      ["Pack O", { status: "done", received: 0, total: 0, openedInBrowser: true }],
    ];
    const { props, rerender } = browser();
    expect(await screen.findByText("Game One")).toBeInTheDocument();
    expect(await screen.findByTitle("Game")).toHaveAttribute("src", "data:image/png;base64,AA==");
    expect(screen.getByText("2 packs")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /^Download / }));
    expect(props.onDownload).toHaveBeenCalledWith(catalog.official[0]);
    fireEvent.click(screen.getByRole("button", { name: /^Open / }));
    expect(props.onOpen).toHaveBeenCalledWith(catalog.official[1]);

    rerender({ source: "csc", dlState: new Map(states) });
    const cell = (name: string) =>
      screen.getByText(name).closest(".catalog-row")!.querySelector(".row-action")!;
    expect(cell("Pack Q").textContent).toBe("Queued");
    expect(cell("Pack A").textContent).toBe("25%");
    expect(cell("Pack R").textContent).toBe("3.0 MB");
    expect(cell("Pack D").textContent).toBe("✓ Done");
    expect(cell("Pack O").textContent).toBe("Opened in browser");
    expect(screen.getByRole("button", { name: /^Retry / })).toHaveAttribute(
      "title",
      "Download failed (HTTP 500 Internal Server Error)",
    );
    // Switching between catalog sources keeps the loaded catalog and the filter.
    expect(shell.callsOf("get_setlist_catalog")).toHaveLength(1);
  });

  it("says where to fill in links for an empty source, and nothing for a filter that misses", async () => {
    shell.on("get_setlist_catalog", () => catalog);
    const { rerender } = browser({ source: "community" });
    expect(await screen.findByText(noPacksText)).toBeInTheDocument();
    rerender({ source: "official" });
    fireEvent.change(screen.getByRole("searchbox", { name: "Filter Official Setlists" }), {
      target: { value: "nothing" },
    });
    expect(screen.queryByText(noPacksText)).toBeNull();
    expect(screen.getByText("0 packs")).toBeInTheDocument();
  });

  it("without a library folder disables downloads and shows the notice; links still open", async () => {
    shell.on("get_setlist_catalog", () => catalog);
    browser({ libraryPaths: [], downloadPath: "" });
    await screen.findByText("Game One");
    expect(
      screen.getByText("Add a library folder (in Settings) to choose where packs are saved."),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /^Download / })).toBeDisabled();
    expect(screen.getByRole("button", { name: /^Open / })).toBeEnabled();
    expect(screen.getByRole("combobox")).toBeDisabled();
    expect(screen.getByRole("option", { name: "Add a library folder first" })).toBeInTheDocument();
  });

  it("shows a failed load as an error notice", async () => {
    shell.on("get_setlist_catalog", () => Promise.reject("Cannot read catalog"));
    browser();
    expect(await screen.findByText("Cannot read catalog")).toHaveClass("error");
  });
});
