// The cue-list operations behind the timeline's drags. Three zones, three rules: "linked" moves a cue
// with the cues stacked on it and drags the cut it shares with a neighbour; "snap" never lets cues
// overlap and can swap two neighbours; "free" allows overlaps. Like every cue operation these return a
// new sorted list, or the same list object when nothing changes.
import { allFinite, cuesOverlap, minCueMs, sortCues, updateCue, withCueTimes, type Cue } from "./cues";

export interface CueTimes {
  startMs: number;
  endMs: number;
}

/** The times, taken when a linked move begins, of the dragged cue and every cue overlapping it. */
export type LinkedGroup = ReadonlyMap<string, CueTimes>;

export type DropVerdict =
  | { kind: "place"; startMs: number; endMs: number }
  | { kind: "swap"; otherId: string }
  | { kind: "cancel" }
  | { kind: "invalid"; reason: "missing" | "gap-too-small" | "occupied" | "no-space" };

/** Puts a cue at `start` with its length (at least `minCueMs`), within 0 and the media end; overlaps allowed. */
export function moveCueFree(cues: readonly Cue[], id: string, start: number, length: number, limitMs: number): Cue[] {
  if (!allFinite(start, length, limitMs)) return cues as Cue[];
  const len = Math.max(minCueMs, length);
  const startMs = Math.max(0, Math.min(start, limitMs - len));
  return withCueTimes(cues, id, startMs, startMs + len);
}

export function linkedGroupOf(cues: readonly Cue[], id: string): Map<string, CueTimes> {
  const group = new Map<string, CueTimes>();
  const cue = cues.find((c) => c.id === id);
  if (!cue) return group;
  for (const other of cues) {
    if (other === cue || cuesOverlap(cue, other)) group.set(other.id, { startMs: other.startMs, endMs: other.endMs });
  }
  return group;
}

/** Shifts the whole group by one amount from its starting times, kept within 0 and the media end. */
export function moveCueGroup(cues: readonly Cue[], id: string, group: LinkedGroup, delta: number, limitMs: number): Cue[] {
  if (group.size === 0 || !allFinite(delta, limitMs) || !cues.some((cue) => cue.id === id)) return cues as Cue[];
  let lo = Infinity;
  let hi = -Infinity;
  for (const times of group.values()) {
    lo = Math.min(lo, times.startMs);
    hi = Math.max(hi, times.endMs);
  }
  const shift = Math.max(-lo, Math.min(delta, limitMs - hi));
  if (shift === 0) return cues as Cue[];
  let changed = false;
  const moved = cues.map((cue) => {
    const times = group.get(cue.id);
    if (!times) return cue;
    const startMs = times.startMs + shift;
    const endMs = times.endMs + shift;
    if (cue.startMs === startMs && cue.endMs === endMs) return cue;
    changed = true;
    return { ...cue, startMs, endMs };
  });
  return changed ? sortCues(moved) : (cues as Cue[]);
}

function setEdgeFree(cues: readonly Cue[], id: string, edge: "start" | "end", t: number, limitMs: number): Cue[] {
  const cue = cues.find((c) => c.id === id);
  if (!cue || !allFinite(t, limitMs)) return cues as Cue[];
  const startMs = Math.max(0, Math.min(edge === "start" ? t : cue.startMs, limitMs - minCueMs));
  const endMs = Math.max(startMs + minCueMs, Math.min(edge === "end" ? t : cue.endMs, limitMs));
  return withCueTimes(cues, id, startMs, endMs);
}

/** Moves the start without looking at neighbours; within 200 ms of the end it pushes the end out. */
export function setCueStartFree(cues: readonly Cue[], id: string, t: number, limitMs: number): Cue[] {
  return setEdgeFree(cues, id, "start", t, limitMs);
}

/** Moves the end without looking at neighbours; it stops 200 ms after the start. */
export function setCueEndFree(cues: readonly Cue[], id: string, t: number, limitMs: number): Cue[] {
  return setEdgeFree(cues, id, "end", t, limitMs);
}

export function setCueStart(cues: readonly Cue[], id: string, t: number, limitMs: number, linked = true): Cue[] {
  return linked ? trimLinked(cues, id, "start", t, limitMs) : updateCue(cues, id, { startMs: t }, limitMs);
}

export function setCueEnd(cues: readonly Cue[], id: string, t: number, limitMs: number, linked = true): Cue[] {
  return linked ? trimLinked(cues, id, "end", t, limitMs) : updateCue(cues, id, { endMs: t }, limitMs);
}

/**
 * Drags the cut between a cue and its neighbour on that side: both cues meet at the cut, each keeping
 * `minCueMs`. A gap between them closes at the first linked drag.
 */
