// The project file (".qvproj") and the crash-recovery draft: both formats as pure text <-> record
// functions. Reading checks every known value and copies only the known keys, so a bad file is
// refused with a sentence that names what is wrong, before anything of the editor changes.
import { randomCueId, sortCues, type Cue, type NewId } from "./cues";
import { speakerColorValue } from "./editorPrefs";
import { defaultExportSettings, readExportSettings, type ExportSettings } from "./exportSettings";
import { defaultPrimaryStyle, defaultSecondaryStyle, type SubtitleStyle } from "./subtitleStyle";

/** A cue as a project stores it: no speaker fields, `textSecondary` only when not empty. */
export type ProjectCue = Pick<Cue, "id" | "startMs" | "endMs" | "text" | "textSecondary">;

export interface ProjectFile {
  version: number;
  videoPath: string | null;
  cues: ProjectCue[];
  style: SubtitleStyle;
  styleSecondary: SubtitleStyle;
  primaryLang: string;
  secondaryLang: string;
  modelRelativePath: string;
  export: ExportSettings;
  rightWidth: number;
}

export interface RecoveryDraft {
  version: number;
  /** UTC, ISO 8601 with milliseconds and "Z". */
  savedAt: string;
  /** The project file the work came from; null when it was never saved or opened. */
  sourceProjectPath: string | null;
  project: ProjectFile;
}

/** A project or draft text that cannot be read; the message says why. */
export class ProjectError extends Error {}

/**
 * What a project may hold: well past any subtitle file (a day of speech is some 20,000 cues, a cue a
 * few lines), and small enough that the editor opens it in a moment. A file past them is refused.
 */
export const PROJECT_LIMITS = Object.freeze({
  /** The file's size in bytes: 64 MiB. */
  fileBytes: 64 * 1024 * 1024,
  cues: 100_000,
  /** Characters (code points, as the user counts them) in each of a cue's texts. */
  cueTextChars: 10_000,
  /** The latest time, 99:59:59,999: the most an SRT time holds. */
  timeMs: 359_999_999,
});

export const DEFAULT_MODEL_RELATIVE_PATH = "vendor/models/ggml-large-v3.bin";
export const DEFAULT_RIGHT_WIDTH = 480;

export function defaultProject(): ProjectFile {
  return {
    version: 1,
    videoPath: null,
    cues: [],
    style: { ...defaultPrimaryStyle },
    styleSecondary: { ...defaultSecondaryStyle },
    primaryLang: "en",
    secondaryLang: "none",
    modelRelativePath: DEFAULT_MODEL_RELATIVE_PATH,
    export: defaultExportSettings(),
    rightWidth: DEFAULT_RIGHT_WIDTH,
  };
}

type JsonObject = Record<string, unknown>;

const isObject = (value: unknown): value is JsonObject => value !== null && typeof value === "object" && !Array.isArray(value);

const LIMITS_TEXT =
  `A project holds at most ${PROJECT_LIMITS.fileBytes / 1024 / 1024} MiB, ${PROJECT_LIMITS.cues.toLocaleString("en-US")} cues, ` +
  `${PROJECT_LIMITS.cueTextChars.toLocaleString("en-US")} characters per cue text and times up to 99:59:59,999.`;

/** A sentence about a value past the limits, ending with the limits themselves. */
const limitsSentence = (what: string) => `${what} ${LIMITS_TEXT}`;

/** A refusal for a value past the limits. */
const pastLimits = (what: string) => new ProjectError(limitsSentence(what));

// A UTF-16 surrogate pair, or a surrogate alone. A lone one is not text: the bridge refuses it.
const SURROGATES = /[\ud800-\udbff][\udc00-\udfff]|[\ud800-\udfff]/g;

const ANY_SURROGATE = /[\ud800-\udfff]/;

/** `text` with every lone surrogate replaced by U+FFFD. */
export function wellFormed(text: string): string {
  // Most texts hold no surrogate at all, and a test costs less than a replace (tens of thousands of cues).
  if (!ANY_SURROGATE.test(text)) return text;
  return text.replace(SURROGATES, (found) => (found.length === 2 ? found : "\ufffd"));
}

/** Characters as the user counts them: a surrogate pair (an emoji) is one. */
export function characterCount(text: string): number {
  let count = text.length;
  for (let i = 0; i + 1 < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        count--;
        i++;
      }
    }
  }
  return count;
}

/**
 * Every text in a parsed JSON value, keys included, made well-formed in place. A path or an export
 * setting with a lone surrogate would open and then be refused by every command it is sent to.
 */
