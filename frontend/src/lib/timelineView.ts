// The timeline's view maths without the page: time against position, zoom, wheel, following the
// playhead, the pan bar, where each cue block lies and which of its nine zones a point falls in.
import type { Cue } from "./cues";

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 1024;
export const DRAG_THRESHOLD_PX = 3;
export const FOLLOW_MARGIN = 0.12;
export const WHEEL_PAN_PER_DELTA = 1 / 200;
/** The smallest vertical wheel movement that counts without Ctrl. */
export const WHEEL_MIN_DELTA = 2;
export const LANE_HEIGHT = 0.32;
export const BLOCKS_TOP = 0.36;
export const BLOCKS_BOTTOM_GAP_PX = 6;
export const BLOCK_GAP_PCT = 0.12;
export const MIN_BLOCK_PCT = 0.35;
export const MIN_GHOST_PCT = 0.4;
export const HANDLE_PX = 8;
export const TEXT_INSET_PX = 10;
export const PAN_BAR_PX = 16;
const THUMB_MIN_FRACTION = 0.04;
const THUMB_MIN_PX = 40;

export type DragZone = "linked" | "snap" | "free";
export type BlockPart = "start" | "end" | "body";

/** What the timeline shows: a zoom and the time at its left edge. */
export interface View {
  zoom: number;
  startMs: number;
}

const finiteOr = (value: number, fallback: number) => (Number.isFinite(value) ? value : fallback);
const clampTo = (value: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, value));

export const viewLengthMs = (durationMs: number, zoom: number) => Math.max(1, finiteOr(durationMs, 0) / zoom);

export const latestViewStartMs = (durationMs: number, zoom: number) => Math.max(0, finiteOr(durationMs, 0) - viewLengthMs(durationMs, zoom));

export const clampViewStart = (t: number, durationMs: number, zoom: number) =>
  Math.min(latestViewStartMs(durationMs, zoom), Math.max(0, finiteOr(t, 0)));

/** Position of a time in per cent of the track width. */
export const percentAt = (t: number, view: View, durationMs: number) => ((t - view.startMs) / viewLengthMs(durationMs, view.zoom)) * 100;

/**
 * The time under a pointer at `x` (client pixels) over a track starting at `left` and `width` wide, in
 * whole milliseconds, as cue times are kept.
 */
export function timeAtX(x: number, left: number, width: number, view: View, durationMs: number): number {
  if (!(durationMs > 0)) return 0;
  const f = clampTo((x - left) / Math.max(1, width), 0, 1);
  return Math.min(Math.floor(durationMs), Math.round(view.startMs + finiteOr(f, 0) * viewLengthMs(durationMs, view.zoom)));
}

/** A new zoom, clamped, with the playhead centred where the ends of the video allow it. */
export function zoomTo(zoom: number, playheadMs: number, durationMs: number): View {
  const z = clampTo(finiteOr(zoom, ZOOM_MIN), ZOOM_MIN, ZOOM_MAX);
  return { zoom: z, startMs: clampViewStart(playheadMs - viewLengthMs(durationMs, z) / 2, durationMs, z) };
}

export interface WheelInput {
  deltaY: number;
  /** Ctrl or the platform's command key. */
  zoomKey: boolean;
}

/**
 * What a wheel event over the track does: `swallow` says whether its default (scrolling the page) is
 * prevented, `view` the new view (the same object when nothing changes).
 */
export function wheelView(view: View, wheel: WheelInput, playheadMs: number, durationMs: number): { swallow: boolean; view: View } {
  const deltaY = finiteOr(wheel.deltaY, 0);
  if (!wheel.zoomKey && Math.abs(deltaY) < WHEEL_MIN_DELTA) return { swallow: false, view };
  if (wheel.zoomKey) {
    // A sideways wheel with Ctrl held has no direction to zoom in.
    if (deltaY === 0) return { swallow: true, view };
    const factor = view.zoom >= 32 ? 1.35 : 1.25;
    const next = zoomTo(deltaY < 0 ? view.zoom * factor : view.zoom / factor, playheadMs, durationMs);
    return { swallow: true, view: next.zoom === view.zoom && next.startMs === view.startMs ? view : next };
  }
  if (view.zoom <= 1) return { swallow: true, view };
  const startMs = clampViewStart(view.startMs + deltaY * WHEEL_PAN_PER_DELTA * viewLengthMs(durationMs, view.zoom), durationMs, view.zoom);
  return { swallow: true, view: startMs === view.startMs ? view : { ...view, startMs } };
}

/**
 * The view start that keeps the playhead inside the band between the two follow margins, while zoomed;
 * the start is clamped to the video in any case.
 */
export function followPlayhead(view: View, playheadMs: number, durationMs: number): View {
  const length = viewLengthMs(durationMs, view.zoom);
  const margin = FOLLOW_MARGIN * length;
  let startMs = view.startMs;
  if (view.zoom > 1 && Number.isFinite(playheadMs)) {
    if (playheadMs < startMs + margin) startMs = playheadMs - margin;
    else if (playheadMs > startMs + length - margin) startMs = playheadMs - length + margin;
  }
  startMs = clampViewStart(startMs, durationMs, view.zoom);
  return startMs === view.startMs ? view : { ...view, startMs };
}

/** The view start for a press or drag on the pan bar at fraction `f` of its width: the thumb centres on the pointer. */
export function panStartAt(f: number, view: View, durationMs: number): number {
  if (!(durationMs > 0)) return 0;
  const half = viewLengthMs(durationMs, view.zoom) / durationMs / 2;
  return clampViewStart((clampTo(finiteOr(f, 0), 0, 1) - half) * durationMs, durationMs, view.zoom);
}

