// The video preview without the page: where the picture sits in its box, which subtitle lines show at a
// time and how each is drawn so that it looks as the burn-in will (every size given for a 1080-line
// picture and scaled to the picture on screen), and what a drag of a line or of its corner does to the
// style.
import { speakerDisplayText, speakerTextColor } from "./cueSpeakers";
import { cuesAt, type Cue } from "./cues";
import { LINE_HEIGHT, lineHeight, MIN_FONT_PX, MIN_SCALE, PAD_X, PAD_Y, PLAY_RES_X, PLAY_RES_Y, stackLines } from "./lineStack";
import type { SpeakerColors, SpeakerNames } from "./speakers";
import type { SubtitleStyle } from "./subtitleStyle";

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const DRAG_THRESHOLD_PX = 3;
export const MARGIN_RANGE = { min: 0, max: PLAY_RES_Y } as const;
export const FONT_SIZE_RANGE = { min: 8, max: 400 } as const;

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/**
 * The picture inside a box of `boxW` × `boxH`, fitted and centred; null while the box has no size yet.
 * The frame size is the media's own, else the probed one, else the play resolution.
 */
export function pictureRect(boxW: number, boxH: number, frameW?: number | null, frameH?: number | null): Rect | null {
  if (!(boxW > 0) || !(boxH > 0)) return null;
  const known = (frameW ?? 0) > 0 && (frameH ?? 0) > 0;
  const w = known ? (frameW as number) : PLAY_RES_X;
  const h = known ? (frameH as number) : PLAY_RES_Y;
  const f = Math.min(boxW / Math.max(1, w), boxH / Math.max(1, h));
  const width = w * f;
  const height = h * f;
  return { left: (boxW - width) / 2, top: (boxH - height) / 2, width, height };
}

export type LineId = "primary" | "secondary";

export interface OverlayLine {
  key: string;
  line: LineId;
  cueId: string;
  /** What the picture shows (the speaker's name may lead it). */
  shownText: string;
  /** What in-place editing edits. */
  rawText: string;
  /** The style as drawn: stacked margin and speaker colour applied. */
  style: SubtitleStyle;
  /**
   * How far the line stands beyond the first cue's line, which a drag takes off again. Making room for
   * the other language is not in it: a drag sets the margin the line is seen at.
   */
  stackOffset: number;
}

export interface OverlayInput {
  cues: readonly Cue[];
  timeMs: number;
  style: SubtitleStyle;
  styleSecondary: SubtitleStyle;
  scale: number;
  speakerColors: SpeakerColors;
  speakerNames: SpeakerNames;
}

/**
 * The lines at a time: one primary line per active cue, each beyond the one before by that line's
 * height, in its speaker's colour; and the first cue's second-language text, when it has any, kept
 * clear of them as the burn-in keeps it.
 */
export function overlayLines(input: OverlayInput): OverlayLine[] {
  const { style, styleSecondary, scale } = input;
  const active = cuesAt(input.cues, input.timeMs);
  const shown = active.map((cue) => speakerDisplayText(cue, input.speakerNames));
  const secondText = active[0]?.textSecondary || null;
  const margins = stackLines(
    style,
    shown.map((text) => lineHeight(style, text, scale)),
    secondText === null ? null : { style: styleSecondary, height: lineHeight(styleSecondary, secondText, scale) },
  );
  const lines: OverlayLine[] = active.map((cue, i) => ({
    key: `primary-${cue.id}`,
    line: "primary",
    cueId: cue.id,
    shownText: shown[i],
    rawText: cue.text,
    style: { ...style, marginV: margins.primary[i], color: speakerTextColor(cue.speakerId, style.color, input.speakerColors) },
    stackOffset: margins.primary[i] - margins.primary[0],
  }));
  if (secondText !== null) {
    lines.push({
      key: `secondary-${active[0].id}`,
      line: "secondary",
      cueId: active[0].id,
      shownText: secondText,
      rawText: secondText,
      style: { ...styleSecondary, marginV: margins.secondary ?? styleSecondary.marginV },
      stackOffset: 0,
    });
  }
  return lines;
}

/** Where a line sits in the picture, in pixels: from the top for a top-aligned style, else from the bottom. */
export function linePlacement(style: SubtitleStyle, scale: number, picture: Rect): { top?: number; bottom?: number; maxWidth: number } {
  const offset = style.marginV * scale;
  const maxWidth = ((style.maxWidthPercent ?? 90) / 100) * picture.width;
  return style.alignment === 8 ? { top: offset, maxWidth } : { bottom: offset, maxWidth };
}

/** Red, green and blue of "#rrggbb"; every other form is black, as the burn-in's own reader would not take it either. */
export function colorChannels(color: unknown): [number, number, number] {
  const match = typeof color === "string" ? /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color) : null;
  if (!match) return [0, 0, 0];
  return [parseInt(match[1], 16), parseInt(match[2], 16), parseInt(match[3], 16)];
}

