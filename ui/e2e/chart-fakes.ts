// Loopback stand-ins for the chart services, for the chart browser specs: the Chorus Encore
// search API and file host, and the RhythmVerse API with its site-hosted files. Charts are
// served as small .sng containers built here, so a download installs a real song.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { test, type Services } from "./harness";

export interface FakeChart {
  md5: string;
  chartId: number;
  name: string;
  artist: string;
  charter: string;
  // The chart's source icon key, in its metadata.
  icon?: string;
  // Audio entries of the container, by name (e.g. "song.ogg").
  audio?: Record<string, Buffer>;
}

export interface FakeRvSong {
  fileId: string;
  title: string;
  artist: string;
  // Site-relative ("/files/x.sng") or an outside link.
  downloadUrl: string;
  pageUrl: string;
  fileName: string;
}

export interface ChartFakes {
  services: Services;
  chorusCharts: FakeChart[];
  rvSongs: FakeRvSong[];
  // MD5s whose next file request answers 503 (once each).
  failNext: Set<string>;
  // When set, the Chorus Encore search answers this instead of the charts.
  searchAnswer: unknown;
  // RhythmVerse download links answered with a web page (a sign-in wall) instead of the file.
  htmlFiles: Set<string>;
  // MD5s whose download sends half its body and then nothing, for ever.
  stallForever: Set<string>;
  // MD5s whose download sends half its body and waits until `release` is called.
  holdHalfway(md5: string): { release: () => void };
  // Every request, as "METHOD path", with " (range)" for ranged reads.
  requests: string[];
  close(): Promise<void>;
}

// A .sng container: header with mask, metadata pairs, file index, masked data.
/** The harness's test with fresh chart fakes per test, whose host starts with `storeFiles`. */
export function testWithChartFakes(storeFiles: Record<string, string>) {
  return test.extend<{ fakes: ChartFakes }>({
    fakes: async ({}, use) => {
      const fakes = await startChartFakes();
      await use(fakes);
      await fakes.close();
    },
    hostOptions: async ({ fakes }, use) => use({ services: fakes.services, storeFiles }),
  });
}

export function buildSng(metadata: Record<string, string>, files: Record<string, Buffer>): Buffer {
  const mask = Buffer.from(Array.from({ length: 16 }, (_, i) => (i * 37 + 11) & 0xff));
  const u32 = (n: number) => {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(n);
    return b;
  };
  const u64 = (n: number) => {
    const b = Buffer.alloc(8);
    b.writeBigUInt64LE(BigInt(n));
    return b;
  };
  const pairs = Object.entries(metadata).flatMap(([k, v]) => {
    const kb = Buffer.from(k);
    const vb = Buffer.from(v);
    return [u32(kb.length), kb, u32(vb.length), vb];
  });
  const meta = Buffer.concat([u64(Object.keys(metadata).length), ...pairs]);
  const names = Object.keys(files);
  const indexSize = 8 + names.reduce((n, name) => n + 1 + Buffer.byteLength(name) + 16, 0);
  let offset = 6 + 4 + 16 + 8 + meta.length + 8 + indexSize + 8;
  const index: Buffer[] = [u64(names.length)];
  for (const name of names) {
    const nb = Buffer.from(name);
    index.push(Buffer.from([nb.length]), nb, u64(files[name].length), u64(offset));
    offset += files[name].length;
  }
  const data = names.map((name) => {
    const plain = files[name];
    const out = Buffer.alloc(plain.length);
    for (let i = 0; i < plain.length; i++) out[i] = plain[i] ^ (i & 0xff) ^ mask[i & 15];
    return out;
  });
  const dataLength = data.reduce((n, d) => n + d.length, 0);
  return Buffer.concat([
    Buffer.from("SNGPKG"),
    u32(1),
    mask,
    u64(meta.length),
    meta,
    u64(indexSize),
    ...index,
    u64(dataLength),
    ...data,
  ]);
}

export function songSng(
  name: string,
  artist: string,
  charter: string,
  extra: { icon?: string; audio?: Record<string, Buffer> } = {},
): Buffer {
  const chart = Buffer.from(
    `[Song]\n{\n  Name = "${name}"\n  Resolution = 192\n}\n[SyncTrack]\n{\n  0 = B 120000\n}\n`,
  );
  const metadata: Record<string, string> = { name, artist, charter, diff_guitar: "3" };
  if (extra.icon) metadata.icon = extra.icon;
  return buildSng(metadata, { "notes.chart": chart, ...extra.audio });
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => resolve(body));
  });
}

async function sendFile(
  req: IncomingMessage,
  res: ServerResponse,
  bytes: Buffer,
  gate?: Promise<void>,
) {
  const range = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? "");
  if (range) {
    const slice = bytes.subarray(Number(range[1]), Number(range[2]) + 1);
    res.writeHead(206, {
      "Content-Type": "application/octet-stream",
      "Content-Length": slice.length,
    });
    res.end(slice);
    return;
  }
  res.writeHead(200, {
    "Content-Type": "application/octet-stream",
    "Content-Length": bytes.length,
  });
  if (gate) {
    const half = bytes.length >> 1;
    res.write(bytes.subarray(0, half));
    await gate;
    res.end(bytes.subarray(half));
    return;
  }
  res.end(bytes);
}

