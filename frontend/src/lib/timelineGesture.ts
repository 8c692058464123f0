// One drag on a cue block, without the page: what the press records, what each pointer move does to
// the cue list through the drag operations, what the release applies, and the status line and ghost
// the timeline shows meanwhile.
import { minCueMs, type Cue } from "./cues";
import {
  applySnapDrop,
  linkedGroupOf,
  moveCueFree,
  moveCueGroup,
  planSnapDrop,
  setCueEnd,
  setCueEndFree,
  setCueStart,
  setCueStartFree,
  type DropVerdict,
  type LinkedGroup,
} from "./timelineDrag";
import { DRAG_THRESHOLD_PX, type BlockPart, type DragZone } from "./timelineView";

export type GestureMode = "resize-start" | "resize-end" | "move";

export interface Gesture {
  id: string;
  mode: GestureMode;
  dragZone: DragZone;
  /** Pointer time at the press minus the cue's start, within 0 .. max(1, cue length). */
  grabOffsetMs: number;
  /** Pointer time at the press minus the dragged edge: an edge follows the pointer from where it was taken. */
  edgeOffsetMs: number;
  originX: number;
  initialStart: number;
  initialEnd: number;
  groupOrigin: LinkedGroup | null;
  moved: boolean;
  drop: DropVerdict | null;
  ghostStartMs: number;
  ghostEndMs: number;
}

export function startGesture(cues: readonly Cue[], id: string, part: BlockPart, zone: DragZone, pointerMs: number, x: number): Gesture | null {
  const cue = cues.find((c) => c.id === id);
  if (!cue) return null;
  const mode: GestureMode = part === "start" ? "resize-start" : part === "end" ? "resize-end" : "move";
  const length = cue.endMs - cue.startMs;
  return {
    id,
    mode,
    dragZone: zone,
    grabOffsetMs: Math.min(Math.max(1, length), Math.max(0, pointerMs - cue.startMs)),
    edgeOffsetMs: mode === "resize-start" ? pointerMs - cue.startMs : mode === "resize-end" ? pointerMs - cue.endMs : 0,
    originX: x,
    initialStart: cue.startMs,
    initialEnd: cue.endMs,
    groupOrigin: mode === "move" && zone === "linked" ? linkedGroupOf(cues, id) : null,
    moved: false,
    drop: null,
    ghostStartMs: cue.startMs,
    ghostEndMs: cue.endMs,
  };
}

export interface GestureStep {
  gesture: Gesture;
  /** The new cue list to report, or null when the list is left as it is. */
  cues: Cue[] | null;
}

/** One pointer move during a gesture: `list` is the latest list, `limitMs` the media duration. */
export function moveGesture(gesture: Gesture, list: readonly Cue[], pointerMs: number, x: number, limitMs: number): GestureStep {
  const moved = gesture.moved || Math.abs(x - gesture.originX) > DRAG_THRESHOLD_PX;
  const g = moved === gesture.moved ? gesture : { ...gesture, moved };
  const changed = (next: Cue[]): GestureStep => ({ gesture: g, cues: next === list ? null : next });

  if (g.mode !== "move") {
    // Edges follow the pointer at once, before the threshold too.
    const t = pointerMs - g.edgeOffsetMs;
    const start = g.mode === "resize-start";
    if (g.dragZone === "free") return changed(start ? setCueStartFree(list, g.id, t, limitMs) : setCueEndFree(list, g.id, t, limitMs));
    const linked = g.dragZone === "linked";
    return changed(start ? setCueStart(list, g.id, t, limitMs, linked) : setCueEnd(list, g.id, t, limitMs, linked));
  }
  if (!moved) return { gesture: g, cues: null };
  if (g.dragZone === "free") return changed(moveCueFree(list, g.id, pointerMs - g.grabOffsetMs, g.initialEnd - g.initialStart, limitMs));
  if (g.dragZone === "linked") return changed(moveCueGroup(list, g.id, g.groupOrigin ?? new Map(), pointerMs - g.grabOffsetMs - g.initialStart, limitMs));

  const drop = planSnapDrop(list, g.id, pointerMs, limitMs, g.grabOffsetMs);
  const length = Math.max(minCueMs, g.initialEnd - g.initialStart);
  let ghost: [number, number];
  if (drop.kind === "place") ghost = [drop.startMs, drop.endMs];
  else if (drop.kind === "cancel") ghost = [g.initialStart, g.initialEnd];
  else if (drop.kind === "swap") {
    const other = list.find((cue) => cue.id === drop.otherId);
    ghost = other ? [other.startMs, other.endMs] : [g.initialStart, g.initialEnd];
  } else {
    const start = Math.max(0, Math.min(pointerMs - g.grabOffsetMs, limitMs - length));
    ghost = [start, start + length];
  }
  return { gesture: { ...g, drop, ghostStartMs: ghost[0], ghostEndMs: ghost[1] }, cues: null };
}

