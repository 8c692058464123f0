// The languages the user can name for a transcription and the speed presets. Two rows share the code
// "zh" (the recogniser has one code for both), so drop-downs pick by row and hand on the row's code.
import type { SpeedPreset } from "./viewSettings";

export interface LanguageRow {
  code: string;
  label: string;
}

export const languageChoices: readonly LanguageRow[] = [
  { code: "ar", label: "Arabic" },
  { code: "bn", label: "Bengali" },
  { code: "zh", label: "Cantonese (Chinese)" },
  { code: "zh", label: "Chinese (Mandarin)" },
  { code: "nl", label: "Dutch" },
  { code: "en", label: "English" },
  { code: "fr", label: "French" },
  { code: "de", label: "German" },
  { code: "ha", label: "Hausa" },
  { code: "hi", label: "Hindi" },
  { code: "id", label: "Indonesian" },
  { code: "it", label: "Italian" },
  { code: "ja", label: "Japanese" },
  { code: "ko", label: "Korean" },
  { code: "mr", label: "Marathi" },
  { code: "pl", label: "Polish" },
  { code: "pt", label: "Portuguese" },
  { code: "ru", label: "Russian" },
  { code: "es", label: "Spanish" },
  { code: "sw", label: "Swahili" },
  { code: "ta", label: "Tamil" },
  { code: "te", label: "Telugu" },
  { code: "tr", label: "Turkish" },
  { code: "ur", label: "Urdu" },
  { code: "vi", label: "Vietnamese" },
  { code: "yo", label: "Yoruba" },
];

const byLabel = new Intl.Collator("en", { sensitivity: "base" });

export const languageOptions: readonly LanguageRow[] = [
  { code: "auto", label: "Auto detect" },
  ...[...languageChoices].sort((a, b) => byLabel.compare(a.label, b.label)),
];

/** The rows a primary or secondary drop-down offers (every language but "auto"). */
export const outputLanguageRows: readonly LanguageRow[] = languageOptions.filter((row) => row.code !== "auto");

/** The label of a code: its first row's, else the code itself. */
export function languageLabel(code: string): string {
  return languageOptions.find((row) => row.code === code)?.label ?? code;
}

/**
 * The row a drop-down shows for `code`: the row the user picked while it still holds that code, else
 * the first row with the code, else -1.
 */
export function rowForCode(rows: readonly LanguageRow[], code: string, pickedRow: number | null): number {
  if (pickedRow !== null && rows[pickedRow]?.code === code) return pickedRow;
  return rows.findIndex((row) => row.code === code);
}

const isAuto = (langs: readonly string[]) => langs.length === 0 || (langs.length === 1 && langs[0] === "auto");

/** The input list after picking "auto" or a code; null when the pick is refused (two codes already). */
export function pickInputLanguage(langs: readonly string[], code: string): string[] | null {
  if (code === "auto") return ["auto"];
  const rest = langs.filter((lang) => lang !== "auto" && lang !== code);
  if (rest.length >= 2) return null;
  return [...rest, code];
}

export function removeInputLanguage(langs: readonly string[], code: string): string[] {
  const rest = langs.filter((lang) => lang !== code);
  return rest.length === 0 ? ["auto"] : rest;
}

/** The input chips: none for the automatic choice (the card shows one fixed "Auto"). */
export function inputChips(langs: readonly string[]): LanguageRow[] {
  return isAuto(langs) ? [] : langs.map((code) => ({ code, label: languageLabel(code) }));
}

/** Whether the card warns that non-English speech into English needs a larger model. */
export function translateWarning(primaryLang: string, inputLangs: readonly string[]): boolean {
  return primaryLang === "en" && (isAuto(inputLangs) || inputLangs.some((code) => code !== "en"));
}

export interface SpeedPresetChoice {
  id: SpeedPreset;
  label: string;
  hint: string;
}

export const speedPresetChoices: readonly SpeedPresetChoice[] = [
  { id: "fast", label: "Fast", hint: "All CPU threads, small beam — best for drafts" },
  { id: "balanced", label: "Balanced", hint: "Near-max threads, medium beam · word timing (DTW when model supports)" },
  { id: "quality", label: "Quality", hint: "Full beam search — slower, slightly better cues" },
];
