import { act, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PreviewResult } from "../bridge/types";
import { PreviewButton } from "./detail-parts";
import { foldChannels, PreviewUnavailable, usePreviewPlayer } from "./preview-player";

// A small stand-in for the Web Audio graph: records connections, starts and stops.
class FakeNode {
  connections: { to: FakeNode; output?: number; input?: number }[] = [];
  disconnected = false;
  constructor(public kind: string) {}
  connect(to: FakeNode, output?: number, input?: number) {
    this.connections.push({ to, output, input });
    return to;
  }
  disconnect() {
    this.disconnected = true;
  }
}

class FakeSource extends FakeNode {
  buffer: { duration: number; numberOfChannels: number } | null = null;
  started: { when: number; offset: number } | null = null;
  stopped = false;
  onended: (() => void) | null = null;
  constructor() {
    super("source");
  }
  start(when: number, offset: number) {
    this.started = { when, offset };
  }
  stop() {
    if (!this.started) throw new Error("not started");
    this.stopped = true;
  }
}

class FakeGain extends FakeNode {
  gain = { value: 1, setTargetAtTime: vi.fn() };
  constructor() {
    super("gain");
  }
}

const contexts: FakeContext[] = [];
// Decoded durations by URL, standing in for the audio files.
let durations: Record<string, { duration: number; channels: number }> = {};

class FakeContext {
  state = "suspended";
  currentTime = 2;
  destination = new FakeNode("destination");
  sources: FakeSource[] = [];
  gains: FakeGain[] = [];
  closed = false;
  constructor() {
    contexts.push(this);
  }
  async resume() {
    this.state = "running";
  }
  async close() {
    this.closed = true;
  }
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
  createBufferSource() {
    const s = new FakeSource();
    this.sources.push(s);
    return s;
  }
  createChannelSplitter(n: number) {
    return Object.assign(new FakeNode("splitter"), { n });
  }
  createChannelMerger(n: number) {
    return Object.assign(new FakeNode("merger"), { n });
  }
  async decodeAudioData(bytes: ArrayBuffer) {
    const url = new TextDecoder().decode(bytes);
    const d = durations[url];
    if (!d) throw new Error(`cannot decode ${url}`);
    return { duration: d.duration, numberOfChannels: d.channels };
  }
}

