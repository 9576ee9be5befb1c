import { useCallback, useEffect, useRef, useState } from "react";
import type { PreviewResult } from "../bridge/types";

export const previewMaxSeconds = 30;
const startDelaySec = 0.08;
const volumeGlideSec = 0.01;

export type PreviewFetch = () => Promise<PreviewResult>;

export const noAudioText = "No audio to preview";
export const unreadableAudioText = "Could not read the audio";

/** A fetch that knows why there is nothing to play rejects with this; its message is shown. */
export class PreviewUnavailable extends Error {}

export interface PreviewPlayer {
  playing: boolean;
  loading: boolean;
  noAudio: boolean;
  /** Why there is nothing to play, while `noAudio`. */
  noAudioText: string;
  toggle: () => void;
}

// Games ship 5.1 or multi-stem mixes; fold every channel onto stereo so nothing is lost
// on a two-speaker output: even channels left, odd channels right.
export function foldChannels(
  ctx: BaseAudioContext,
  source: AudioBufferSourceNode,
  destination: AudioNode,
): void {
  const channels = source.buffer ? source.buffer.numberOfChannels : 2;
  if (channels <= 2) {
    source.connect(destination);
    return;
  }
  const splitter = ctx.createChannelSplitter(channels);
  const merger = ctx.createChannelMerger(2);
  source.connect(splitter);
  for (let i = 0; i < channels; i++) splitter.connect(merger, i, i % 2);
  merger.connect(destination);
}

interface Graph {
  ctx: AudioContext;
  gain: GainNode;
  sources: AudioBufferSourceNode[];
}

async function decodeUrl(ctx: AudioContext, url: string): Promise<AudioBuffer> {
  const res = await fetch(url);
  const bytes = await res.arrayBuffer();
  return ctx.decodeAudioData(bytes);
}

export function usePreviewPlayer(
  fetchPreview: PreviewFetch,
  volume: number,
  itemKey: string | null | undefined,
): PreviewPlayer {
  const [playing, setPlaying] = useState(false);
  const [loading, setLoading] = useState(false);
  const [noAudio, setNoAudio] = useState(false);
  const [why, setWhy] = useState(noAudioText);

  const graphRef = useRef<Graph | null>(null);
  const timerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const volumeRef = useRef(volume);
  const fetchRef = useRef(fetchPreview);
  // Bumped on every stop condition; a load that finishes under an older generation is
  // dropped instead of sounding for an item that is no longer shown.
  const genRef = useRef(0);
  const busyRef = useRef(false);
  fetchRef.current = fetchPreview;

  const stop = useCallback(() => {
    if (timerRef.current !== null) {
      clearTimeout(timerRef.current);
      timerRef.current = null;
    }
    const graph = graphRef.current;
    graphRef.current = null;
    if (graph) {
      for (const src of graph.sources) {
        src.onended = null;
        try {
          src.stop();
        } catch {
          // never started
        }
        src.disconnect();
      }
      graph.sources = [];
      graph.gain.disconnect();
      void graph.ctx.close().catch(() => undefined);
    }
    setPlaying(false);
  }, []);

  const toggle = useCallback(() => {
    if (graphRef.current && graphRef.current.sources.length > 0) {
      genRef.current++;
      stop();
      return;
    }
    if (busyRef.current) return;
    busyRef.current = true;
    const gen = ++genRef.current;
    setLoading(true);
    setNoAudio(false);
    let ctx: AudioContext | null = null;
    let decoding = false;
    const run = async () => {
      try {
        const answer = await fetchRef.current();
        const urls = answer?.urls ?? [];
        if (gen !== genRef.current) return;
        if (urls.length === 0) {
          setWhy(noAudioText);
          setNoAudio(true);
          return;
        }
        decoding = true;
        ctx = new AudioContext();
        if (ctx.state !== "running") await ctx.resume();
        const gain = ctx.createGain();
        gain.gain.value = volumeRef.current;
        gain.connect(ctx.destination);
        const graph: Graph = { ctx, gain, sources: [] };
        const c = ctx;
        const buffers = await Promise.all(urls.map((u) => decodeUrl(c, u)));
        if (gen !== genRef.current) {
          gain.disconnect();
          void c.close().catch(() => undefined);
          return;
        }
        const offset = (answer.offsetMs ?? 0) / 1000;
        const when = c.currentTime + startDelaySec;
        graphRef.current = graph;
        buffers.forEach((buffer, i) => {
          const src = c.createBufferSource();
          src.buffer = buffer;
          foldChannels(c, src, gain);
          if (i === 0) src.onended = () => stop();
          graph.sources.push(src);
          // A stem shorter than the offset plays from its start rather than staying silent.
          src.start(when, offset > 0 && offset < buffer.duration ? offset : 0);
        });
        setPlaying(true);
        timerRef.current = setTimeout(stop, previewMaxSeconds * 1000);
      } catch (err) {
        const own = ctx as AudioContext | null;
        if (own && graphRef.current?.ctx !== own) void own.close().catch(() => undefined);
        if (gen !== genRef.current) return;
        if (!(err instanceof PreviewUnavailable)) console.error("Preview failed", err);
        stop();
        setWhy(
          err instanceof PreviewUnavailable
            ? err.message
            : decoding
              ? unreadableAudioText
              : noAudioText,
        );
        setNoAudio(true);
      } finally {
        if (gen === genRef.current) {
          busyRef.current = false;
          setLoading(false);
        }
      }
    };
    void run();
  }, [stop]);

  useEffect(() => {
    volumeRef.current = volume;
    const graph = graphRef.current;
    if (graph) graph.gain.gain.setTargetAtTime(volume, graph.ctx.currentTime, volumeGlideSec);
  }, [volume]);

  useEffect(() => {
    return () => {
      // A counter, not an element: the cleanup is meant to bump whatever generation is current.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      genRef.current++;
      busyRef.current = false;
      stop();
      setNoAudio(false);
      setLoading(false);
    };
  }, [itemKey, stop]);

  return { playing, loading, noAudio, noAudioText: why, toggle };
}
