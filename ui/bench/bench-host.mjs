// The test host and Chromium for page benchmarks: a host over store files written into a fresh
// temporary data folder, and Debian's headless Chromium.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const hostBin =
  process.env.TARRAVEL_TESTHOST ?? path.resolve(here, "../../build/bin/tarravel-testhost");

/**
 * Starts the host over `files` (store name → text, or a function of the run's own temporary
 * folder answering them, for stores that name folders inside it); resolves { baseUrl, key, stop }.
 */
export async function startBenchHost(files) {
  const root = mkdtempSync(path.join(tmpdir(), "tarravel-bench-"));
  const store = path.join(root, "roaming", "com.tarravel.app");
  mkdirSync(store, { recursive: true });
  mkdirSync(path.join(root, "local"), { recursive: true });
  const contents = typeof files === "function" ? files(root) : files;
  for (const [name, text] of Object.entries(contents)) writeFileSync(path.join(store, name), text);
  const host = spawn(
    hostBin,
    ["--data-dir", path.join(root, "roaming"), "--local-data-dir", path.join(root, "local")].concat(
      ["--port", "0"],
    ),
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  const [baseUrl, key] = await new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error("test host did not start")), 20000);
    createInterface({ input: host.stdout }).on("line", (l) => {
      const m = /^READY (\S+) (\S+)/.exec(l);
      if (m) {
        clearTimeout(t);
        resolve([m[1], m[2]]);
      }
    });
  });
  return {
    baseUrl,
    key,
    stop() {
      host.kill("SIGTERM");
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--no-first-run",
    ],
  });
}
