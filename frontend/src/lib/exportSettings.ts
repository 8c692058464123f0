// The project's export settings, the choices the export panel offers for each of them, and the rules
// that tie them together (an encoder brings its own presets; a preset another encoder left behind is
// replaced). Plain data and functions: the panel shows them, the export workflow sends them.

export type ExportMode = "soft" | "hard" | "srt";
export type ExportContainer = "mkv" | "mp4";

/** Keys in the order the project file writes them. */
export interface ExportSettings {
  mode: ExportMode;
  exportPreset: string;
  videoCodec: string;
  crf: number;
  encoderPreset: string;
  audioCopy: boolean;
  audioChannels: string;
  audioBitrateKbps: number;
  audioSampleRateHz: number;
  fpsMode: string;
  container: ExportContainer;
  /** null: the video's folder. */
  outputFolder: string | null;
}

export function defaultExportSettings(): ExportSettings {
  return {
    mode: "soft",
    exportPreset: "source",
    videoCodec: "libx264",
    crf: 23,
    encoderPreset: "medium",
    audioCopy: true,
    audioChannels: "auto",
    audioBitrateKbps: 192,
    audioSampleRateHz: 0,
    fpsMode: "source",
    container: "mkv",
    outputFolder: null,
  };
}

export interface Choice<T = string> {
  id: T;
  label: string;
}

export const exportModeChoices: readonly Choice<ExportMode>[] = [
  { id: "soft", label: "Soft — mux subtitles (video unchanged)" },
  { id: "hard", label: "Hard — burn-in (re-encode video)" },
  { id: "srt", label: "SRT only — subtitle file, no video" },
];

export const containerChoices: readonly Choice<ExportContainer>[] = [
  { id: "mkv", label: "MKV (archive / soft subs; not WhatsApp)" },
  { id: "mp4", label: "MP4 (WhatsApp / most players)" },
];

export const framePresetChoices: readonly Choice[] = [
  { id: "source", label: "Keep source resolution" },
  { id: "shorts", label: "YouTube Shorts / Reels (1080×1920)" },
  { id: "landscape", label: "1080p landscape (1920×1080)" },
];

export const frameRateChoices: readonly Choice[] = [
  { id: "source", label: "Source (no change)" },
  { id: "24", label: "24 fps" },
  { id: "25", label: "25 fps" },
  { id: "30", label: "30 fps" },
  { id: "60", label: "60 fps" },
];

export const channelChoices: readonly Choice[] = [
  { id: "auto", label: "Auto (keep source layout)" },
  { id: "mono", label: "Mono" },
  { id: "stereo", label: "Stereo" },
];

export const audioBitrateChoices: readonly Choice<number>[] = [96, 128, 160, 192, 256, 320].map((kbps) => ({
  id: kbps,
  label: `${kbps} kbps`,
}));

export const sampleRateChoices: readonly Choice<number>[] = [
  { id: 0, label: "Source (no resample)" },
  { id: 44100, label: "44.1 kHz" },
  { id: 48000, label: "48 kHz" },
];

/** What the panel offers before (or without) the installed FFmpeg's answer. */
export const encoderChoices: readonly Choice[] = [
  { id: "libx264", label: "H.264 — CPU (libx264)" },
  { id: "libx265", label: "H.265 — CPU (libx265)" },
  { id: "libsvtav1", label: "AV1 — CPU (SVT-AV1)" },
  { id: "libaom-av1", label: "AV1 — CPU (libaom, slow)" },
  { id: "h264_nvenc", label: "H.264 — NVIDIA NVENC" },
  { id: "hevc_nvenc", label: "H.265 — NVIDIA NVENC" },
  { id: "av1_nvenc", label: "AV1 — NVIDIA NVENC (CUDA)" },
];

export const CRF_MIN = 18;
export const CRF_MAX = 40;

interface PresetRow {
  matches(encoder: string): boolean;
  presets: readonly Choice[];
  fallback: string;
}

const PRESET_ROWS: readonly PresetRow[] = [
  {
    matches: (id) => id.includes("nvenc"),
    presets: [
      { id: "p1", label: "p1 — fastest" },
      { id: "p3", label: "p3 — fast" },
      { id: "p4", label: "p4 — balanced" },
      { id: "p5", label: "p5 — quality" },
      { id: "p7", label: "p7 — slowest / best" },
    ],
    fallback: "p4",
  },
  {
    matches: (id) => id === "libsvtav1",
    presets: [
      { id: "12", label: "12 — fastest" },
      { id: "10", label: "10 — fast" },
      { id: "8", label: "8 — balanced" },
      { id: "6", label: "6 — quality" },
      { id: "4", label: "4 — slow / best" },
    ],
    fallback: "8",
  },
  {
    matches: (id) => id === "libaom-av1",
    presets: [
      { id: "8", label: "8 — faster" },
      { id: "6", label: "6 — balanced" },
      { id: "4", label: "4 — quality" },
      { id: "2", label: "2 — slow" },
    ],
    fallback: "6",
  },
  {
    matches: () => true,
    presets: ["ultrafast", "fast", "medium", "slow"].map((id) => ({ id, label: id })),
    fallback: "medium",
  },
];

const presetRow = (encoder: string) => PRESET_ROWS.find((row) => row.matches(encoder)) as PresetRow;

export function encoderPresetsFor(encoder: string): readonly Choice[] {
  return presetRow(encoder).presets;
}

export function defaultEncoderPreset(encoder: string): string {
  return presetRow(encoder).fallback;
}

export function qualityLabelFor(encoder: string): string {
  if (encoder.includes("nvenc")) return "CQ (lower = better)";
  if (encoder.includes("av1") || encoder.includes("svt")) return "CRF (AV1)";
  return "CRF / quality";
}

