// The running transcription's progress record and the texts its strip shows. The record belongs to
// one run (its token): an event only updates a run that is still going, and only the run that put a
// record up takes it down, so late events never bring a finished strip back.

import { capDisplayText } from "./displayText";

export interface TranscribeProgress {
  phase: string;
  message: string;
  progressPercent: number;
  elapsedSecs: number;
  etaSecs: number | null;
  backend?: string | null;
  gpuUsed?: boolean;
  gpuLabel?: string | null;
  threads?: number | null;
  beamSize?: number | null;
  speedPreset?: string | null;
  twoPass?: boolean;
  modelLabel?: string | null;
  passLabel?: string | null;
}

export interface ProgressSlot {
  token: number;
  record: TranscribeProgress;
}

export function startProgress(token: number, preciseTiming: boolean): ProgressSlot {
  return {
    token,
    record: {
      phase: "start",
      message: preciseTiming ? "Improving timings (precise alignment)…" : "Starting…",
      progressPercent: 0,
      elapsedSecs: 0,
      etaSecs: null,
    },
  };
}

const EVENT_FIELDS = [
  "phase",
  "message",
  "progressPercent",
  "elapsedSecs",
  "etaSecs",
  "backend",
  "gpuUsed",
  "gpuLabel",
  "threads",
  "beamSize",
  "speedPreset",
  "twoPass",
  "modelLabel",
  "passLabel",
] as const;

/** The slot after a "transcribe-progress" event; without a running slot the event is dropped. */
export function applyProgressEvent(slot: ProgressSlot | null, payload: unknown): ProgressSlot | null {
  if (!slot || !payload || typeof payload !== "object") return slot;
  const event = payload as Record<string, unknown>;
  const record: Record<string, unknown> = {};
  for (const key of EVENT_FIELDS) {
    const value = event[key];
    record[key] = typeof value === "string" ? capDisplayText(value) : value;
  }
  const next = record as unknown as TranscribeProgress;
  next.phase = typeof event.phase === "string" ? event.phase : slot.record.phase;
  next.message = typeof next.message === "string" ? next.message : "";
  next.progressPercent = typeof event.progressPercent === "number" ? event.progressPercent : 0;
  next.elapsedSecs = typeof event.elapsedSecs === "number" ? event.elapsedSecs : 0;
  next.etaSecs = typeof event.etaSecs === "number" ? event.etaSecs : null;
  return { token: slot.token, record: next };
}

/** The slot after run `token` ended: cleared only when it still is that run's. */
export function endProgress(slot: ProgressSlot | null, token: number): ProgressSlot | null {
  return slot?.token === token ? null : slot;
}

/** m:ss with unlimited minutes; fractions are dropped, negatives count as 0. */
export function clockText(secs: number): string {
  const whole = Math.max(0, Math.floor(secs));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export interface ProgressTexts {
  percent: number;
  remaining: string;
  device: string;
  settings: string;
  times: string;
}

export function progressTexts(progress: TranscribeProgress): ProgressTexts {
  const percent = Math.round(progress.progressPercent);
  const remaining = progress.etaSecs != null && progress.etaSecs > 0 ? `~${clockText(progress.etaSecs)}` : "…";
  const device = progress.gpuUsed
    ? `GPU ${progress.backend ?? ""}${progress.gpuLabel ? ` · ${progress.gpuLabel}` : ""}`
    : "CPU only";
  const dash = (value: unknown) => (value === null || value === undefined || value === "" ? "—" : String(value));
  const settings =
    `${dash(progress.threads)} thr · beam ${dash(progress.beamSize)} · ${dash(progress.speedPreset)}` +
    (progress.twoPass ? " · 2 passes" : "");
  return { percent, remaining, device, settings, times: `${percent}% · ${clockText(progress.elapsedSecs)} · ${remaining}` };
}
