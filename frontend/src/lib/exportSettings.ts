// The export panel's settings as a project stores them: the keys in their stored order, their
// defaults, and the reading of a stored object.

export type ExportMode = "soft" | "hard" | "srt";
export type ExportContainer = "mkv" | "mp4";

export interface ExportSettings {
  mode: ExportMode;
  exportPreset: string;
  /** An encoder name. */
  videoCodec: string;
  crf: number;
  encoderPreset: string;
  audioCopy: boolean;
  audioChannels: string;
  audioBitrateKbps: number;
  /** 0 keeps the source's rate. */
  audioSampleRateHz: number;
  fpsMode: string;
  container: ExportContainer;
  /** null: the video's folder. */
  outputFolder: string | null;
}

const DEFAULTS: Readonly<ExportSettings> = Object.freeze({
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
});

/** The stored order of the keys. */
export const EXPORT_SETTINGS_KEYS = Object.keys(DEFAULTS) as (keyof ExportSettings)[];

const CHOICES: Partial<Record<keyof ExportSettings, readonly string[]>> = {
  mode: ["soft", "hard", "srt"],
  container: ["mkv", "mp4"],
};

export function defaultExportSettings(): ExportSettings {
  return { ...DEFAULTS };
}

/**
 * The defaults overlaid with the stored object's known keys. A key of the wrong type, a number that is
 * not finite and not at least 0, or a text outside its choice list is refused with a sentence that
 * names it, so a hand-edited file never carries a value the export cannot use.
 */
export function readExportSettings(stored: unknown, where = "export"): ExportSettings {
  const settings = defaultExportSettings();
  if (stored === undefined || stored === null) return settings;
  if (typeof stored !== "object" || Array.isArray(stored)) throw new TypeError(`${where} must be an object.`);
  const source = stored as Record<string, unknown>;
  for (const key of EXPORT_SETTINGS_KEYS) {
    if (!(key in source)) continue;
    const value = source[key];
    const name = `${where}.${key}`;
    if (key === "outputFolder") {
      if (value !== null && typeof value !== "string") throw new TypeError(`${name} must be a text or null.`);
    } else if (typeof value !== typeof DEFAULTS[key]) {
      throw new TypeError(`${name} must be a ${typeof DEFAULTS[key] === "string" ? "text" : typeof DEFAULTS[key]}.`);
    } else if (typeof value === "number" && !(Number.isFinite(value) && value >= 0)) {
      throw new TypeError(`${name} must be a finite number of at least 0.`);
    }
    const choices = CHOICES[key];
    if (choices && !choices.includes(value as string)) throw new TypeError(`${name} must be one of ${choices.join(", ")}.`);
    (settings as unknown as Record<string, unknown>)[key] = value;
  }
  return settings;
}
