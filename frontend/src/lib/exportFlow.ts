// The export workflow of the main window: the export button's steps, the arguments of the two export
// commands, the progress strip's record with its outcome timers, cancel, the encoder list and the
// output-folder operations. Every export gets a token, so an outcome timer of an earlier export never
// removes the progress of the one running now.
import type { OpenDialogOptions, SaveDialogOptions } from "../bridge";
import { burnInTexts } from "./ass";
import type { AutoSrtLedger } from "./autoSrt";
import type { Backend, Clock } from "./backend";
import type { Cue } from "./cues";
import { capDisplayText } from "./displayText";
import {
  ENCODER_PROBE_FAILED,
  encoderChoices,
  probedEncoderChoices,
  type Choice,
  type ExportSettings,
} from "./exportSettings";
import { CHOOSE_OUTPUT_FOLDER } from "./fileDialogs";
import { baseNameOf, folderOf, joinPath } from "./paths";
import type { SpeakerColors, SpeakerNames } from "./speakers";
import { exportSrtFile, saveSrtAs, writeSrtText, type SrtFlowHost } from "./srt";
import { ensureBurnFont, type SubtitleStyle } from "./subtitleStyle";

export type ExportPhase = "encoding" | "muxing" | "done" | "cancelled" | "error";

export interface ExportProgressRecord {
  phase: string;
  message: string;
  progressPercent: number;
  elapsedSecs: number;
  etaSecs: number | null;
}

/** How long an outcome stays on the strip: after the back end's event, and after a failed command. */
export const EVENT_OUTCOME_MS = 2500;
export const FAILURE_OUTCOME_MS = 3500;
const ERROR_STRIP_CHARS = 120;
/** The answer of an export cancelled before it was sent, as the back end words its own. */
const EXPORT_CANCELLED = "Export cancelled.";

const errorText = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : String(error));
const numberOr = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const textOr = (value: unknown, fallback: string) => (typeof value === "string" && value !== "" ? value : fallback);

/** Some cue has second-language text that is not blank. */
export function hasSecondaryText(cues: readonly Cue[]): boolean {
  return cues.some((cue) => (cue.textSecondary ?? "").trim() !== "");
}

/** The chosen output folder, else the video's folder, else none. */
export function resolvedOutputFolder(outputFolder: string | null, videoPath: string | null): string | null {
  return outputFolder || (videoPath ? folderOf(videoPath) : null);
}

/** The record an "export-progress" event leaves, and whether it is an outcome that goes away later. */
export function recordFromEvent(payload: unknown): { record: ExportProgressRecord | null; outcome: boolean } {
  const event = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  const phase = typeof event.phase === "string" ? event.phase : "";
  if (phase === "done") return { record: null, outcome: true };
  const outcome = phase === "cancelled" || phase === "error";
  const eta = event.etaSecs;
  return {
    record: {
      phase,
      message: capDisplayText(textOr(event.message, outcome ? phase : "Exporting…")),
      progressPercent: numberOr(event.progressPercent, 0),
      elapsedSecs: numberOr(event.elapsedSecs, 0),
      etaSecs: typeof eta === "number" && Number.isFinite(eta) ? eta : null,
    },
    outcome,
  };
}

/** Whole minutes, ":" and two-digit seconds; negative as 0. */
export function formatElapsed(secs: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(secs) ? secs : 0));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export interface ProgressBarView {
  title: string;
  percent: number;
  /** Width of the bar's fill in percent. */
  barPercent: number;
  line: string;
  busy: boolean;
  /** Whether the strip offers Cancel. */
  running: boolean;
}

export function progressBarView(record: ExportProgressRecord): ProgressBarView {
  const { phase } = record;
  const running = phase === "encoding" || phase === "muxing";
  const percent = Math.round(Math.min(100, Math.max(0, record.progressPercent)));
  const remaining = record.etaSecs !== null && record.etaSecs > 0 ? `~${formatElapsed(record.etaSecs)}` : "…";
  return {
    title: phase === "muxing" ? "Exporting (soft)" : phase === "cancelled" ? "Export cancelled" : phase === "error" ? "Export failed" : "Exporting",
    percent,
    barPercent: running ? Math.max(2, percent) : percent,
    line: `${percent}% · ${formatElapsed(record.elapsedSecs)} · eta ${remaining}`,
    busy: phase !== "done" && phase !== "cancelled",
    running,
  };
}

