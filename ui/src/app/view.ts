export type View =
  | { type: "library" }
  | { type: "browse" }
  | { type: "duplicates" }
  | { type: "setlist"; id: string }
  | { type: "settings" };
