import type { TarravelShell } from "./types";

declare global {
  interface Window {
    __TARRAVEL__?: TarravelShell;
  }
}

// The only place that reads the shell's global; tests swap it through installShell.
export function shell(): TarravelShell {
  const s = window.__TARRAVEL__;
  if (!s) throw new Error("Tarravel shell is not available");
  return s;
}

export function installShell(s: TarravelShell | undefined): void {
  window.__TARRAVEL__ = s;
}