/** What an export reads of the main window at the moment the user presses the button. */
export interface ExportSnapshot {
  videoPath: string | null;
  cues: readonly Cue[];
  settings: ExportSettings;
  primaryLang: string;
  secondaryLang: string;
  primaryStyle: SubtitleStyle;
  secondaryStyle: SubtitleStyle;
  /** The font families installed on this machine: the burn-in draws with them as they are. */
  systemFonts: readonly string[];
  speakerColors: SpeakerColors;
  speakerNames: SpeakerNames;
  /** A video is being probed or an export runs. */
  busy: boolean;
  defaultVideosDir: string | null;
}

/** The arguments of `export_soft_mux`. */
export function softMuxArgs(snapshot: ExportSnapshot, videoPath: string, outputPath: string): Record<string, unknown> {
  return {
    videoPath,
    primarySrtContent: writeSrtText(snapshot.cues, "primary"),
    secondarySrtContent: hasSecondaryText(snapshot.cues) ? writeSrtText(snapshot.cues, "secondary") : null,
    outputPath,
    primaryLang: snapshot.primaryLang,
    secondaryLang: snapshot.secondaryLang === "none" ? null : snapshot.secondaryLang,
  };
}

/** The arguments of `export_burn`: the script in both languages and the settings as they stand. */
export function burnArgs(snapshot: ExportSnapshot, videoPath: string, outputPath: string): Record<string, unknown> {
  const { assContent, forceStyle } = burnInTexts(
    snapshot.cues,
    snapshot.primaryStyle,
    snapshot.secondaryStyle,
    snapshot.speakerColors,
    snapshot.speakerNames,
  );
  const s = snapshot.settings;
  return {
    videoPath,
    assContent,
    outputPath,
    forceStyle,
    videoCodec: s.videoCodec,
    crf: s.crf,
    encoderPreset: s.encoderPreset,
    exportPreset: s.exportPreset,
    audioCopy: s.audioCopy,
    audioChannels: s.audioChannels,
    audioBitrateKbps: s.audioBitrateKbps,
    audioSampleRateHz: s.audioSampleRateHz,
    fpsMode: s.fpsMode,
  };
}

/** The save dialog of a video export: "{name}_subs.{ext}" in the output folder when there is one. */
export function exportSaveDialog(mode: "soft" | "hard", settings: ExportSettings, videoPath: string): SaveDialogOptions {
  const ext = settings.container === "mkv" ? "mkv" : "mp4";
  const name = `${baseNameOf(videoPath)}_subs.${ext}`;
  const folder = resolvedOutputFolder(settings.outputFolder, videoPath);
  return {
    title: mode === "soft" ? "Export with soft subtitles" : "Export with burn-in",
    filters: [{ name: ext.toUpperCase(), extensions: [ext] }],
    defaultPath: folder ? joinPath(folder, name) : name,
  };
}

export interface ExportHost {
  backend: Backend;
  clock: Clock;
  ledger: AutoSrtLedger;
  /** Asks before the SRT export replaces a file; without it no such file is replaced. */
  confirmReplace?(path: string): Promise<boolean>;
  pickSavePath(options: SaveDialogOptions): Promise<string | null>;
  pickOpenPath(options: OpenDialogOptions): Promise<string | null>;
  snapshot(): ExportSnapshot;
  /** The busy part that belongs to exports. */
  setExporting(running: boolean): void;
  /** Merges the change into the export settings and marks the project. */
  changeSettings(change: Partial<ExportSettings>): void;
  setStatus(text: string): void;
}

export interface ExportFlowState {
  progress: ExportProgressRecord | null;
  cancelling: boolean;
  encoders: readonly Choice[];
}

