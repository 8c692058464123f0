// The style card and font picker without the page: the ranges of the controls, how a typed number is
// read, the notes that follow the values, the font picker's filtered lists, and speaker renames.
import { DEFAULT_SPEAKER_NAMES, type SpeakerNames } from "./speakers";
import { isSystemOnly, webFontFamilies, type SubtitleStyle } from "./subtitleStyle";

export interface Range {
  min: number;
  max: number;
  step?: number;
}

export const RANGES = {
  sizeSlider: { min: 8, max: 200 },
  sizeField: { min: 8, max: 400 },
  outline: { min: 0, max: 12 },
  opacity: { min: 0, max: 100 },
  maxWidth: { min: 40, max: 100 },
  margin: { min: 0, max: 1080 },
} as const satisfies Record<string, Range>;

export const clampTo = (value: number, range: Range) => Math.min(range.max, Math.max(range.min, value));

/**
 * A number typed into a field: rounded and clamped when it is a finite number; null (change nothing)
 * for anything else, the empty field included, which `Number("")` would otherwise read as 0.
 */
export function typedNumber(text: string, range: Range): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? clampTo(Math.round(value), range) : null;
}

/** The values the sliders show when the style holds none (an older project). */
export const shownBoxOpacity = (style: Partial<SubtitleStyle>) => style.boxOpacity ?? 80;
export const shownShadowOpacity = (style: Partial<SubtitleStyle>) => style.shadowOpacity ?? 90;
export const shownMaxWidth = (style: Partial<SubtitleStyle>) => style.maxWidthPercent ?? 90;

export function marginNote(alignment: number): string {
  return `Distance from the ${alignment === 8 ? "top" : "bottom"} edge. Drag on the preview for freer placement.`;
}

// Font picker --------------------------------------------------------------------------------------------

export interface FontChoices {
  system: string[];
  web: string[];
  /** The typed name, offered as the last entry when no listed family is exactly it. */
  useTyped: string | null;
}

/** The picker's lists for a search: the installed families, and the web families that are not installed. */
export function fontChoices(search: string, installed: readonly string[]): FontChoices {
  const typed = search.trim();
  const q = typed.toLowerCase();
  const matches = (family: string) => q === "" || family.toLowerCase().includes(q);
  const system = installed.filter(matches);
  const web = webFontFamilies.map((font) => font.family).filter((family) => matches(family) && !isSystemOnly(family, installed));
  const listed = [...system, ...web].some((family) => family.toLowerCase() === q);
  return { system, web, useTyped: q !== "" && !listed ? typed : null };
}

export const useTypedLabel = (name: string) => `Use \u201c${name}\u201d (load from Google)`;

/** The family that Enter in the search field chooses: the trimmed text, when there is any. */
export function enteredFamily(search: string): string | null {
  const typed = search.trim();
  return typed === "" ? null : typed;
}

// Speakers -----------------------------------------------------------------------------------------------

export type SpeakerKey = keyof SpeakerNames;
export const SPEAKER_KEYS: readonly SpeakerKey[] = ["a", "b", "c"];

/** A committed rename: the trimmed name, or the speaker's default label when nothing is left. */
export function renamedSpeaker(key: SpeakerKey, draft: string): Partial<SpeakerNames> {
  const name = draft.trim();
  return { [key]: name === "" ? DEFAULT_SPEAKER_NAMES[key] : name };
}