beforeEach(() => {
  contexts.length = 0;
  durations = {};
  vi.stubGlobal("AudioContext", FakeContext);
  vi.stubGlobal("fetch", async (url: string) => ({
    arrayBuffer: async () => new TextEncoder().encode(url).buffer,
  }));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const answer =
  (urls: string[], offsetMs = 0): (() => Promise<PreviewResult>) =>
  () =>
    Promise.resolve({ urls, offsetMs });

async function flush() {
  for (let i = 0; i < 10; i++) await act(() => Promise.resolve());
}

describe("usePreviewPlayer", () => {
  it("starts every stem together from the offset, shorter stems from their start", async () => {
    durations = {
      "data:guitar": { duration: 180, channels: 2 },
      "data:crowd": { duration: 20, channels: 2 },
    };
    const { result } = renderHook(() =>
      usePreviewPlayer(answer(["data:guitar", "data:crowd"], 45000), 0.5, "song"),
    );
    act(() => result.current.toggle());
    expect(result.current.loading).toBe(true);
    await flush();
    const ctx = contexts[0];
    const [guitar, crowd] = ctx.sources;
    expect(guitar.started).toEqual({ when: 2.08, offset: 45 });
    expect(crowd.started).toEqual({ when: 2.08, offset: 0 });
    expect(ctx.gains[0].gain.value).toBe(0.5);
    expect(result.current).toMatchObject({ playing: true, loading: false, noAudio: false });

    // The first stem ending stops everything and releases the graph.
    act(() => guitar.onended?.());
    expect(result.current.playing).toBe(false);
    expect(crowd.stopped).toBe(true);
    expect(ctx.gains[0].disconnected).toBe(true);
    expect(ctx.closed).toBe(true);
  });

  it("toggles off, and stops by itself after 30 seconds", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    durations = { "data:a": { duration: 300, channels: 2 } };
    const { result } = renderHook(() => usePreviewPlayer(answer(["data:a"]), 1, "song"));
    act(() => result.current.toggle());
    await flush();
    expect(result.current.playing).toBe(true);
    act(() => result.current.toggle());
    expect(result.current.playing).toBe(false);
    expect(contexts[0].closed).toBe(true);

    act(() => result.current.toggle());
    await flush();
    expect(result.current.playing).toBe(true);
    act(() => vi.advanceTimersByTime(30000));
    expect(result.current.playing).toBe(false);
    expect(contexts[1].sources[0].stopped).toBe(true);
  });

  it("glides the gain on a volume change while playing, and uses it for the next preview", async () => {
    durations = { "data:a": { duration: 300, channels: 2 } };
    const { result, rerender } = renderHook(
      ({ v }) => usePreviewPlayer(answer(["data:a"]), v, "song"),
      {
        initialProps: { v: 1 },
      },
    );
    rerender({ v: 0.8 });
    act(() => result.current.toggle());
    await flush();
    expect(contexts[0].gains[0].gain.value).toBe(0.8);
    rerender({ v: 0.3 });
    expect(contexts[0].gains[0].gain.setTargetAtTime).toHaveBeenCalledWith(0.3, 2, 0.01);
  });

  it("marks no audio for an empty answer and for a file that cannot be decoded", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const empty = renderHook(() => usePreviewPlayer(answer([]), 1, "a"));
    act(() => empty.result.current.toggle());
    await flush();
    expect(empty.result.current).toMatchObject({
      noAudio: true,
      noAudioText: "No audio to preview",
      loading: false,
      playing: false,
    });
    expect(error).not.toHaveBeenCalled();

    durations = { "data:ok": { duration: 10, channels: 2 } };
    const broken = renderHook(() => usePreviewPlayer(answer(["data:ok", "data:bad"]), 1, "b"));
    act(() => broken.result.current.toggle());
    await flush();
    expect(broken.result.current).toMatchObject({
      noAudio: true,
      noAudioText: "Could not read the audio",
      loading: false,
      playing: false,
    });
    expect(error).toHaveBeenCalledWith("Preview failed", expect.any(Error));
    expect(contexts[0].closed).toBe(true);

    // A failed fetch has nothing to read; a fetch that knows why says so, and stays quiet.
    error.mockClear();
    for (const [failure, text] of [
      ["network down", "No audio to preview"],
      [new PreviewUnavailable("This song's folder is gone"), "This song's folder is gone"],
    ] as const) {
      const failing = renderHook(() => usePreviewPlayer(() => Promise.reject(failure), 1, "c"));
      act(() => failing.result.current.toggle());
      await flush();
      expect(failing.result.current).toMatchObject({ noAudio: true, noAudioText: text });
    }
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it("stops and clears no-audio when the item changes", async () => {
    durations = { "data:a": { duration: 300, channels: 2 } };
    const { result, rerender } = renderHook(
      ({ urls, key }) => usePreviewPlayer(answer(urls), 1, key),
      {
        initialProps: { urls: [] as string[], key: "one" },
      },
    );
    act(() => result.current.toggle());
    await flush();
    expect(result.current.noAudio).toBe(true);
    rerender({ urls: ["data:a"], key: "two" });
    expect(result.current.noAudio).toBe(false);
    act(() => result.current.toggle());
    await flush();
    expect(result.current.playing).toBe(true);
    rerender({ urls: ["data:a"], key: "three" });
    expect(result.current.playing).toBe(false);
    expect(contexts[0].sources[0].stopped).toBe(true);
  });

  it("drops a load that finishes after the item changed", async () => {
    durations = { "data:a": { duration: 300, channels: 2 } };
    let release: (r: PreviewResult) => void = () => undefined;
    const slow = () => new Promise<PreviewResult>((r) => (release = r));
    const { result, rerender } = renderHook(({ key }) => usePreviewPlayer(slow, 1, key), {
      initialProps: { key: "one" },
    });
    act(() => result.current.toggle());
    rerender({ key: "two" });
    release({ urls: ["data:a"], offsetMs: 0 });
    await flush();
    expect(contexts).toHaveLength(0);
    expect(result.current).toMatchObject({ playing: false, loading: false });
  });
});

describe("foldChannels", () => {
  it.each([1, 2])("connects %i channels straight through", (channels) => {
    const ctx = new FakeContext();
    const src = ctx.createBufferSource();
    src.buffer = { duration: 1, numberOfChannels: channels };
    const dest = new FakeNode("dest");
    foldChannels(
      ctx as unknown as BaseAudioContext,
      src as unknown as AudioBufferSourceNode,
      dest as unknown as AudioNode,
    );
    expect(src.connections).toEqual([{ to: dest }]);
  });

  it("sums even channels left and odd channels right", () => {
    const ctx = new FakeContext();
    const src = ctx.createBufferSource();
    src.buffer = { duration: 1, numberOfChannels: 6 };
    const dest = new FakeNode("dest");
    foldChannels(
      ctx as unknown as BaseAudioContext,
      src as unknown as AudioBufferSourceNode,
      dest as unknown as AudioNode,
    );
    const splitter = src.connections[0].to;
    expect(splitter.kind).toBe("splitter");
    const routes = splitter.connections.map((c) => [c.output, c.input]);
    expect(routes).toEqual([
      [0, 0],
      [1, 1],
      [2, 0],
      [3, 1],
      [4, 0],
      [5, 1],
    ]);
    const merger = splitter.connections[0].to;
    expect(merger.connections).toEqual([{ to: dest }]);
  });
});

describe("PreviewButton", () => {
  it.each([
    [{ loading: true, noAudio: false, playing: false }, "Loading...", true],
    [{ loading: false, noAudio: true, playing: false }, "No audio to preview", true],
    [
      { loading: false, noAudio: true, playing: false, noAudioLabel: "Could not read the audio" },
      "Could not read the audio",
      true,
    ],
    [{ loading: false, noAudio: false, playing: true }, "Stop preview", false],
    [{ loading: false, noAudio: false, playing: false }, "Play preview", false],
  ])("%o reads %s", (state, label, disabled) => {
    render(<PreviewButton {...state} onToggle={() => undefined} />);
    const button = screen.getByRole("button");
    expect(button).toHaveTextContent(label);
    expect(button.hasAttribute("disabled")).toBe(disabled);
    expect(button.classList.contains("playing")).toBe(state.playing);
  });

  it("calls the toggle on click", async () => {
    const onToggle = vi.fn();
    render(<PreviewButton playing={false} loading={false} noAudio={false} onToggle={onToggle} />);
    await userEvent.click(screen.getByRole("button"));
    expect(onToggle).toHaveBeenCalledOnce();
  });
});
