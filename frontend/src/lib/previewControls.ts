// The preview's control bar without the page: the total time it counts with, where the seek slider
// sends the video, what the volume slider does, and the texts of the bar.
import { formatOffsetMs, formatSrtTime } from "./cueTime";
import type { Cue } from "./cues";

const GROUPED = new Intl.NumberFormat("en-US");

/** The longer of the probed duration and the media's own, at least 0. */
export function totalMs(probedMs: number, mediaMs: number): number {
  return Math.max(Number.isFinite(probedMs) ? probedMs : 0, Number.isFinite(mediaMs) ? mediaMs : 0, 0);
}

/** The seek slider's value as a media position in seconds: within the media, when its length is known. */
export function seekSliderSeconds(valueMs: number, mediaDurationSecs: number): number {
  const limited = Number.isFinite(mediaDurationSecs) && mediaDurationSecs > 0 ? Math.min(valueMs, mediaDurationSecs * 1000) : valueMs;
  return Math.max(0, limited) / 1000;
}

/** Moving the volume slider: the volume, muted exactly at 0. */
export function volumeSlider(value: number): { volume: number; muted: boolean } {
  const volume = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
  return { volume, muted: volume === 0 };
}

export interface ControlState {
  currentMs: number;
  totalMs: number;
  seeking: boolean;
  paused: boolean;
  activeCue: Cue | null;
}

export interface ControlTexts {
  state: "Scrub" | "Pause" | "Play";
  clock: string;
  remaining: string;
  cue: string;
}

const timeOrDash = (ms: number, total: number) => (total > 0 ? formatSrtTime(ms) : "—");

export function controlTexts({ currentMs, totalMs: total, seeking, paused, activeCue }: ControlState): ControlTexts {
  const state = seeking ? "Scrub" : paused ? "Pause" : "Play";
  const clock = `${formatSrtTime(currentMs)} / ${timeOrDash(total, total)}`;
  let remaining = `rem ${timeOrDash(Math.max(0, total - currentMs), total)} · ${GROUPED.format(Math.round(currentMs))} ms`;
  if (total > 0) remaining += ` · ${((currentMs / total) * 100).toFixed(1)}%`;
  const cue = activeCue
    ? `Cue ${formatSrtTime(activeCue.startMs)} → ${formatSrtTime(activeCue.endMs)} · in ${formatOffsetMs(currentMs - activeCue.startMs)}` +
      ` · left ${GROUPED.format(Math.round(Math.max(0, activeCue.endMs - currentMs)))} ms`
    : "No active cue";
  return { state, clock, remaining, cue };
}

/** How long a play may show no movement of the media's clock before the user is told. */
export const PLAY_STALL_MS = 3000;
export const PLAY_STALLED_TEXT =
  "Playing, but the video has not moved for 3 s: the sound output has not started. It plays on once the sound output answers; if it never does, check the system's sound settings.";

/**
 * Watches a play for a media clock that stands still. The media's clock runs on the sound output's, so a
 * sound server that is slow to start holds the picture and the time at the play's first frame.
 */
export class PlayStallWatch {
  private since: { atMs: number; positionMs: number } | null = null;

  constructor(private readonly limitMs = PLAY_STALL_MS) {}

  /** Playing begins (again) at `positionMs`. */
  start(nowMs: number, positionMs: number): void {
    this.since = { atMs: nowMs, positionMs };
  }

  /** Paused, seeking or ended: nothing to watch. */
  stop(): void {
    this.since = null;
  }

  /** A reading while playing; true once per play, when the clock has stood still for the limit. */
  stalled(nowMs: number, positionMs: number): boolean {
    const since = this.since;
    if (!since) return false;
    const moved = Math.abs(positionMs - since.positionMs) >= 1;
    if (!moved && nowMs - since.atMs < this.limitMs) return false;
    this.since = null;
    return !moved;
  }
}
