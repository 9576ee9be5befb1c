// The stored folder when it is still a library folder, else the first one.
export function downloadDestination(stored: string, libraryPaths: readonly string[]): string | null {
  if (stored && libraryPaths.includes(stored)) return stored;
  return libraryPaths.length ? libraryPaths[0] : null;
}
