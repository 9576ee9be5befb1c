// The one Node call the tests use to read the style sheets as text (the page itself never runs
// on Node, so the project carries no Node types).
declare module "node:fs" {
  export function readFileSync(path: URL, encoding: "utf8"): string;
}