/** The list a release reports: a snap move that has moved applies its drop when it is a swap or a place. */
export function releaseGesture(gesture: Gesture, list: readonly Cue[]): Cue[] | null {
  if (gesture.mode !== "move" || gesture.dragZone !== "snap" || !gesture.moved || !gesture.drop) return null;
  if (gesture.drop.kind !== "swap" && gesture.drop.kind !== "place") return null;
  const next = applySnapDrop(list, gesture.id, gesture.drop);
  return next === list ? null : next;
}

export type StatusTone = "good" | "neutral" | "warn" | "bad" | "info";

/** The tone of a snap verdict, shared by the status line and the ghost. */
export function verdictTone(drop: DropVerdict | null): StatusTone {
  if (!drop || drop.kind === "cancel") return "neutral";
  if (drop.kind === "swap" || drop.kind === "place") return "good";
  return drop.reason === "gap-too-small" || drop.reason === "no-space" ? "warn" : "bad";
}

function snapText(drop: DropVerdict | null): string {
  if (!drop || drop.kind === "cancel") return "Release to leave cue where it is";
  if (drop.kind === "swap") return "Drop to swap with neighbor";
  if (drop.kind === "place") return "Drop to place here";
  if (drop.reason === "gap-too-small") return "Gap too small for this cue";
  if (drop.reason === "occupied") return "Aim at the center of a neighbor to swap, or slide in a gap";
  return "Cannot drop here";
}

const EDGE_TEXTS: Record<DragZone, string> = {
  linked: "Linked cut — neighbor moves with this edge",
  snap: "Snap resize — no overlap (gap opens)",
  free: "Free resize — overlap allowed",
};

/** The line under the track while a gesture has moved; null before. */
export function gestureStatus(gesture: Gesture | null): { text: string; tone: StatusTone } | null {
  if (!gesture || !gesture.moved) return null;
  if (gesture.mode !== "move") return { text: EDGE_TEXTS[gesture.dragZone], tone: "info" };
  if (gesture.dragZone === "free") return { text: "Free move — overlap allowed", tone: "info" };
  if (gesture.dragZone === "linked") return { text: "Linked move — overlapping cues move together", tone: "info" };
  return { text: snapText(gesture.drop), tone: verdictTone(gesture.drop) };
}

/** Ids drawn with a light ring: the cue being linked-trimmed, or every member of a moving linked group. */
export function ringedIds(gesture: Gesture | null): ReadonlySet<string> {
  if (!gesture || gesture.dragZone !== "linked") return new Set();
  if (gesture.mode === "move") return new Set(gesture.moved ? gesture.groupOrigin?.keys() : []);
  return new Set([gesture.id]);
}

/** Recognises the second press of a double click, which must not start a move. */
export class DoubleClickWatch {
  private last: { at: number; x: number; y: number } | null = null;

  constructor(
    private readonly intervalMs = 500,
    private readonly slopPx = 4,
  ) {}

  /** Records a press; true when it is the second of a pair. */
  press(at: number, x: number, y: number): boolean {
    const last = this.last;
    const second = last !== null && at - last.at <= this.intervalMs && Math.abs(x - last.x) <= this.slopPx && Math.abs(y - last.y) <= this.slopPx;
    this.last = second ? null : { at, x, y };
    return second;
  }
}
