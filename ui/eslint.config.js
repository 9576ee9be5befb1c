import { readdirSync } from "node:fs";
import js from "@eslint/js";
import importPlugin from "eslint-plugin-import";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// The page's imports go one way: main → app → features → components, lib → bridge; a feature
// uses no other feature. Each zone names who may not reach whom.
const src = "./src";
const features = readdirSync(new URL("./src/features", import.meta.url), { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name);
const layerZones = [
  { target: `${src}/app`, from: [`${src}/main.tsx`] },
  { target: `${src}/features`, from: [`${src}/main.tsx`, `${src}/app`] },
  {
    target: [`${src}/components`, `${src}/lib`],
    from: [`${src}/main.tsx`, `${src}/app`, `${src}/features`],
  },
  {
    target: `${src}/bridge`,
    from: [`${src}/main.tsx`, `${src}/app`, `${src}/features`, `${src}/components`, `${src}/lib`],
  },
].map((zone) => ({
  ...zone,
  message: "Imports go one way: app → features → components, lib → bridge.",
}));
const featureZones = features.map((name) => ({
  target: `${src}/features/${name}`,
  from: `${src}/features`,
  except: [`./${name}`],
  message: "A feature imports no other feature; move what both need into components or lib.",
}));

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", "test-results/", "playwright-report/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks, import: importPlugin },
    settings: {
      "import/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } },
      "import/extensions": [".ts", ".tsx", ".js"],
    },
    rules: {
      ...reactHooks.configs.flat.recommended.rules,
      "react-hooks/exhaustive-deps": "error",
      // Two of the compiler's rules are left off: the page is not compiled by it, keeps a
      // handler's latest props in a ref written while rendering (refs), and clears what an
      // effect loads before loading it for the next item (set-state-in-effect).
      "react-hooks/refs": "off",
      "react-hooks/set-state-in-effect": "off",
      "import/no-restricted-paths": ["error", { zones: [...layerZones, ...featureZones] }],
      "import/no-cycle": "error",
      "import/no-unresolved": ["error", { ignore: ["\\?(raw|url)$"] }],
      "import/no-self-import": "error",
    },
  },
  {
    files: ["*.{js,mjs,ts}", "e2e/**/*.ts"],
    languageOptions: { globals: globals.node },
  },
  // Playwright reads a test's fixtures from its first parameter, so a test using none takes `{}`.
  {
    files: ["e2e/**/*.ts"],
    rules: { "no-empty-pattern": ["error", { allowObjectPatternsAsParameters: true }] },
  },
  // The benchmarks drive the page from Node and run parts of themselves inside it.
  {
    files: ["bench/**/*.{js,mjs}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
