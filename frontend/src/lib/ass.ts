// The burn-in texts: an ASS script (1920 x 1080, one style per speaker, a second layer for the second
// language) and FFmpeg's force_style text built from the primary style.
//
// Both carry user-chosen values into places with their own syntax. The script is a file that libass
// reads line by line and field by field; force_style travels inside an FFmpeg filter graph, quoted by
// the back end. Style values therefore pass through narrow writers here: colours only as #rrggbb,
// numbers only as finite numbers, font names without the characters that would end a field, a line or
// a quoted filter argument.
import type { Cue } from "./cues";
import { speakerDisplayText, speakerTextColor } from "./cueSpeakers";
import { wholeMs } from "./cueTime";
import { lineHeight, PLAY_RES_X, PLAY_RES_Y, stackLines } from "./lineStack";
import { DEFAULT_SPEAKER_COLORS, DEFAULT_SPEAKER_NAMES, type SpeakerColors, type SpeakerNames } from "./speakers";
import { defaultPrimaryStyle, type SubtitleStyle } from "./subtitleStyle";

export { PLAY_RES_X, PLAY_RES_Y };

export type AssMode = "primary" | "secondary" | "both";

/** The factor the preview applies to a style's pixel values for a picture of that height. */
export function previewScale(contentHeight: number): number {
  return contentHeight <= 0 ? 1 : contentHeight / PLAY_RES_Y;
}

/** #rrggbb as ASS BBGGRR in upper case; anything else is white. */
export function assColor(color: string | null | undefined): string {
  const match = typeof color === "string" ? /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color) : null;
  if (!match) return "FFFFFF";
  return (match[3] + match[2] + match[1]).toUpperCase();
}

/** Alpha (00 opaque .. FF transparent) from an opacity in percent, then the colour. */
export function assAlphaColor(color: string | null | undefined, opacity: number): string {
  const clamped = Math.min(100, Math.max(0, finiteOr(opacity, 80)));
  const alpha = Math.round((1 - clamped / 100) * 255);
  return alpha.toString(16).toUpperCase().padStart(2, "0") + assColor(color);
}

/** MarginL and MarginR that keep lines within `maxWidthPercent` (40..100) of the width. */
export function assSideMargin(style: Pick<SubtitleStyle, "maxWidthPercent">): number {
  const width = Math.min(100, Math.max(40, finiteOr(style.maxWidthPercent, 90)));
  return Math.round(((1 - width / 100) * PLAY_RES_X) / 2);
}