export function trimLinked(cues: readonly Cue[], id: string, edge: "start" | "end", t: number, limitMs: number): Cue[] {
  if (!allFinite(t, limitMs)) return cues as Cue[];
  const sorted = sortCues(cues);
  const index = sorted.findIndex((cue) => cue.id === id);
  if (index < 0) return cues as Cue[];
  const cue = sorted[index];
  const clamp = (value: number, lo: number, hi: number) => Math.min(Math.max(value, lo), hi);

  if (edge === "end") {
    const next = sorted[index + 1];
    if (!next) return withCueTimes(cues, id, cue.startMs, Math.max(cue.startMs + minCueMs, Math.min(t, limitMs)));
    const lo = cue.startMs + minCueMs;
    const hi = next.endMs - minCueMs;
    if (lo > hi) return cues as Cue[];
    const cut = clamp(t, lo, hi);
    return withCueTimes(withCueTimes(cues, id, cue.startMs, cut), next.id, cut, next.endMs);
  }
  const previous = sorted[index - 1];
  if (!previous) return withCueTimes(cues, id, Math.min(cue.endMs - minCueMs, Math.max(0, t)), cue.endMs);
  const lo = previous.startMs + minCueMs;
  const hi = cue.endMs - minCueMs;
  if (lo > hi) return cues as Cue[];
  const cut = clamp(t, lo, hi);
  return withCueTimes(withCueTimes(cues, previous.id, previous.startMs, cut), id, cut, cue.endMs);
}

/** Cue A takes B's times and B takes A's; lengths travel with the times. */
export function swapCueTimes(cues: readonly Cue[], idA: string, idB: string): Cue[] {
  const a = cues.find((cue) => cue.id === idA);
  const b = cues.find((cue) => cue.id === idB);
  if (!a || !b || a === b) return cues as Cue[];
  if (a.startMs === b.startMs && a.endMs === b.endMs) return cues as Cue[];
  return sortCues(
    cues.map((cue) =>
      cue === a ? { ...a, startMs: b.startMs, endMs: b.endMs } : cue === b ? { ...b, startMs: a.startMs, endMs: a.endMs } : cue,
    ),
  );
}

const SAME_TIME_MS = 0.5;
const SWAP_FROM = 0.28;
const SWAP_TO = 0.72;

/**
 * What releasing the dragged cue with the pointer at `pointerMs` would do in the snap zone. The cue
 * lands in the free gap that holds its centre; over the middle of a direct neighbour it swaps with it.
 */
export function planSnapDrop(cues: readonly Cue[], id: string, pointerMs: number, limitMs: number, grabOffsetMs = 0): DropVerdict {
  const sorted = sortCues(cues);
  const index = sorted.findIndex((cue) => cue.id === id);
  if (index < 0) return { kind: "invalid", reason: "missing" };
  // A pointer or media end that is not a number yet (metadata still loading) drops nothing anywhere.
  if (!allFinite(pointerMs, limitMs, grabOffsetMs)) return { kind: "cancel" };
  const cue = sorted[index];
  const length = Math.max(minCueMs, cue.endMs - cue.startMs);
  const proposed = pointerMs - grabOffsetMs;
  const centre = proposed + length / 2;
  const others = sorted.filter((other) => other !== cue);

  // A gap begins at the largest end so far, not at the previous cue's end: a long cue that an earlier,
  // shorter one sits on still covers the time after that shorter cue.
  let gapStart = 0;
  for (let k = 0; k <= others.length; k++) {
    const gapEnd = k < others.length ? others[k].startMs : limitMs;
    if (gapStart <= centre && centre <= gapEnd) {
      if (gapEnd - gapStart < length) return { kind: "invalid", reason: "gap-too-small" };
      const startMs = Math.min(Math.max(proposed, gapStart), gapEnd - length);
      const endMs = startMs + length;
      if (Math.abs(startMs - cue.startMs) < SAME_TIME_MS && Math.abs(endMs - cue.endMs) < SAME_TIME_MS) return { kind: "cancel" };
      return { kind: "place", startMs, endMs };
    }
    if (k < others.length) gapStart = Math.max(gapStart, others[k].endMs);
  }

  const heldAt = sorted.findIndex((other) => other !== cue && other.startMs <= pointerMs && pointerMs < other.endMs);
  if (heldAt >= 0) {
    const held = sorted[heldAt];
    if (Math.abs(heldAt - index) > 1) return { kind: "invalid", reason: "occupied" };
    const ratio = (pointerMs - held.startMs) / Math.max(1, held.endMs - held.startMs);
    return ratio >= SWAP_FROM && ratio <= SWAP_TO ? { kind: "swap", otherId: held.id } : { kind: "invalid", reason: "occupied" };
  }

  const startMs = Math.max(0, Math.min(proposed, limitMs - length));
  const endMs = startMs + length;
  const blocked = others.some((other) => other.startMs < endMs && startMs < other.endMs);
  if (blocked || endMs > limitMs) return { kind: "invalid", reason: "no-space" };
  if (Math.abs(startMs - cue.startMs) < SAME_TIME_MS) return { kind: "cancel" };
  return { kind: "place", startMs, endMs };
}

/** Carries out a verdict: only "place" and "swap" change the list. */
export function applySnapDrop(cues: readonly Cue[], id: string, verdict: DropVerdict): Cue[] {
  if (verdict.kind === "swap") return swapCueTimes(cues, id, verdict.otherId);
  if (verdict.kind === "place") return withCueTimes(cues, id, verdict.startMs, verdict.endMs);
  return cues as Cue[];
}