function wellFormedJson(value: unknown): unknown {
  if (typeof value === "string") return wellFormed(value);
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) value[i] = wellFormedJson(value[i]);
    return value;
  }
  if (!isObject(value)) return value;
  for (const key of Object.keys(value)) {
    const item = wellFormedJson(value[key]);
    const safeKey = wellFormed(key);
    if (safeKey === key && item === value[key]) continue;
    delete value[key];
    // Defined, not assigned: a key "__proto__" from the file stays a plain key.
    Object.defineProperty(value, safeKey, { value: item, enumerable: true, writable: true, configurable: true });
  }
  return value;
}

function parseJson(text: string): unknown {
  if (text.length > PROJECT_LIMITS.fileBytes) throw pastLimits("The file is too large.");
  // Editors on some systems write a byte-order mark first; JSON itself has none.
  const body = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch (error) {
    throw new ProjectError(`The file is not valid JSON: ${error instanceof Error ? error.message : String(error)}`);
  }
  return wellFormedJson(value);
}

/**
 * Whether a cue's times are past the latest a project holds. A cue that starts on the last
 * millisecond may end 1 ms after it: that is what lengthening it to 1 ms gives (see `storedTimes`).
 */
const timesPastLimit = (startMs: number, endMs: number) =>
  startMs > PROJECT_LIMITS.timeMs || endMs > Math.max(PROJECT_LIMITS.timeMs, startMs + 1);

/**
 * The times a cue is stored with: at least 1 ms long and within the limit. A cue that starts on
 * the last millisecond (an SRT line 99:59:59,999 --> 99:59:59,999 gives one) starts 1 ms earlier.
 */
function storedTimes(startMs: number, endMs: number): { startMs: number; endMs: number } {
  const limit = PROJECT_LIMITS.timeMs;
  // Times past the limit stay as they are, for the check to refuse.
  if (timesPastLimit(startMs, endMs)) return { startMs, endMs: Math.max(endMs, startMs + 1) };
  const start = Math.min(startMs, limit - 1);
  return { startMs: start, endMs: Math.min(Math.max(endMs, start + 1), limit) };
}

function textOr(source: JsonObject, key: string, fallback: string): string {
  const value = source[key];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "string") throw new ProjectError(`${key} must be a text.`);
  return value;
}

function numberOr(source: JsonObject, key: string, fallback: number): number {
  const value = source[key];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) throw new ProjectError(`${key} must be a finite number of at least 0.`);
  return value;
}

const STYLE_KEYS = Object.keys(defaultPrimaryStyle) as (keyof SubtitleStyle)[];
const STYLE_COLOR_KEYS = new Set<string>(["color", "outlineColor", "backColor"]);

/**
 * The default style overlaid with the stored one's known keys, each of the default's type. Colours are
 * read as the preferences read them: #rrggbb, or #rgb spelled out.
 */
function readStyle(stored: unknown, defaults: Readonly<SubtitleStyle>, where: string): SubtitleStyle {
  const style = { ...defaults };
  if (stored === undefined || stored === null) return style;
  if (!isObject(stored)) throw new ProjectError(`${where} must be an object.`);
  for (const key of STYLE_KEYS) {
    if (!(key in stored)) continue;
    const value = stored[key];
    const wanted = typeof defaults[key];
    const name = `${where}.${key}`;
    if (typeof value !== wanted) throw new ProjectError(`${name} must be a ${wanted === "string" ? "text" : wanted}.`);
    if (typeof value === "number" && !Number.isFinite(value)) throw new ProjectError(`${name} must be a finite number.`);
    let read = value;
    if (STYLE_COLOR_KEYS.has(key)) {
      read = speakerColorValue(value);
      if (read === null) throw new ProjectError(`${name} must be a colour written #rrggbb or #rgb.`);
    }
    (style as Record<string, unknown>)[key] = read;
  }
  return style;
}

// Times may be stored as numbers or as numeric texts; anything else reads as not a number.
function timeOf(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "") return Number(value);
  return Number.NaN;
}

/** Cue `index`'s stored text `key` as read; one past the limit is refused. */
function cueText(entry: JsonObject, index: number, key: "id" | "text" | "textSecondary"): string | undefined {
  const value = entry[key];
  if (value === undefined || value === null) return undefined;
  // The place is named only in a refusal: a project of tens of thousands of cues reads without a text per field.
  if (typeof value !== "string") throw new ProjectError(`cues[${index}].${key} must be a text.`);
  const characters = charactersPastLimit(value);
  if (characters !== null) throw pastLimits(`cues[${index}].${key} is ${characters.toLocaleString("en-US")} characters long.`);
  return value;
}

/** How many characters `text` has when that is past the limit of a cue text, else null. */
function charactersPastLimit(text: string): number | null {
  // Counting UTF-16 units would pass the limit at half the characters for emoji; most texts are far below it either way.
  if (text.length <= PROJECT_LIMITS.cueTextChars) return null;
  const characters = characterCount(text);
  return characters > PROJECT_LIMITS.cueTextChars ? characters : null;
}