/** Choosing an encoder: its default preset, and MP4, which every offered encoder plays in. */
export function encoderChange(encoder: string): Partial<ExportSettings> {
  return { videoCodec: encoder, encoderPreset: defaultEncoderPreset(encoder), container: "mp4" };
}

/** The change that replaces a preset the encoder does not have (one left by another encoder); null when it fits. */
export function presetCorrection(settings: Pick<ExportSettings, "videoCodec" | "encoderPreset">): Partial<ExportSettings> | null {
  const fits = encoderPresetsFor(settings.videoCodec).some((preset) => preset.id === settings.encoderPreset);
  return fits ? null : { encoderPreset: defaultEncoderPreset(settings.videoCodec) };
}

/** The encoders `list_video_encoders` answered; null for an answer that lists none (keep the built-in list). */
export function probedEncoderChoices(answer: unknown): Choice[] | null {
  if (!Array.isArray(answer)) return null;
  const choices = answer
    .filter((entry): entry is { id: string; label?: unknown } => typeof entry?.id === "string" && entry.id !== "")
    .map((entry) => ({ id: entry.id, label: typeof entry.label === "string" && entry.label !== "" ? entry.label : entry.id }));
  return choices.length > 0 ? choices : null;
}

// Texts of the panel that depend on the settings ------------------------------------------------------

export const ENCODER_PROBE_FAILED = "Could not probe FFmpeg encoders — using defaults.";
export const NO_CUES_HINT = "Add subtitles before export.";

/** The hint under the container list, if any. */
const MKV_HINT = "WhatsApp does not accept MKV. Use MP4 to send (AV1 or H.264).";
const AV1_MP4_HINT = "AV1 in MP4 is fine for many apps; if WhatsApp rejects it on a phone, switch encoder to H.264 NVENC/CPU — still MP4.";
/** Every hint `containerHint` gives, so that the panel can keep room for the largest. */
export const CONTAINER_HINTS: readonly string[] = [MKV_HINT, AV1_MP4_HINT];

export function containerHint(settings: Pick<ExportSettings, "mode" | "container" | "videoCodec">): string | null {
  if (settings.container === "mkv") return MKV_HINT;
  if (settings.mode === "hard" && settings.videoCodec.includes("av1")) return AV1_MP4_HINT;
  return null;
}

/** The note before a soft export into MKV of a video that players show turned (a phone held
 *  upright): FFmpeg's Matroska writer cannot keep the turn. */
export function rotationNote(settings: Pick<ExportSettings, "mode" | "container">, rotation: number | null | undefined): string | null {
  if (settings.mode !== "soft" || settings.container !== "mkv" || !rotation) return null;
  return `MKV cannot keep this video's rotation (${rotation}°); players will show it turned. MP4 keeps it.`;
}

/** The warning for an encoder (brought by a project) that the installed FFmpeg did not offer. */
export function missingEncoderWarning(encoder: string, offered: readonly Choice[]): string | null {
  if (encoder === "" || offered.some((choice) => choice.id === encoder)) return null;
  return "This encoder is not in your FFmpeg build — pick another (AV1 NVENC needs a recent NVIDIA GPU + FFmpeg with NVENC AV1).";
}

export interface ExportButton {
  label: string;
  disabled: boolean;
  /** The tooltip, when there is one. */
  title: string | null;
}

export function exportButton(mode: ExportMode, state: { cuesCount: number; busy: boolean; hasVideo: boolean }): ExportButton {
  const videoMode = mode !== "srt";
  const label =
    state.busy && videoMode
      ? "Exporting…"
      : mode === "soft"
        ? "Export with soft subtitles"
        : mode === "hard"
          ? "Export with burn-in"
          : "Export SRT file";
  return {
    label,
    disabled: state.cuesCount === 0 || state.busy || (videoMode && !state.hasVideo),
    title: state.cuesCount === 0 ? NO_CUES_HINT : null,
  };
}

// Reading a project's stored settings ------------------------------------------------------------------

/** The stored order of the keys. */
export const EXPORT_SETTINGS_KEYS = Object.keys(defaultExportSettings()) as (keyof ExportSettings)[];

const CHOICES: Partial<Record<keyof ExportSettings, readonly string[]>> = {
  mode: ["soft", "hard", "srt"],
  container: ["mkv", "mp4"],
};

/**
 * The defaults overlaid with the stored object's known keys. A key of the wrong type, a number that is
 * not finite and not at least 0, or a text outside its choice list is refused with a sentence that
 * names it, so a hand-edited file never carries a value the export cannot use.
 */
export function readExportSettings(stored: unknown, where = "export"): ExportSettings {
  const settings = defaultExportSettings();
  const defaults = defaultExportSettings();
  if (stored === undefined || stored === null) return settings;
  if (typeof stored !== "object" || Array.isArray(stored)) throw new TypeError(`${where} must be an object.`);
  const source = stored as Record<string, unknown>;
  for (const key of EXPORT_SETTINGS_KEYS) {
    if (!(key in source)) continue;
    const value = source[key];
    const name = `${where}.${key}`;
    if (key === "outputFolder") {
      if (value !== null && typeof value !== "string") throw new TypeError(`${name} must be a text or null.`);
    } else if (typeof value !== typeof defaults[key]) {
      throw new TypeError(`${name} must be a ${typeof defaults[key] === "string" ? "text" : typeof defaults[key]}.`);
    } else if (typeof value === "number" && !(Number.isFinite(value) && value >= 0)) {
      throw new TypeError(`${name} must be a finite number of at least 0.`);
    }
    const choices = CHOICES[key];
    if (choices && !choices.includes(value as string)) throw new TypeError(`${name} must be one of ${choices.join(", ")}.`);
    (settings as unknown as Record<string, unknown>)[key] = value;
  }
  return settings;
}
