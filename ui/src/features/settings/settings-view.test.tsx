import { render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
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
