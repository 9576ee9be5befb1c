import { useEffect, useState } from "react";
import { api } from "../../bridge/api";
import type { SourceIcon } from "../../bridge/types";

const requests = new Map<string, Promise<SourceIcon | null>>();

// One request per icon key for the life of the page, kept whatever its outcome.
export function cachedSourceIcon(key: string): Promise<SourceIcon | null> {
  let r = requests.get(key);
  if (!r) {
    r = api.getSourceIcon(key).catch(() => null);
    requests.set(key, r);
  }
  return r;
}

export function CatalogIcon({ iconKey }: { iconKey: string }) {
  const [icon, setIcon] = useState<SourceIcon | null>(null);
  useEffect(() => {
    let gone = false;
    setIcon(null);
    void cachedSourceIcon(iconKey).then((i) => {
      if (!gone) setIcon(i);
    });
    return () => {
      gone = true;
    };
  }, [iconKey]);
  if (!icon?.dataUrl) return null;
  return <img className="catalog-icon" src={icon.dataUrl} alt="" title={icon.title} />;
}
