import { useEffect, useState } from "react";
import { api } from "../bridge/api";

// Library folders that are not on disk (unplugged, renamed, deleted), asked again after every
// change of the list and whenever `refresh` changes (a scan that starts or ends).
export function useMissingFolders(paths: readonly string[], refresh?: unknown): Set<string> {
  const [missing, setMissing] = useState<Set<string>>(() => new Set());
  const key = paths.join("\n");
  useEffect(() => {
    let current = true;
    const asked = key === "" ? [] : key.split("\n");
    Promise.resolve()
      .then(() => (asked.length > 0 ? api.missingPaths(asked) : []))
      .then((list) => {
        if (current) setMissing(new Set(list));
      })
      .catch((err: unknown) => console.error("Checking library folders failed", err));
    return () => {
      current = false;
    };
  }, [key, refresh]);
  return missing;
}
