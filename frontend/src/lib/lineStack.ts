// Where subtitle lines sit when more than one shows at a time. The preview and the burn-in work out
// every line's height by the same rule (font size, outline, line count), so the lines of overlapping
// cues and the second-language line never cover each other and stand at the same margins in both.
//
// All values are in units of the 1080-line picture. A line is drawn LINE_HEIGHT font sizes high per
// text line plus its padding in the preview; libass draws a line one font size high (the font's own
// height scaled to the size), so a height by this rule holds the burned line too, with a little room.
import { defaultPrimaryStyle, type SubtitleStyle } from "./subtitleStyle";

export const PLAY_RES_X = 1920;
export const PLAY_RES_Y = 1080;

/** Below this scale a tiny picture would make drags jump by whole screens of margin. */
export const MIN_SCALE = 0.05;
/** Line height as a share of the font size. */
export const LINE_HEIGHT = 1.25;
/** Padding of a line's box, vertical and horizontal. */
export const PAD_Y = 4;
export const PAD_X = 8;
/** The smallest font size the preview draws, in screen pixels. */
export const MIN_FONT_PX = 8;

// A glyph's advance as a share of the font size, taken on the wide side of common subtitle fonts so
// that a line that wraps is counted as wrapping: overstating leaves a gap, understating would overlap.
const NARROW_EM = 0.6;
const WIDE_EM = 1;
const BOLD_FACTOR = 1.1;
// East Asian wide and full-width characters, which take a whole font size each.
const WIDE = /[\u1100-\u115f\u2e80-\u303e\u3041-\u33ff\u3400-\u4dbf\u4e00-\u9fff\ua000-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6\u{20000}-\u{3fffd}]/u;

function styleNumber(style: SubtitleStyle, key: "fontSizePx" | "outline" | "marginV"): number {
  const value = style[key];
  return typeof value === "number" && Number.isFinite(value) ? value : defaultPrimaryStyle[key];
}

/** The width a line of text may take: its share of the picture less the box's padding and outline. */
function textRoom(style: SubtitleStyle): number {
  const share = Math.min(100, Math.max(40, Number.isFinite(style.maxWidthPercent) ? style.maxWidthPercent : 90));
  return Math.max(1, (share / 100) * PLAY_RES_X - 2 * PAD_X - 2 * Math.max(0, styleNumber(style, "outline")));
}

/** How many lines a text takes: its own line breaks, and each of its lines wrapped where it is too wide. */
export function textLineCount(text: string, style: SubtitleStyle): number {
  const em = Math.max(1, styleNumber(style, "fontSizePx")) * (style.bold ? BOLD_FACTOR : 1);
  const room = textRoom(style);
  let lines = 0;
  for (const line of text.split(/\r\n|\r|\n/)) {
    let width = 0;
    for (const char of line) width += (WIDE.test(char) ? WIDE_EM : NARROW_EM) * em;
    lines += Math.max(1, Math.ceil(width / room));
  }
  return lines;
}

/**
 * The height a line of subtitle text takes, in 1080-line units, for a picture drawn at `scale` (the
 * preview's floors for font size and padding count on a small picture; the burn-in uses 1).
 */
export function lineHeight(style: SubtitleStyle, text: string, scale = 1): number {
  const s = Math.max(MIN_SCALE, scale);
  const fontPx = Math.max(MIN_FONT_PX, styleNumber(style, "fontSizePx") * s);
  const boxPx = textLineCount(text, style) * LINE_HEIGHT * fontPx + 2 * Math.max(1, PAD_Y * s);
  return Math.ceil(boxPx / s + 2 * Math.max(0, styleNumber(style, "outline")));
}

export interface StackedMargins {
  /** The margin of each primary line, in the order given. */
  primary: number[];
  /** The second-language line's margin, when there is one. */
  secondary: number | null;
}

const topAligned = (style: SubtitleStyle) => style.alignment === 8;

/**
 * The margins the lines are drawn at. The primary lines of overlapping cues stand one beyond the
 * other from the style's margin, each by the height of the one before. A second-language line on the
 * same edge is kept clear of them: of the two styles, the one whose margin is nearer the edge keeps
 * its place (the second language on a tie, as it sits under the first by default) and the other moves
 * past it.
 */
export function stackLines(style: SubtitleStyle, primaryHeights: readonly number[], secondary: { style: SubtitleStyle; height: number } | null): StackedMargins {
  let base = styleNumber(style, "marginV");
  let secondaryMargin = secondary ? styleNumber(secondary.style, "marginV") : null;
  if (secondary && secondaryMargin !== null && topAligned(style) === topAligned(secondary.style)) {
    if (secondaryMargin <= base) base = Math.max(base, secondaryMargin + secondary.height);
    else secondaryMargin = Math.max(secondaryMargin, base + primaryHeights.reduce((sum, h) => sum + h, 0));
  }
  const primary: number[] = [];
  let margin = base;
  for (const height of primaryHeights) {
    primary.push(margin);
    margin += height;
  }
  return { primary, secondary: secondaryMargin };
}
