import "./setlists.css";
import type { Song } from "../../bridge/types";
import { AddSetlistDialog } from "./add-setlist-dialog";
import { DynamicSetlistDialog } from "./dynamic-setlist-dialog";
import { ExportDialog } from "./export-dialog";
import type { SetlistController } from "./use-setlists";

export interface SetlistDialogsProps {
  controller: SetlistController;
  songs: Song[];
  options: { genres: string[]; decades: string[]; sources: string[]; charters: string[] };
}

// The three setlist dialogs, each drawn while its state in the root component is set.
export function SetlistDialogs({ controller: c, songs, options }: SetlistDialogsProps) {
  return (
    <>
      {c.addDialogOpen ? (
        <AddSetlistDialog
          onClose={c.closeAddDialog}
          onCreate={(name) => void c.createSetlist(name)}
          onImport={() => void c.startImport()}
          onDynamic={c.openRulesDialog}
          importing={c.importing}
          importProgress={c.importProgress}
          importError={c.importError}
        />
      ) : null}
      {c.rulesDialogOpen ? (
        <DynamicSetlistDialog
          songs={songs}
          options={options}
          onClose={c.closeRulesDialog}
          onCreate={(name, rules) => void c.createDynamicSetlist(name, rules)}
        />
      ) : null}
      {c.exportTarget ? (
        <ExportDialog
          setlist={c.exportTarget}
          onClose={c.closeExportDialog}
          onExport={(format) => {
            if (c.exportTarget) void c.startExport(c.exportTarget, format);
          }}
        />
      ) : null}
    </>
  );
}