export function rgba(color: unknown, alpha: number): string {
  const [r, g, b] = colorChannels(color);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

const px = (value: number) => `${+value.toFixed(3)}px`;

/** The CSS of one line (React's property names): font, padding, and the box or the outline and shadows. */
export interface LineCss {
  fontSize: string;
  fontFamily: string;
  color: string;
  fontWeight: number;
  fontStyle: "italic" | "normal";
  lineHeight: number;
  padding: string;
  paintOrder: string;
  background?: string;
  WebkitTextStroke?: string;
  textShadow?: string;
}

export function lineCss(style: SubtitleStyle, scale: number): LineCss {
  const s = Math.max(MIN_SCALE, scale);
  const css: LineCss = {
    fontSize: px(Math.max(MIN_FONT_PX, style.fontSizePx * s)),
    fontFamily: cssFontFamily(style.fontName),
    color: style.color,
    fontWeight: style.bold ? 700 : 400,
    fontStyle: style.italic ? "italic" : "normal",
    lineHeight: LINE_HEIGHT,
    padding: `${px(Math.max(1, PAD_Y * s))} ${px(Math.max(2, PAD_X * s))}`,
    paintOrder: "stroke fill",
  };
  const c = Math.max(0, style.outline * s);
  if (style.borderStyle === 3) {
    css.background = rgba(style.backColor, (style.boxOpacity ?? 80) / 100);
    if (c > 0) css.WebkitTextStroke = `${px(c)} ${style.outlineColor}`;
    return css;
  }
  const shadows: string[] = [];
  if (c > 0) {
    const outline = rgba(style.outlineColor, 1);
    for (let k = 0; k < 8; k++) {
      const a = (k * Math.PI) / 4;
      shadows.push(`${px(c * Math.cos(a))} ${px(c * Math.sin(a))} 0 ${outline}`);
    }
  }
  if (style.shadow) {
    const g = Math.max(1, 2 * s);
    const b = Math.max(1, 4 * s);
    const opacity = (style.shadowOpacity ?? 90) / 100;
    shadows.push(`0 ${px(g)} ${px(b)} ${rgba(style.outlineColor, opacity)}`);
    shadows.push(`${px(g)} ${px(g)} ${px(b)} ${rgba(style.backColor, 0.85 * opacity)}`);
  }
  if (shadows.length > 0) css.textShadow = shadows.join(", ");
  return css;
}

/** A family name as one quoted CSS family, with a generic fallback while a web font loads. */
export function cssFontFamily(name: string): string {
  const family = name.trim().replace(/["\\]/g, "");
  return family === "" ? "sans-serif" : `"${family}", sans-serif`;
}

// Line drags -------------------------------------------------------------------------------------------

export interface LineDrag {
  line: LineId;
  kind: "move" | "resize";
  originY: number;
  /** The style's `marginV` for a move, `fontSizePx` for a resize. */
  originValue: number;
  contentTopClient: number;
  contentH: number;
  /** Move: pointer to the line's top edge (top-aligned) or bottom edge (else). */
  grabOffsetPx: number;
  /** The stacking the line was drawn with, so the style's own margin is what the drag sets. */
  stackOffset: number;
  moved: boolean;
}

export interface LineGrab {
  line: LineId;
  pointerY: number;
  style: SubtitleStyle;
  /** The line's top and bottom edges in window coordinates. */
  lineTop: number;
  lineBottom: number;
  picture: { top: number; height: number };
  stackOffset: number;
}

export function beginMove(grab: LineGrab): LineDrag {
  const topAligned = grab.style.alignment === 8;
  return {
    line: grab.line,
    kind: "move",
    originY: grab.pointerY,
    originValue: grab.style.marginV,
    contentTopClient: grab.picture.top,
    contentH: grab.picture.height,
    grabOffsetPx: topAligned ? grab.pointerY - grab.lineTop : grab.lineBottom - grab.pointerY,
    stackOffset: grab.stackOffset,
    moved: false,
  };
}

export function beginResize(line: LineId, pointerY: number, style: SubtitleStyle, picture: { top: number; height: number }): LineDrag {
  return {
    line,
    kind: "resize",
    originY: pointerY,
    originValue: style.fontSizePx,
    contentTopClient: picture.top,
    contentH: picture.height,
    grabOffsetPx: 0,
    stackOffset: 0,
    moved: false,
  };
}

/**
 * One pointer move of a drag: the style change it makes (reported also before the threshold) and the
 * drag with its moved flag. `alignment` is the line's alignment now, so a change of it mid-drag counts.
 */
export function dragTo(drag: LineDrag, pointerY: number, alignment: number): { drag: LineDrag; change: Partial<SubtitleStyle> } {
  const k = Math.max(MIN_SCALE, drag.contentH / PLAY_RES_Y);
  const moved = drag.moved || Math.abs(pointerY - drag.originY) > DRAG_THRESHOLD_PX;
  const next = moved === drag.moved ? drag : { ...drag, moved };
  if (drag.kind === "resize") {
    const size = clamp(Math.round(drag.originValue + (pointerY - drag.originY) / k), FONT_SIZE_RANGE.min, FONT_SIZE_RANGE.max);
    return { drag: next, change: { fontSizePx: size } };
  }
  const distance =
    alignment === 8
      ? pointerY - drag.contentTopClient - drag.grabOffsetPx
      : drag.contentTopClient + drag.contentH - pointerY - drag.grabOffsetPx;
  const margin = clamp(Math.round(distance / k - drag.stackOffset), MARGIN_RANGE.min, MARGIN_RANGE.max);
  return { drag: next, change: { marginV: margin } };
}

// Clicks on the picture --------------------------------------------------------------------------------

/**
 * Whether a click on the picture toggles playback: the first click after a drag that moved, or after a
 * press on the resize corner, is the end of that gesture and is swallowed.
 */
export class PictureClicks {
  private swallowNext = false;

  /** A resize began, or a move passed the threshold. */
  arm(): void {
    this.swallowNext = true;
  }

  /** True when this click should toggle play and pause. */
  click(): boolean {
    if (!this.swallowNext) return true;
    this.swallowNext = false;
    return false;
  }
}
