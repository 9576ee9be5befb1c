#!/usr/bin/env node
// Fails when the page's imports do not go one way: app → features → components, lib → bridge.
// A feature may use another feature, but never in a cycle; no module imports itself round.
import { readdirSync, readFileSync, statSync, existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

// fileURLToPath, not .pathname: a checkout path with a space or a non-ASCII letter comes percent-encoded.
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../ui/src");
// The page's own TypeScript reads the imports, so one named in a comment or a string is not
// taken for one, and dynamic and type-only imports are.
const ts = createRequire(path.join(root, "../package.json"))("typescript");
const layers = { "main.tsx": 4, app: 3, features: 2, components: 1, lib: 1, assets: 0, styles: 0, bridge: 0 };

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) walk(full, out);
    else if (/\.(ts|tsx)$/.test(name)) out.push(full);
  }
  return out;
}

function resolve(from, spec) {
  if (!spec.startsWith(".")) return null; // a package
  const base = path.resolve(path.dirname(from), spec);
  for (const c of [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts"), path.join(base, "index.tsx")]) {
    if (existsSync(c) && statSync(c).isFile()) return c;
  }
  return base; // a non-code asset (css, tsv, font)
}

const top = (file) => path.relative(root, file).split(path.sep)[0];
const feature = (file) => {
  const parts = path.relative(root, file).split(path.sep);
  return parts[0] === "features" ? parts[1] : null;
};
const isTest = (file) => /\.test\.tsx?$/.test(file) || top(file) === "test";

const files = walk(root);
const graph = new Map();
const problems = [];
for (const file of files) {
  const text = readFileSync(file, "utf8");
  const targets = [];
  for (const { fileName: spec } of ts.preProcessFile(text, true, true).importedFiles) {
    const target = resolve(file, spec);
    if (!target || !target.startsWith(root + path.sep)) continue;
    targets.push(target);
    if (isTest(file) || top(target) === "test") continue;
    const a = layers[top(file)], b = layers[top(target)];
    if (a !== undefined && b !== undefined && b > a) {
      problems.push(`upward import: ${path.relative(root, file)} → ${path.relative(root, target)}`);
    }
  }
  graph.set(file, targets);
}

// Cycles between files, and between features (one feature's files reaching another's and back).
function findCycles(nodes, edges, label) {
  const state = new Map();
  const stack = [];
  const visit = (n) => {
    state.set(n, 1);
    stack.push(n);
    for (const m of edges(n)) {
      if (state.get(m) === 1) {
        problems.push(`import cycle: ${[...stack.slice(stack.indexOf(m)), m].map(label).join(" → ")}`);
      } else if (!state.has(m)) visit(m);
    }
    stack.pop();
    state.set(n, 2);
  };
  for (const n of nodes) if (!state.has(n)) visit(n);
}
const codeOnly = (f) => !isTest(f);
findCycles(files.filter(codeOnly), (f) => (graph.get(f) ?? []).filter((t) => graph.has(t) && codeOnly(t)), (f) => path.relative(root, f));

const featureEdges = new Map();
for (const [file, targets] of graph) {
  const from = feature(file);
  if (!from || isTest(file)) continue;
  for (const t of targets) {
    const to = feature(t);
    if (to && to !== from) {
      if (!featureEdges.has(from)) featureEdges.set(from, new Set());
      featureEdges.get(from).add(to);
    }
  }
}
findCycles([...featureEdges.keys()], (f) => [...(featureEdges.get(f) ?? [])], (f) => `features/${f}`);

if (problems.length) {
  for (const p of [...new Set(problems)]) console.error(p);
  process.exit(1);
}
console.log(`imports: ${files.length} modules, one way`);
