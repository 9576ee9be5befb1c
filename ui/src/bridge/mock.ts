// A stand-in shell for unit tests: commands answer from handlers, dialogs from a
// queue (like the test host), and tests emit events by hand.
import { installShell } from "./shell";
import type { Settings, Song, TarravelShell } from "./types";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface InvokeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface DialogCall {
  kind: "open" | "save" | "message";
  options: Record<string, unknown>;
  message?: string;
}

export interface MockShell extends TarravelShell {
  calls: InvokeCall[];
  dialogCalls: DialogCall[];
  handlers: Record<string, CommandHandler>;
  // Answers for open/save/message in order; an empty queue answers like a cancel.
  dialogAnswers: unknown[];
  on(command: string, handler: CommandHandler): MockShell;
  emit(event: string, payload: unknown): void;
  callsOf(command: string): Record<string, unknown>[];
  listenerCount(event: string): number;
}

export function createMockShell(handlers: Record<string, CommandHandler> = {}): MockShell {
  const listeners = new Map<number, { event: string; handler: (p: unknown) => void }>();
  let nextId = 1;
  const m: MockShell = {
    calls: [],
    dialogCalls: [],
    handlers: { ...defaultHandlers(), ...handlers },
    dialogAnswers: [],
    async invoke(command, args) {
      m.calls.push({ command, args });
      const h = m.handlers[command];
      if (!h) throw `Command ${command} not found`;
      return h(args);
    },
    async listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(_event, id) {
      listeners.delete(id);
    },
    dialog: {
      async open(options) {
        m.dialogCalls.push({ kind: "open", options });
        return (m.dialogAnswers.length ? m.dialogAnswers.shift() : null) as
          string | string[] | null;
      },
      async save(options) {
        m.dialogCalls.push({ kind: "save", options });
        return (m.dialogAnswers.length ? m.dialogAnswers.shift() : null) as string | null;
      },
      async message(message, options) {
        m.dialogCalls.push({ kind: "message", options, message });
        return (m.dialogAnswers.length ? m.dialogAnswers.shift() : "Cancel") as string;
      },
    },
    on(command, handler) {
      m.handlers[command] = handler;
      return m;
    },
    emit(event, payload) {
      for (const l of [...listeners.values()]) if (l.event === event) l.handler(payload);
    },
    callsOf(command) {
      return m.calls.filter((c) => c.command === command).map((c) => c.args);
    },
    listenerCount(event) {
      return [...listeners.values()].filter((l) => l.event === event).length;
    },
  };
  return m;
}

// Installs a fresh mock as window.__TARRAVEL__ and returns it.
export function installMockShell(handlers: Record<string, CommandHandler> = {}): MockShell {
  const m = createMockShell(handlers);
  installShell(m);
  return m;
}

function defaultHandlers(): Record<string, CommandHandler> {
  const settings: Settings = { libraryPaths: [], downloadPath: null, previewVolume: 1 };
  return {
    get_settings: () => settings,
    get_cached_songs: () => [],
    get_setlists: () => [],
    get_downloaded_md5s: () => [],
    take_store_notices: () => [],
    set_library_paths: (a) => ({ ...settings, libraryPaths: a.paths as string[] }),
    set_download_path: (a) => ({ ...settings, downloadPath: (a.path as string) || null }),
    set_preview_volume: (a) => ({ ...settings, previewVolume: a.volume as number }),
    save_setlists: () => null,
    scan_library: () => [],
    delete_song: () => null,
    open_song_path: () => null,
    missing_paths: () => [],
    open_url: () => null,
    get_album_art: () => null,
    get_source_icon: () => null,
    chorus_files_base: () => "http://127.0.0.1:9/files",
    get_preview_audio: () => ({ urls: [], offsetMs: 0 }),
  };
}

// A song record with every key present; tests override what they need.
export function makeSong(over: Partial<Song> & { id: string }): Song {
  return {
    path: over.id,
    hash: "",
    hashSha1: "",
    name: "",
    artist: "",
    album: "",
    genre: "",
    year: "",
    charter: "",
    songLengthMs: 0,
    previewStartMs: 0,
    difficulties: {},
    format: "Chart",
    packed: false,
    hasAlbumArt: false,
    artPath: null,
    stems: [],
    sizeBytes: 0,
    modified: 0,
    source: "",
    icon: "",
    ...over,
  };
}