/** The pan bar's thumb in pixels, at least 4 % and 40 px wide and always inside the bar. */
export function panThumb(view: View, durationMs: number, barPx: number): { leftPx: number; widthPx: number } {
  if (!(durationMs > 0) || !(barPx > 0)) return { leftPx: 0, widthPx: 0 };
  const widthPx = Math.min(barPx, Math.max((viewLengthMs(durationMs, view.zoom) / durationMs) * barPx, THUMB_MIN_FRACTION * barPx, THUMB_MIN_PX));
  const leftPx = clampTo((view.startMs / durationMs) * barPx, 0, barPx - widthPx);
  return { leftPx, widthPx };
}

/** The zoom as the fit button shows it: whole from 100 up, one decimal below. */
export const zoomLabel = (zoom: number) => `${zoom >= 100 ? Math.round(zoom) : zoom.toFixed(1)}×`;

/** The playhead's position in per cent, clamped to the track, or null while it lies well outside the view. */
export function playheadPercent(playheadMs: number, view: View, durationMs: number): number | null {
  const at = percentAt(playheadMs, view, durationMs);
  if (!(at >= -2 && at <= 102)) return null;
  return clampTo(at, 0, 100);
}

const LAYERS = 20;

export interface BlockSpan {
  cue: Cue;
  /** Index in the sorted list. */
  index: number;
  leftPct: number;
  widthPct: number;
}

/**
 * The blocks of the cues in view (sorted list in, drawing order out): grey blocks stacked by their
 * sorted index modulo 20, the selected one on top. A cue ending exactly at the view start still shows.
 */
export function blocksInView(sorted: readonly Cue[], view: View, durationMs: number, activeCueId: string | null): BlockSpan[] {
  const length = viewLengthMs(durationMs, view.zoom);
  const viewEnd = view.startMs + length;
  const shown: BlockSpan[] = [];
  const perLayer = new Array<number>(LAYERS).fill(0);
  let active: BlockSpan | null = null;
  for (let index = 0; index < sorted.length; index++) {
    const cue = sorted[index];
    if (cue.endMs < view.startMs || cue.startMs > viewEnd) continue;
    const leftPct = ((cue.startMs - view.startMs) / length) * 100;
    const rightPct = ((cue.endMs - view.startMs) / length) * 100;
    const span = { cue, index, leftPct, widthPct: Math.max(MIN_BLOCK_PCT, rightPct - leftPct - BLOCK_GAP_PCT) };
    if (cue.id === activeCueId) active = span;
    else {
      shown.push(span);
      perLayer[index % LAYERS]++;
    }
  }
  // Layer by layer, each in time order: placed by counting, as thousands of blocks are drawn every frame.
  const next = new Array<number>(LAYERS);
  for (let layer = 0, at = 0; layer < LAYERS; layer++) {
    next[layer] = at;
    at += perLayer[layer];
  }
  const order = new Array<BlockSpan>(shown.length);
  for (const span of shown) order[next[span.index % LAYERS]++] = span;
  if (active) order.push(active);
  return order;
}

/** The ghost of a snap move, in per cent of the track, at least 0.4 wide. */
export function ghostSpan(startMs: number, endMs: number, view: View, durationMs: number): { leftPct: number; widthPct: number } {
  const leftPct = percentAt(startMs, view, durationMs);
  return { leftPct, widthPct: Math.max(MIN_GHOST_PCT, percentAt(endMs, view, durationMs) - leftPct) };
}

export interface TrackBox {
  width: number;
  height: number;
}

/** The pixel band of the cue blocks inside the track. */
export function blockBand(track: TrackBox): { top: number; height: number } {
  const top = BLOCKS_TOP * track.height;
  return { top, height: Math.max(0, track.height - BLOCKS_BOTTOM_GAP_PX - top) };
}

export function blockRect(span: BlockSpan, track: TrackBox): { x: number; y: number; width: number; height: number } {
  const band = blockBand(track);
  return { x: (span.leftPct / 100) * track.width, y: band.top, width: (span.widthPct / 100) * track.width, height: band.height };
}

export interface BlockHit {
  span: BlockSpan;
  part: BlockPart;
  zone: DragZone;
  /** In the body: whether the point is in its upper (primary) half. */
  upper: boolean;
}

const ZONES: readonly DragZone[] = ["linked", "snap", "free"];

/**
 * Which block, part and zone lie under a point of the track (pixels from its top-left), the topmost
 * block first. Each edge column is one handle wide (half the block when it is narrower), and every
 * column is cut into thirds: linked on top, snap in the middle, free at the bottom.
 */
export function hitBlock(blocks: readonly BlockSpan[], track: TrackBox, x: number, y: number): BlockHit | null {
  const band = blockBand(track);
  if (y < band.top || y >= band.top + band.height || band.height <= 0) return null;
  const dy = y - band.top;
  for (let i = blocks.length - 1; i >= 0; i--) {
    const rect = blockRect(blocks[i], track);
    if (x < rect.x || x >= rect.x + rect.width) continue;
    const handle = Math.min(HANDLE_PX, rect.width / 2);
    const dx = x - rect.x;
    const part: BlockPart = dx < handle ? "start" : dx >= rect.width - handle ? "end" : "body";
    const zone = ZONES[Math.min(2, Math.floor((dy / band.height) * 3))];
    return { span: blocks[i], part, zone, upper: dy < band.height / 2 };
  }
  return null;
}
