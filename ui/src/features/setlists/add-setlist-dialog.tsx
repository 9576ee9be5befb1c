import { useId, useState } from "react";
import { Icon } from "../../components/icons";
import { Modal } from "../../components/modal";
import type { ImportProgress } from "../../bridge/types";
import { importCountText } from "./setlist-ops";

export interface AddSetlistDialogProps {
  onClose: () => void;
  onCreate: (name: string) => void;
  onImport: () => void;
  onDynamic: () => void;
  importing: boolean;
  importProgress?: ImportProgress | null;
  importError: string | null;
}

export function AddSetlistDialog(props: AddSetlistDialogProps) {
  const [screen, setScreen] = useState<"choose" | "name">("choose");
  const [name, setName] = useState("");
  const dismiss = props.importing ? null : props.onClose;
  const titleId = useId();

  const create = () => {
    const trimmed = name.trim();
    if (trimmed === "") return;
    props.onCreate(trimmed);
    props.onClose();
  };

  let body;
  if (props.importing) {
    body = (
      <div className="importing">
        <h2 id={titleId}>Importing setlist...</h2>
        <p className="dim">
          Downloading and adding the setlist's songs to your library. This can take a moment.
        </p>
        {props.importProgress && props.importProgress.total > 0 ? (
          <p className="dim import-count" aria-live="polite">
            {importCountText(props.importProgress.done, props.importProgress.total)}
          </p>
        ) : null}
        <span className="spinner" aria-hidden="true" />
      </div>
    );
  } else if (screen === "name") {
    body = (
      <>
        <h2 id={titleId}>New setlist</h2>
        <input
          autoFocus
          type="text"
          placeholder="Setlist name"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            // The dialog closes during this key press; without preventDefault the key's
            // default action lands on "+", which has the focus back, and reopens it.
            if (e.key === "Enter") {
              e.preventDefault();
              create();
            }
          }}
        />
        <div className="modal-actions">
          <button type="button" onClick={() => setScreen("choose")}>
            Back
          </button>
          <button type="button" className="primary" disabled={name.trim() === ""} onClick={create}>
            Create
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <h2 id={titleId}>Add a setlist</h2>
        {props.importError ? <div className="error-notice">{props.importError}</div> : null}
        <div className="big-choices">
          <BigChoice
            icon="plus"
            title="New setlist"
            line="Start an empty setlist and add songs from your library."
            onClick={() => setScreen("name")}
          />
          <BigChoice
            icon="dynamic"
            title="Dynamic setlist"
            line="Auto-build from filters like genre, decade and difficulty."
            onClick={props.onDynamic}
          />
          <BigChoice
            icon="import"
            title="Import setlist"
            line="Open a shared .setlistx file and add its songs."
            onClick={props.onImport}
          />
        </div>
        <div className="modal-actions">
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
        </div>
      </>
    );
  }

  return (
    <Modal width={420} titleId={titleId} onDismiss={dismiss} closeOnEscape>
      {body}
    </Modal>
  );
}

function BigChoice(props: { icon: string; title: string; line: string; onClick: () => void }) {
  return (
    <button type="button" className="big-choice" onClick={props.onClick}>
      <span className="big-choice-icon">
        <Icon name={props.icon} />
      </span>
      <span className="big-choice-text">
        <strong>{props.title}</strong>
        <span className="dim">{props.line}</span>
      </span>
    </button>
  );
}
