import { render, screen, within } from "@testing-library/react";
import { beforeEach, expect, it } from "vitest";
import { installMockShell, type MockShell } from "../../bridge/mock";
import { SettingsView, type SettingsViewProps } from "./settings-view";

const base: SettingsViewProps = {
  libraryPaths: [],
  downloadPath: "",
  onChangeDownloadPath: () => {},
  onAddFolders: () => {},
  onRemoveFolder: () => {},
  onRescan: () => {},
  scanning: false,
  songCount: 1234,
  theme: "system",
  onChangeTheme: () => {},
  previewVolume: 1,
  onChangePreviewVolume: () => {},
};

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
});

it("without folders shows both notes and only Add folder is usable", () => {
  render(<SettingsView {...base} />);
  expect(
    screen.getByText(
      'No folders added yet. Click "Add folder..." to point Tarravel at your songs.',
    ),
  ).toBeInTheDocument();
  expect(
    screen.getByText("Add a library folder above to choose a download destination."),
  ).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Rescan library" })).toBeDisabled();
  expect(screen.getByRole("button", { name: "Add folder..." })).toBeEnabled();
  expect(screen.queryByText(/songs indexed/)).not.toBeInTheDocument();
});

it("with folders counts songs with digit grouping and shows the scan state", () => {
  render(<SettingsView {...base} libraryPaths={["/a"]} downloadPath="/a" scanning />);
  expect(screen.getByText(/Currently 1,234 songs indexed\./)).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Scanning..." })).toBeDisabled();
  expect(screen.getByRole("radio", { name: "System (match OS)" })).toBeChecked();
});

it("marks the library folders that are not on disk, and asks again after a scan", async () => {
  let gone = ["/media/usb/Songs"];
  shell.on("missing_paths", (a) => (a.paths as string[]).filter((p) => gone.includes(p)));
  const paths = ["/home/me/Songs", "/media/usb/Songs"];
  const props = { ...base, libraryPaths: paths, downloadPath: paths[0] };
  const view = render(<SettingsView {...props} />);
  const rows = () => view.container.querySelectorAll(".folder-row");
  await within(rows()[1] as HTMLElement).findByText("Folder not found");
  expect(rows()[0]).not.toHaveTextContent("Folder not found");
  expect(screen.getAllByText("Folder not found")).toHaveLength(1);
  expect(shell.callsOf("missing_paths")).toEqual([{ paths }]);

  gone = [];
  view.rerender(<SettingsView {...props} scanning />);
  view.rerender(<SettingsView {...props} />);
  await expect.poll(() => screen.queryAllByText("Folder not found")).toHaveLength(0);
});