function json(res: ServerResponse, value: unknown) {
  res.writeHead(200, { "Content-Type": "application/json" });
  res.end(JSON.stringify(value));
}

export async function startChartFakes(): Promise<ChartFakes> {
  const fakes = {
    chorusCharts: [] as FakeChart[],
    rvSongs: [] as FakeRvSong[],
    failNext: new Set<string>(),
    searchAnswer: undefined as unknown,
    htmlFiles: new Set<string>(),
    stallForever: new Set<string>(),
    requests: [] as string[],
  };
  const stalled: ServerResponse[] = [];
  const gates = new Map<string, Promise<void>>();

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    fakes.requests.push(`${req.method} ${url.pathname}${req.headers.range ? " (range)" : ""}`);
    const body = await readBody(req);

    if (req.method === "POST" && url.pathname === "/chorus/search") {
      if (fakes.searchAnswer !== undefined) {
        json(res, fakes.searchAnswer);
        return;
      }
      const q = JSON.parse(body) as { search: string; page: number; per_page: number };
      const term = q.search === "*" ? "" : q.search.toLowerCase();
      const hits = fakes.chorusCharts.filter((c) =>
        `${c.name} ${c.artist}`.toLowerCase().includes(term),
      );
      const start = (q.page - 1) * q.per_page;
      json(res, {
        found: hits.length,
        data: hits
          .slice(start, start + q.per_page)
          .map((c) => ({ ...c, song_length: 185_000, diff_guitar: 3 })),
      });
      return;
    }

    const file = /^\/files\/([0-9a-f]+)(_novideo)?\.sng$/.exec(url.pathname);
    if (req.method === "GET" && file) {
      const chart = fakes.chorusCharts.find((c) => c.md5 === file[1]);
      if (!chart) {
        res.writeHead(404).end();
        return;
      }
      // Ranged reads (preview, source) never count as the download that fails.
      if (!req.headers.range && fakes.failNext.delete(chart.md5)) {
        res.writeHead(503).end();
        return;
      }
      if (!req.headers.range && fakes.stallForever.has(chart.md5)) {
        const bytes = songSng(chart.name, chart.artist, chart.charter, chart);
        res.writeHead(200, {
          "Content-Type": "application/octet-stream",
          "Content-Length": bytes.length,
        });
        res.write(bytes.subarray(0, bytes.length >> 1));
        stalled.push(res);
        return;
      }
      const gate = req.headers.range ? undefined : gates.get(chart.md5);
      if (gate) gates.delete(chart.md5);
      await sendFile(req, res, songSng(chart.name, chart.artist, chart.charter, chart), gate);
      return;
    }

    if (req.method === "POST" && url.pathname.startsWith("/rv/api/yarg/songfiles/")) {
      const form = new URLSearchParams(body);
      const term = (form.get("text") ?? "").toLowerCase();
      const hits = fakes.rvSongs.filter((s) =>
        `${s.title} ${s.artist}`.toLowerCase().includes(term),
      );
      json(res, {
        data: {
          records: { total_filtered: hits.length },
          songs: hits.map((s) => ({
            data: { title: s.title, artist: s.artist, song_length: 200, genre: "Rock" },
            file: {
              file_id: s.fileId,
              download_url: s.downloadUrl,
              download_page_url_full: s.pageUrl,
              file_name: s.fileName,
              gameformat: "ch",
              size: 4096,
              diff_drums: 2,
            },
          })),
        },
      });
      return;
    }

    const rvFile = /^\/rv\/files\/(.+)$/.exec(url.pathname);
    if (req.method === "GET" && rvFile) {
      const song = fakes.rvSongs.find((s) => s.downloadUrl === `/files/${rvFile[1]}`);
      if (!song) {
        res.writeHead(404).end();
        return;
      }
      if (fakes.htmlFiles.has(song.downloadUrl)) {
        res.writeHead(200, { "Content-Type": "text/html" });
        res.end(
          "<!DOCTYPE html><html><head><title>Sign in</title></head><body>Sign in to continue</body></html>",
        );
        return;
      }
      await sendFile(req, res, songSng(song.title, song.artist, "rv charter"));
      return;
    }

    res.writeHead(404).end();
  });

  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    ...fakes,
    // Read by the server at each search, so a test can change it between searches.
    get searchAnswer() {
      return fakes.searchAnswer;
    },
    set searchAnswer(value: unknown) {
      fakes.searchAnswer = value;
    },
    holdHalfway(md5: string) {
      let release!: () => void;
      gates.set(md5, new Promise<void>((resolve) => (release = resolve)));
      return { release: () => release() };
    },
    services: {
      chorusApi: `${base}/chorus`,
      chorusFiles: `${base}/files`,
      rhythmverse: `${base}/rv`,
    },
    close: () =>
      new Promise<void>((resolve) => {
        stalled.forEach((r) => r.destroy());
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
