import { useCallback, useEffect, useRef, useState } from "react";

export const TOAST_MS = 3500;

// Each call starts its own timer, and every timer clears whatever is on show.
export function useToast(): [string | null, (message: string) => void] {
  const [toast, setToast] = useState<string | null>(null);
  const timers = useRef<number[]>([]);
  useEffect(() => () => timers.current.forEach((t) => window.clearTimeout(t)), []);
  const show = useCallback((message: string) => {
    setToast(message);
    const t = window.setTimeout(() => {
      timers.current = timers.current.filter((x) => x !== t);
      setToast(null);
    }, TOAST_MS);
    timers.current.push(t);
  }, []);
  return [toast, show];
}
