import { shell } from "./shell";
import type { ExportFormat } from "./types";

export const exportFormats: Record<ExportFormat, { extension: string; filterName: string }> = {
  setlistx: { extension: "setlistx", filterName: "Setlist" },
  setlist: { extension: "setlist", filterName: "Clone Hero setlist" },
  yarg: { extension: "json", filterName: "YARG playlist" },
};

export async function pickExportPath(
  setlistName: string,
  format: ExportFormat,
): Promise<string | null> {
  const f = exportFormats[format];
  const answer = await shell().dialog.save({
    title: "Export setlist",
    defaultPath: `${setlistName || "setlist"}.${f.extension}`,
    filters: [{ name: f.filterName, extensions: [f.extension] }],
  });
  return typeof answer === "string" ? answer : null;
}

export async function pickImportFile(): Promise<string | null> {
  const answer = await shell().dialog.open({
    title: "Import setlist",
    multiple: false,
    filters: [{ name: "Setlist", extensions: ["setlistx"] }],
  });
  return typeof answer === "string" ? answer : null;
}

export async function pickLibraryFolders(): Promise<string[]> {
  const answer = await shell().dialog.open({
    title: "Add song library folder",
    directory: true,
    multiple: true,
  });
  if (Array.isArray(answer)) return answer;
  if (typeof answer === "string") return [answer];
  return [];
}

export async function confirmAction(
  message: string,
  options: { title: string; kind?: "info" | "warning" | "error" },
): Promise<boolean> {
  const answer = await shell().dialog.message(message, {
    title: options.title,
    kind: options.kind ?? "warning",
    buttons: "OkCancel",
  });
  return answer === "Ok";
}

// A message the player only acknowledges.
export async function tellOnce(message: string, title: string): Promise<void> {
  await shell().dialog.message(message, { title, kind: "warning", buttons: "Ok" });
}
