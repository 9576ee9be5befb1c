import { shell } from "./shell";
import type {
  CatalogProgress,
  ChorusProgress,
  ImportProgress,
  RvProgress,
  ScanProgress,
} from "./types";

export type Unsubscribe = () => void;

// The handler is cut off in the page at once; the shell registration is dropped after.
async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  let active = true;
  const id = await shell().listen(event, (payload) => {
    if (active) handler(payload as T);
  });
  return () => {
    if (!active) return;
    active = false;
    shell()
      .unlisten(event, id)
      .catch((e: unknown) => console.error(`Failed to stop listening to ${event}`, e));
  };
}

export const onScanProgress = (h: (p: ScanProgress) => void) => subscribe("scan-progress", h);
export const onChorusProgress = (h: (p: ChorusProgress) => void) => subscribe("chorus-progress", h);
export const onRvProgress = (h: (p: RvProgress) => void) => subscribe("rv-progress", h);
export const onCatalogProgress = (h: (p: CatalogProgress) => void) =>
  subscribe("catalog-progress", h);
export const onImportProgress = (h: (p: ImportProgress) => void) => subscribe("import-progress", h);