/** H:MM:SS.cc, hours unpadded, centiseconds floored. */
export function formatAssTime(ms: number): string {
  const total = wholeMs(ms);
  const hours = Math.floor(total / 3_600_000);
  const minutes = Math.floor((total % 3_600_000) / 60_000);
  const seconds = Math.floor((total % 60_000) / 1000);
  const centis = Math.floor((total % 1000) / 10);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${hours}:${two(minutes)}:${two(seconds)}.${two(centis)}`;
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/** A style's numbers as written: a value that is not a finite number (a hand-edited file) takes the default's. */
function styleNumber(style: SubtitleStyle, key: "fontSizePx" | "outline" | "borderStyle" | "alignment" | "marginV"): number {
  return finiteOr(style[key], defaultPrimaryStyle[key]);
}

/**
 * The font name inside the script: a comma would start the next field of the style line and a line
 * break a new line of the script, so they become blanks; everything else is the family's own name.
 */
export function assFontName(name: unknown): string {
  if (typeof name !== "string") return defaultPrimaryStyle.fontName;
  return name.replace(/[,\u0000-\u001f\u007f]+/g, " ").replace(/ {2,}/g, " ").trim();
}

// In force_style the name sits in a filter argument that the back end quotes with apostrophes, where
// ":" and "\" separate and escape option values, "," separates force_style fields and the last "="
// of a field splits name from value; ";" and brackets are graph syntax should the quoting ever be lost.
const FILTER_SYNTAX = /['"=,:;[\]\\\u0000-\u001f\u007f]/;

/** Whether the font name can travel through the filter graph unchanged. */
export function fontNameFitsFilter(name: unknown): name is string {
  return typeof name === "string" && name.trim() !== "" && !FILTER_SYNTAX.test(name);
}

/** One "Style:" line of the script. */
export function assStyleLine(name: string, style: SubtitleStyle): string {
  const margin = assSideMargin(style);
  const fields = [
    name,
    assFontName(style.fontName),
    styleNumber(style, "fontSizePx"),
    `&H00${assColor(style.color)}&`,
    "&H00FFFFFF&",
    `&H00${assColor(style.outlineColor)}&`,
    `&H${assAlphaColor(style.backColor, finiteOr(style.boxOpacity, 80))}&`,
    style.bold === true ? -1 : 0,
    style.italic === true ? -1 : 0,
    0,
    0,
    100,
    100,
    0,
    0,
    styleNumber(style, "borderStyle"),
    styleNumber(style, "outline"),
    style.shadow === true ? 2 : 0,
    styleNumber(style, "alignment"),
    margin,
    margin,
    styleNumber(style, "marginV"),
    1,
  ];
  return `Style: ${fields.join(",")}`;
}

/**
 * The force_style text of the primary style. A font name that cannot pass the filter graph intact
 * ("Jim's Hand") is left out rather than mangled: the script's own style lines, written from the same
 * primary style, already name the family, and force_style only overrides what it names.
 */
export function buildForceStyle(style: SubtitleStyle): string {
  const margin = assSideMargin(style);
  const fontName = style.fontName;
  const pairs = [
    ...(fontNameFitsFilter(fontName) ? [`FontName=${fontName.trim()}`] : []),
    `FontSize=${styleNumber(style, "fontSizePx")}`,
    `PrimaryColour=&H00${assColor(style.color)}&`,
    `OutlineColour=&H00${assColor(style.outlineColor)}&`,
    `BackColour=&H${assAlphaColor(style.backColor, finiteOr(style.boxOpacity, 80))}&`,
    `BorderStyle=${styleNumber(style, "borderStyle")}`,
    `Outline=${styleNumber(style, "outline")}`,
    `Shadow=${style.shadow === true ? 2 : 0}`,
    `Alignment=${styleNumber(style, "alignment")}`,
    `MarginV=${styleNumber(style, "marginV")}`,
    `MarginL=${margin}`,
    `MarginR=${margin}`,
    `Bold=${style.bold === true ? -1 : 0}`,
    `Italic=${style.italic === true ? -1 : 0}`,
  ];
  return pairs.join(",");
}

/** Invisible and unbreakable: after a typed backslash it keeps libass from reading an escape. */
const WORD_JOINER = "\u2060";

/**
 * Cue text as event text, shown as the user typed it. A backslash the user typed before N, n or h
 * gets a word joiner after it, since libass would read "\N", "\n" and "\h" as a line break or a hard
 * space ("C:\new" would lose its "n"); braces are escaped so that text in braces is shown instead of
 * being read as an override block. Only then do the text's own line breaks become "\N". A "\r" would
 * end the event line for libass, so it counts as a line break too.
 */
export function assEventText(text: string): string {
  return text
    .replace(/\\(?=[Nnh])/g, `\\${WORD_JOINER}`)
    .replace(/[{}]/g, (brace) => `\\${brace}`)
    .replace(/\r\n|\r|\n/g, "\\N");
}

const STYLE_FORMAT =
  "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding";
const EVENT_FORMAT = "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text";

/** An event's MarginV: 0 (the style's own) unless stacking moved the line. */
function eventMargin(margin: number | null, style: SubtitleStyle): number {
  return margin === null || margin === styleNumber(style, "marginV") ? 0 : margin;
}

function speakerStyleName(cue: Cue): string {
  return cue.speakerId === 1 ? "SpeakerB" : cue.speakerId === 2 ? "SpeakerC" : "Default";
}

/**
 * The whole script. Speaker 0 keeps the primary style's own colour; speakers 1 and 2 get styles of
 * their own in the speaker colours. Mode "both" puts the second language on layer 1 in its own style.
 */
export function buildAssScript(
  cues: readonly Cue[],
  style: SubtitleStyle,
  mode: AssMode = "primary",
  secondaryStyle: SubtitleStyle = style,
  speakerColors: SpeakerColors = DEFAULT_SPEAKER_COLORS,
  speakerNames: SpeakerNames = DEFAULT_SPEAKER_NAMES,
): string {
  const lines = [
    "[Script Info]",
    "ScriptType: v4.00+",
    `PlayResX: ${PLAY_RES_X}`,
    `PlayResY: ${PLAY_RES_Y}`,
    "WrapStyle: 0",
    "",
    "[V4+ Styles]",
    STYLE_FORMAT,
    assStyleLine("Default", style),
    assStyleLine("SpeakerB", { ...style, color: speakerTextColor(1, style.color, speakerColors) }),
    assStyleLine("SpeakerC", { ...style, color: speakerTextColor(2, style.color, speakerColors) }),
    assStyleLine("Secondary", secondaryStyle),
    "",
    "[Events]",
    EVENT_FORMAT,
  ];
  const events: string[] = [];
  for (const cue of cues) {
    const times = `${formatAssTime(cue.startMs)},${formatAssTime(cue.endMs)}`;
    const shown = speakerDisplayText(cue, speakerNames);
    const primary = assEventText(shown);
    const secondary = assEventText(cue.textSecondary ?? "");
    if (mode === "secondary" && secondary !== "") {
      events.push(`Dialogue: 0,${times},Secondary,,0,0,0,,${secondary}`);
    } else if (mode === "both" && secondary !== "") {
      // libass keeps lines apart only within a layer: the two languages get margins that stack them.
      const margins = stackLines(style, [lineHeight(style, shown)], { style: secondaryStyle, height: lineHeight(secondaryStyle, cue.textSecondary ?? "") });
      events.push(`Dialogue: 0,${times},${speakerStyleName(cue)},,0,0,${eventMargin(margins.primary[0], style)},,${primary}`);
      events.push(`Dialogue: 1,${times},Secondary,,0,0,${eventMargin(margins.secondary, secondaryStyle)},,${secondary}`);
    } else {
      events.push(`Dialogue: 0,${times},${speakerStyleName(cue)},,0,0,0,,${primary}`);
    }
  }
  // Without events the script still ends with an empty line after the events header.
  return `${lines.join("\n")}\n${events.join("\n")}\n`;
}

/**
 * What a burn-in export sends: the whole script in both languages, and force_style only while no cue
 * has second-language text (force_style would restyle the second line as the first).
 */
export function burnInTexts(
  cues: readonly Cue[],
  style: SubtitleStyle,
  secondaryStyle: SubtitleStyle,
  speakerColors: SpeakerColors = DEFAULT_SPEAKER_COLORS,
  speakerNames: SpeakerNames = DEFAULT_SPEAKER_NAMES,
): { assContent: string; forceStyle: string } {
  const twoLanguages = cues.some((cue) => (cue.textSecondary ?? "").trim() !== "");
  return {
    assContent: buildAssScript(cues, style, "both", secondaryStyle, speakerColors, speakerNames),
    forceStyle: twoLanguages ? "" : buildForceStyle(style),
  };
}
