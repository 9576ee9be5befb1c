// Starts the loopback test host for end-to-end tests: fresh temporary data folders per host,
// an optional services file, and helpers to call commands and queue dialog answers.
//
//   import { test, expect } from "./harness";
//   test("…", async ({ page, host }) => { await page.goto(host.baseUrl); … });
//
// The host binary is build/bin/tarravel-testhost (override with TARRAVEL_TESTHOST); the shared
// sample files are found beside the repository, as the C++ tests find them (override with
// TARRAVEL_FIXTURES_DIR).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { test as base, expect } from "@playwright/test";

const here = path.dirname(fileURLToPath(import.meta.url));
export const testHostBinary =
  process.env.TARRAVEL_TESTHOST ?? path.resolve(here, "../../build/bin/tarravel-testhost");

const fixturesDir = path.resolve(
  process.env.TARRAVEL_FIXTURES_DIR ?? path.join(here, "../../../shared/fixtures"),
);

/** A path under the shared sample files, e.g. `fixturePath("song_folders")`. */
export function fixturePath(...parts: string[]): string {
  return path.join(fixturesDir, ...parts);
}

/** Loopback addresses the host's service clients use (see the --services file keys). */
export interface Services {
  chorusApi?: string;
  chorusFiles?: string;
  rhythmverse?: string;
  driveUserContent?: string;
  iconRepository?: string;
  connectTo?: string[];
  /** Seconds to wait for a connection, and without a byte of a transfer, before it fails. */
  connectTimeoutSeconds?: number;
  stallSeconds?: number;
  /** Seconds after which a small answer (a page, a search answer, an icon) ends in all. */
  smallAnswerSeconds?: number;
}

export interface HostOptions {
  services?: Services;
  /** Files to write into the roaming store folder (<dataDir>/com.tarravel.app) before start. */
  storeFiles?: Record<string, string>;
  /** Variables added to the host's environment (XDG_DATA_HOME places its trash, for one). */
  env?: Record<string, string>;
  startTimeoutMs?: number;
}

/** A command that answered 400 (or a refused call): `value` is the JSON error it carried. */
export class InvokeError extends Error {
  constructor(
    readonly status: number,
    readonly value: unknown,
  ) {
    super(typeof value === "string" ? value : JSON.stringify(value));
  }
}

export interface DialogRequest {
  kind: "open" | "save" | "message";
  options: Record<string, unknown>;
}

export interface TestHost {
  baseUrl: string;
  key: string;
  /** Stands in for the roaming data folder; the stores live in `storeDir`. */
  dataDir: string;
  localDataDir: string;
  storeDir: string;
  /** A temporary folder removed at teardown, for libraries, downloads and exports. */
  workDir: string;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** The raw answer; `key` null sends no key at all. */
  invokeRaw(
    command: string,
    args?: unknown,
    key?: string | null,
  ): Promise<{ status: number; body: unknown }>;
  /** Queues answers for the next dialogs: a path, a list of paths, null (cancel) or a button label. */
  answerDialogs(answers: unknown[]): Promise<void>;
  /** Every dialog the page asked for so far, in order. */
  dialogRequests(): Promise<DialogRequest[]>;
  /** Output the host wrote to stderr so far. */
  stderr(): string;
  stop(): Promise<void>;
}