/**
 * The stored cue list as cues, in its order. Entries that are not objects or whose times do not read
 * as finite numbers are skipped; an end before its start becomes start + 1. A negative time or one past
 * the limit, a text field of another type or past the limit, an id that two cues share and a list
 * longer than the limit are refused.
 */
export function normalizeProjectCues(value: unknown, newId: NewId = randomCueId): ProjectCue[] {
  if (!Array.isArray(value)) return [];
  if (value.length > PROJECT_LIMITS.cues) throw pastLimits(`The project has ${value.length.toLocaleString("en-US")} cues.`);
  const cues: ProjectCue[] = [];
  const ids = new Set<string>();
  for (let index = 0; index < value.length; index++) {
    const entry: unknown = value[index];
    if (!isObject(entry)) continue;
    const startMs = timeOf(entry.startMs);
    const endMs = timeOf(entry.endMs);
    if (!Number.isFinite(startMs) || !Number.isFinite(endMs)) continue;
    if (startMs < 0 || endMs < 0) throw new ProjectError(`cues[${index}] has a time below 0.`);
    if (timesPastLimit(startMs, endMs)) throw pastLimits(`cues[${index}] has a time past 99:59:59,999.`);
    const times = storedTimes(startMs, endMs);
    const storedId = cueText(entry, index, "id");
    const text = cueText(entry, index, "text");
    const textSecondary = cueText(entry, index, "textSecondary");
    const id = storedId ? storedId : newId();
    if (ids.has(id)) throw new ProjectError(`cues[${index}] repeats the cue id ${id}.`);
    ids.add(id);
    const cue: ProjectCue = { id, ...times, text: text ?? "" };
    if (textSecondary) cue.textSecondary = textSecondary;
    cues.push(cue);
  }
  return cues;
}

function projectFrom(source: unknown, newId: NewId): ProjectFile {
  if (!isObject(source)) throw new ProjectError("A project must be a JSON object.");
  const videoPath = source.videoPath;
  if (videoPath !== undefined && videoPath !== null && typeof videoPath !== "string") throw new ProjectError("videoPath must be a text or null.");
  const defaults = defaultProject();
  let exportSettings: ExportSettings;
  try {
    exportSettings = readExportSettings(source.export);
  } catch (error) {
    throw new ProjectError((error as Error).message);
  }
  return {
    version: numberOr(source, "version", 1),
    videoPath: typeof videoPath === "string" ? videoPath : null,
    cues: normalizeProjectCues(source.cues, newId),
    style: readStyle(source.style, defaultPrimaryStyle, "style"),
    styleSecondary: readStyle(source.styleSecondary, defaultSecondaryStyle, "styleSecondary"),
    primaryLang: textOr(source, "primaryLang", defaults.primaryLang),
    secondaryLang: textOr(source, "secondaryLang", defaults.secondaryLang),
    modelRelativePath: textOr(source, "modelRelativePath", defaults.modelRelativePath),
    export: exportSettings,
    rightWidth: numberOr(source, "rightWidth", defaults.rightWidth),
  };
}

/** A project file's text as a project, every missing key from the defaults; throws `ProjectError`. */
export function parseProject(text: string, newId: NewId = randomCueId): ProjectFile {
  return projectFrom(parseJson(text), newId);
}

function storedCues(cues: readonly ProjectCue[]): ProjectCue[] {
  return sortCues(cues as Cue[]).map((cue) => {
    const stored: ProjectCue = { id: cue.id, ...storedTimes(cue.startMs, cue.endMs), text: cue.text };
    if (cue.textSecondary) stored.textSecondary = cue.textSecondary;
    return stored;
  });
}

const orderedStyle = (style: Readonly<SubtitleStyle>, defaults: Readonly<SubtitleStyle>): SubtitleStyle =>
  Object.fromEntries(STYLE_KEYS.map((key) => [key, style[key] ?? defaults[key]])) as unknown as SubtitleStyle;

/** The project as a record in the stored key order (what `serializeProject` writes). */
function storedProject(project: ProjectFile): ProjectFile {
  const exportSettings = { ...defaultExportSettings(), ...project.export };
  return {
    version: 1,
    videoPath: project.videoPath ?? null,
    cues: storedCues(project.cues),
    style: orderedStyle(project.style, defaultPrimaryStyle),
    styleSecondary: orderedStyle(project.styleSecondary, defaultSecondaryStyle),
    primaryLang: project.primaryLang,
    secondaryLang: project.secondaryLang,
    modelRelativePath: project.modelRelativePath,
    export: Object.fromEntries(Object.keys(defaultExportSettings()).map((key) => [key, exportSettings[key as keyof ExportSettings]])) as unknown as ExportSettings,
    rightWidth: project.rightWidth,
  };
}