export class ExportFlow {
  private current: ExportFlowState = { progress: null, cancelling: false, encoders: encoderChoices };
  private readonly listeners = new Set<() => void>();
  /** The export that owns the strip; outcome timers of any other leave it alone. */
  private token = 0;
  private running = false;
  /** The user cancelled the running export: it is never started if it has not been yet. */
  private cancelRequested = false;
  private removal: unknown = null;
  private encodersAsked = false;

  constructor(private readonly host: ExportHost) {}

  get state(): ExportFlowState {
    return this.current;
  }

  getState = (): ExportFlowState => this.current;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<ExportFlowState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }

  private showProgress(progress: ExportProgressRecord | null, removeAfterMs?: number): void {
    if (this.removal !== null) this.host.clock.clearTimeout(this.removal);
    this.removal = null;
    this.set({ progress });
    if (removeAfterMs === undefined) return;
    const token = this.token;
    this.removal = this.host.clock.setTimeout(() => {
      this.removal = null;
      if (token === this.token) this.set({ progress: null });
    }, removeAfterMs);
  }

  dispose(): void {
    if (this.removal !== null) this.host.clock.clearTimeout(this.removal);
    this.removal = null;
  }

  // The export button --------------------------------------------------------------------------------------

  startExport = async (): Promise<void> => {
    const host = this.host;
    const snapshot = host.snapshot();
    if (snapshot.cues.length === 0) {
      host.setStatus("Add subtitles before export.");
      return;
    }
    if (snapshot.settings.mode === "srt") return this.exportSrtFile(snapshot);
    const videoPath = snapshot.videoPath;
    if (!videoPath) {
      host.setStatus("Open a video before video export.");
      return;
    }
    if (snapshot.busy || this.running || !host.backend.inShell) return;
    const mode = snapshot.settings.mode;
    let outputPath: string | null;
    try {
      outputPath = await host.pickSavePath(exportSaveDialog(mode, snapshot.settings, videoPath));
    } catch (error) {
      host.setStatus(errorText(error));
      return;
    }
    if (!outputPath || this.running) return;

    this.running = true;
    this.cancelRequested = false;
    this.token += 1;
    host.setExporting(true);
    this.set({ cancelling: false });
    this.showProgress({ phase: mode === "soft" ? "muxing" : "encoding", message: "Starting export…", progressPercent: 0, elapsedSecs: 0, etaSecs: null });
    host.setStatus(mode === "soft" ? "Muxing soft subtitles…" : "Encoding burn-in…");
    try {
      const answer = await this.exportVideo(snapshot, videoPath, outputPath);
      host.setStatus(`Exported → ${typeof answer === "string" && answer !== "" ? answer : outputPath}`);
      this.showProgress(null);
    } catch (error) {
      const text = errorText(error);
      host.setStatus(text);
      if (!/cancel/i.test(text)) {
        const message = Array.from(text).slice(0, ERROR_STRIP_CHARS).join("");
        this.showProgress({ phase: "error", message, progressPercent: 0, elapsedSecs: 0, etaSecs: null }, FAILURE_OUTCOME_MS);
      }
    } finally {
      this.running = false;
      this.cancelRequested = false;
      host.setExporting(false);
      this.set({ cancelling: false });
    }
  };

  private async exportVideo(snapshot: ExportSnapshot, videoPath: string, outputPath: string): Promise<unknown> {
    const backend = this.host.backend;
    if (snapshot.settings.mode === "soft") return backend.invoke("export_soft_mux", softMuxArgs(snapshot, videoPath, outputPath));
    const args = burnArgs(snapshot, videoPath, outputPath);
    // A font that cannot be fetched leaves FFmpeg to pick a fallback; the export still goes on.
    await Promise.allSettled(
      [snapshot.primaryStyle, snapshot.secondaryStyle].map((style) => ensureBurnFont(backend, style.fontName, snapshot.systemFonts)),
    );
    // A cancel while the fonts were fetched found no export in the back end to stop.
    if (this.cancelRequested) {
      this.showProgress({ phase: "cancelled", message: "Export cancelled", progressPercent: 0, elapsedSecs: 0, etaSecs: null }, EVENT_OUTCOME_MS);
      throw EXPORT_CANCELLED;
    }
    return backend.invoke("export_burn", args);
  }

  private srtHost(snapshot: ExportSnapshot): SrtFlowHost {
    return {
      backend: this.host.backend,
      pickOpenPath: this.host.pickOpenPath,
      pickSavePath: this.host.pickSavePath,
      videoPath: snapshot.videoPath,
      outputFolder: snapshot.settings.outputFolder,
      cues: snapshot.cues,
      commitCues: () => {},
      showCuesTab: () => {},
      markChanged: () => {},
      setStatus: this.host.setStatus,
    };
  }

  /** The SRT-only export, on the path the automatic copy uses. */
  exportSrtFile = (snapshot: ExportSnapshot = this.host.snapshot()): Promise<void> =>
    exportSrtFile(this.srtHost(snapshot), { ledger: this.host.ledger, confirmReplace: this.host.confirmReplace });

  saveSrtAs = (): Promise<void> => saveSrtAs(this.srtHost(this.host.snapshot()), { ledger: this.host.ledger });

  // Progress and cancel -----------------------------------------------------------------------------------

  /** An "export-progress" event. Only the export this window runs is shown; a late event finds none. */
  progressEvent = (payload: unknown): void => {
    if (!this.running) return;
    const { record, outcome } = recordFromEvent(payload);
    if (outcome) this.set({ cancelling: false });
    this.showProgress(record, record && outcome ? EVENT_OUTCOME_MS : undefined);
  };

  cancelExport = async (): Promise<void> => {
    this.set({ cancelling: true });
    // Remembered until the export ends: one that has not reached the back end yet never starts.
    if (this.running) this.cancelRequested = true;
    try {
      await this.host.backend.invoke("cancel_export");
    } catch {
      // The back end had no export yet: the one this window runs still stops, so the button stays.
      if (!this.cancelRequested) this.set({ cancelling: false });
    }
  };

  // Encoders ------------------------------------------------------------------------------------------------

  /** Asks the installed FFmpeg once which encoders it offers. */
  loadEncoders = async (): Promise<void> => {
    if (this.encodersAsked || !this.host.backend.inShell) return;
    this.encodersAsked = true;
    try {
      const choices = probedEncoderChoices(await this.host.backend.invoke("list_video_encoders"));
      if (choices) this.set({ encoders: choices });
    } catch {
      this.host.setStatus(ENCODER_PROBE_FAILED);
    }
  };

  // Output folder ---------------------------------------------------------------------------------------

  chooseOutputFolder = async (): Promise<void> => {
    const snapshot = this.host.snapshot();
    if (!this.host.backend.inShell) return;
    const startIn = resolvedOutputFolder(snapshot.settings.outputFolder, snapshot.videoPath) ?? snapshot.defaultVideosDir;
    let folder: string | null;
    try {
      folder = await this.host.pickOpenPath({ ...CHOOSE_OUTPUT_FOLDER, defaultPath: startIn });
    } catch (error) {
      this.host.setStatus(errorText(error));
      return;
    }
    if (!folder) return;
    this.host.changeSettings({ outputFolder: folder });
    this.host.setStatus(`Output folder → ${folder}`);
  };

  openOutputFolder = async (): Promise<void> => {
    const snapshot = this.host.snapshot();
    const folder = resolvedOutputFolder(snapshot.settings.outputFolder, snapshot.videoPath);
    if (!folder) return;
    try {
      await this.host.backend.invoke("open_in_explorer", { path: folder });
    } catch (error) {
      this.host.setStatus(errorText(error));
    }
  };

  useVideoFolder = (): void => {
    const videoPath = this.host.snapshot().videoPath;
    this.host.changeSettings({ outputFolder: null });
    const folder = videoPath ? folderOf(videoPath) : null;
    this.host.setStatus(folder ? `Output folder → video folder (${folder})` : "Open a video first.");
  };
}