export async function startTestHost(options: HostOptions = {}): Promise<TestHost> {
  if (!existsSync(testHostBinary)) {
    throw new Error(`test host not built: ${testHostBinary} (run make build)`);
  }
  const root = mkdtempSync(path.join(tmpdir(), "tarravel-e2e-"));
  const dataDir = path.join(root, "roaming");
  const localDataDir = path.join(root, "local");
  const workDir = path.join(root, "work");
  const storeDir = path.join(dataDir, "com.tarravel.app");
  for (const dir of [dataDir, localDataDir, workDir]) mkdirSync(dir, { recursive: true });
  if (options.storeFiles) {
    mkdirSync(storeDir, { recursive: true });
    for (const [name, text] of Object.entries(options.storeFiles)) {
      writeFileSync(path.join(storeDir, name), text);
    }
  }
  const args = ["--data-dir", dataDir, "--local-data-dir", localDataDir, "--port", "0"];
  if (options.services) {
    const file = path.join(root, "services.json");
    writeFileSync(file, JSON.stringify(options.services));
    args.push("--services", file);
  }

  const child: ChildProcess = spawn(testHostBinary, args, {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ...options.env },
  });
  let errors = "";
  child.stderr!.on("data", (chunk) => (errors += chunk.toString()));

  const ready = await new Promise<{ baseUrl: string; key: string }>((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`test host did not start in time\n${errors}`));
    }, options.startTimeoutMs ?? 15_000);
    const lines = createInterface({ input: child.stdout! });
    lines.on("line", (line) => {
      const match = /^READY (http:\/\/127\.0\.0\.1:\d+) ([0-9a-f]{32})$/.exec(line.trim());
      if (match) {
        clearTimeout(timer);
        resolve({ baseUrl: match[1], key: match[2] });
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`test host exited with ${code}\n${errors}`));
    });
  });

  const invokeRaw = async (command: string, body: unknown = {}, key: string | null = ready.key) => {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (key !== null) headers["X-Invoke-Key"] = key;
    const res = await fetch(`${ready.baseUrl}/invoke/${encodeURIComponent(command)}`, {
      method: "POST",
      headers,
      body: JSON.stringify(body),
    });
    const text = await res.text();
    let value: unknown = text;
    try {
      value = JSON.parse(text);
    } catch {
      // keep the text
    }
    return { status: res.status, body: value };
  };

  let stopped = false;
  return {
    ...ready,
    dataDir,
    localDataDir,
    storeDir,
    workDir,
    invokeRaw,
    async invoke<T>(command: string, args: Record<string, unknown> = {}) {
      const { status, body } = await invokeRaw(command, args);
      if (status !== 200) throw new InvokeError(status, body);
      return body as T;
    },
    async answerDialogs(answers: unknown[]) {
      const res = await fetch(`${ready.baseUrl}/dialog-answers`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Invoke-Key": ready.key },
        body: JSON.stringify(answers),
      });
      if (!res.ok) throw new Error(`dialog answers refused: ${res.status} ${await res.text()}`);
    },
    async dialogRequests() {
      const res = await fetch(`${ready.baseUrl}/dialog-requests`, {
        headers: { "X-Invoke-Key": ready.key },
      });
      if (!res.ok) throw new Error(`dialog requests refused: ${res.status} ${await res.text()}`);
      return (await res.json()) as DialogRequest[];
    },
    stderr: () => errors,
    async stop() {
      if (stopped) return;
      stopped = true;
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 3_000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

const loopbackHosts = new Set(["127.0.0.1", "localhost", "[::1]"]);

/** Whether a request the page makes stays on this machine. */
export function staysOnLoopback(url: string): boolean {
  const { protocol, hostname } = new URL(url);
  if (protocol === "data:" || protocol === "blob:" || protocol === "about:") return true;
  return loopbackHosts.has(hostname);
}

/**
 * Playwright fixtures: `host` is a fresh test host per test; set `hostOptions` with test.use.
 * Every browser context refuses requests that would leave loopback and fails the test that made
 * them, so a page address built from an outside default cannot go unnoticed.
 */
export const test = base.extend<{ hostOptions: HostOptions; host: TestHost }>({
  context: async ({ context }, use, testInfo) => {
    const outside: string[] = [];
    await context.route(
      (url) => !staysOnLoopback(url.href),
      (route) => {
        outside.push(route.request().url());
        return route.abort("blockedbyclient");
      },
    );
    await use(context);
    if (outside.length > 0 && testInfo.status === testInfo.expectedStatus) {
      throw new Error(`requests left loopback:\n${[...new Set(outside)].join("\n")}`);
    }
  },
  hostOptions: [{}, { option: true }],
  host: async ({ hostOptions }, use) => {
    const host = await startTestHost(hostOptions);
    try {
      await use(host);
    } finally {
      await host.stop();
    }
  },
});

export { expect };