const writeJson = (value: unknown) => JSON.stringify(value, null, 2);

/**
 * The project file's text: two-space indent, keys in their fixed order, no final line break. What
 * the open would refuse is refused here, with the open's own reason, so no file is written that
 * cannot be opened again.
 */
export function serializeProject(project: ProjectFile): string {
  const text = writeJson(storedProject(project));
  const bytes = new TextEncoder().encode(text).length;
  if (bytes > PROJECT_LIMITS.fileBytes) throw pastLimits(`The project would be ${Math.ceil(bytes / 1024 / 1024)} MiB.`);
  parseProject(text);
  return text;
}

/**
 * Why cues cannot go into the project (a sentence that names the limits), or null when they fit.
 * Cues of `known`, the list they replace, fit already and are not counted again: an edit looks
 * only at the cues it made.
 */
export function cueLimitProblem(cues: readonly ProjectCue[], known: readonly ProjectCue[] = []): string | null {
  if (cues.length > PROJECT_LIMITS.cues && cues.length > known.length) {
    return limitsSentence(`There would be ${cues.length.toLocaleString("en-US")} cues.`);
  }
  const checked = new Set(known);
  for (const cue of cues) {
    if (checked.has(cue)) continue;
    const problem = cueTextProblem(cue.text) ?? cueTextProblem(cue.textSecondary);
    if (problem) return problem;
    if (timesPastLimit(cue.startMs, cue.endMs)) return limitsSentence("A cue would have a time past 99:59:59,999.");
  }
  return null;
}

/** Why a cue text cannot go into the project, or null. */
export function cueTextProblem(text: string | undefined): string | null {
  const characters = text === undefined ? null : charactersPastLimit(text);
  if (characters === null) return null;
  return limitsSentence(`A cue text would be ${characters.toLocaleString("en-US")} characters long.`);
}

export function makeRecoveryDraft(project: ProjectFile, sourceProjectPath: string | null, now: Date = new Date()): RecoveryDraft {
  return { version: 1, savedAt: now.toISOString(), sourceProjectPath, project };
}

export function serializeRecoveryDraft(draft: RecoveryDraft): string {
  return writeJson({
    version: draft.version,
    savedAt: draft.savedAt,
    sourceProjectPath: draft.sourceProjectPath,
    project: storedProject(draft.project),
  });
}

export function draftHasContent(draft: RecoveryDraft): boolean {
  return draft.project.videoPath !== null || draft.project.cues.length > 0;
}

/** A draft holds its project under `project`; a project file holds its cues at the top. */
const holdsDraft = (source: JsonObject) => source.project !== undefined && source.project !== null;

/**
 * The draft in a recovery file's text, or null when it holds no work worth offering (no video, no cues).
 * A plain project file counts as a draft without a source. Throws `ProjectError`, saying why, when the
 * text cannot be read as a draft.
 */
export function readRecoveryDraft(text: string, now: Date = new Date(), newId: NewId = randomCueId): RecoveryDraft | null {
  const source = parseJson(text);
  if (!isObject(source)) throw new ProjectError("A recovery draft must be a JSON object.");
  let draft: RecoveryDraft;
  if (!holdsDraft(source)) {
    if (!("cues" in source)) throw new ProjectError("The file holds neither a project nor cues.");
    draft = { version: 1, savedAt: now.toISOString(), sourceProjectPath: null, project: projectFrom(source, newId) };
  } else {
    draft = draftFrom(source, now, newId);
  }
  return draftHasContent(draft) ? draft : null;
}

function draftFrom(source: JsonObject, now: Date, newId: NewId): RecoveryDraft {
  const stored = typeof source.project === "string" ? parseJson(source.project) : source.project;
  return {
    version: typeof source.version === "number" ? source.version : 1,
    savedAt: typeof source.savedAt === "string" ? source.savedAt : now.toISOString(),
    sourceProjectPath: typeof source.sourceProjectPath === "string" ? source.sourceProjectPath : null,
    project: projectFrom(stored, newId),
  };
}

/** Like `readRecoveryDraft`, with null for a text that cannot be read. */
export function parseRecoveryDraft(text: string, now: Date = new Date(), newId: NewId = randomCueId): RecoveryDraft | null {
  try {
    return readRecoveryDraft(text, now, newId);
  } catch {
    return null;
  }
}

/**
 * A file opened as a project: a project file, or a recovery draft (it holds a `project`), which is read
 * as the draft it is rather than as a project without cues. Throws `ProjectError`.
 */
export function parseOpenedFile(text: string, now: Date = new Date(), newId: NewId = randomCueId): { project: ProjectFile } | { draft: RecoveryDraft } {
  const source = parseJson(text);
  if (isObject(source) && holdsDraft(source)) return { draft: draftFrom(source, now, newId) };
  return { project: projectFrom(source, newId) };
}
