export type ThemeChoice = "system" | "dark" | "oled" | "light";
export type ResolvedTheme = "light" | "dark" | "oled";

export const themeOptions: { value: ThemeChoice; label: string }[] = [
  { value: "system", label: "System (match OS)" },
  { value: "dark", label: "Dark" },
  { value: "oled", label: "OLED (true black)" },
  { value: "light", label: "Light" },
];

const STORAGE_KEY = "theme";
export const LIGHT_QUERY = "(prefers-color-scheme: light)";

export function loadTheme(): ThemeChoice {
  let v: string | null = null;
  try {
    v = localStorage.getItem(STORAGE_KEY);
  } catch {
    v = null;
  }
  return v === "dark" || v === "oled" || v === "light" || v === "system" ? v : "system";
}

export function resolveTheme(choice: ThemeChoice): ResolvedTheme {
  if (choice !== "system") return choice;
  return window.matchMedia(LIGHT_QUERY).matches ? "light" : "dark";
}

export function applyTheme(choice: ThemeChoice): void {
  document.documentElement.setAttribute("data-theme", resolveTheme(choice));
}

export function saveTheme(choice: ThemeChoice): void {
  try {
    localStorage.setItem(STORAGE_KEY, choice);
  } catch {
    // Storage may be unavailable; the theme still applies for this run.
  }
  applyTheme(choice);
}
