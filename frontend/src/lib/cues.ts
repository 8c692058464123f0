// The project's subtitles: one list of cue records and the pure operations on it. Every operation
// returns a new list sorted by start (then end), or the very same list object when it changes
// nothing; the undo history counts on that to tell a real change from a no-op.

export type SpeakerId = 0 | 1 | 2;

export interface Cue {
  /** Random version-4 UUID; kept by edits, new for every cue an operation creates. */
  id: string;
  startMs: number;
  endMs: number;
  /** Primary-language text; line breaks are "\n". */
  text: string;
  /** Second-language text; absent rather than empty. */
  textSecondary?: string;
  /** Absent counts as 0 everywhere. */
  speakerId?: SpeakerId;
  speakerLabel?: string;
}

/** Makes the id of a new cue. Operations take one so that tests can compare results exactly. */
export type NewId = () => string;

/**
 * A version-4 UUID from the platform's random source. `crypto.randomUUID` is missing where the page
 * does not count as a secure context, while `getRandomValues` is always there.
 */
export const randomCueId: NewId = () => {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
};

/** The shortest cue that edits and timeline operations leave behind. Splitting does not apply it. */
export const minCueMs = 200;

export const byStartThenEnd = (a: Cue, b: Cue) => a.startMs - b.startMs || a.endMs - b.endMs;

/** A sorted copy: by start, ties by end, equal pairs in their previous order. */
export function sortCues(cues: readonly Cue[]): Cue[] {
  const sorted = inSortedOrder(cues);
  return sorted === cues ? cues.slice() : (sorted as Cue[]);
}

/** The list itself when it is sorted already, else a sorted copy: for readers, which need no copy of their own. */
export function inSortedOrder(cues: readonly Cue[]): readonly Cue[] {
  // Most lists arrive sorted already; one pass tells, and spares the sort.
  for (let i = 1; i < cues.length; i++) {
    if (byStartThenEnd(cues[i - 1], cues[i]) > 0) return cues.slice().sort(byStartThenEnd);
  }
  return cues;
}

/**
 * The list with every id unique: a cue whose id an earlier cue already holds gets a new one. Lists
 * from outside (an imported file, a project) pass through here, since one edit of an id that two cues
 * share would change both.
 */
export function uniqueCueIds(cues: readonly Cue[], newId: NewId = randomCueId): Cue[] {
  const seen = new Set<string>();
  const result = cues.map((cue) => {
    let id = cue.id;
    if (seen.has(id)) id = newId();
    // An id maker that repeats itself must not leave two cues with one id either.
    while (seen.has(id)) id = randomCueId();
    seen.add(id);
    return id === cue.id ? cue : { ...cue, id };
  });
  return keepIfUnchanged(cues, result);
}

/** Touching cues (one ends where the other starts) do not overlap. */
export function cuesOverlap(a: Cue, b: Cue): boolean {
  return a.startMs < b.endMs && b.startMs < a.endMs;
}

/** True when both records hold the same fields with the same values. */
export function sameCue(a: Cue, b: Cue): boolean {
  return (
    a.id === b.id &&
    a.startMs === b.startMs &&
    a.endMs === b.endMs &&
    a.text === b.text &&
    a.textSecondary === b.textSecondary &&
    a.speakerId === b.speakerId &&
    a.speakerLabel === b.speakerLabel
  );
}

/** `next` when it holds other records or another order than `before`, else `before` itself. */
export function keepIfUnchanged<T>(before: readonly T[], next: T[]): T[] {
  if (before.length !== next.length) return next;
  for (let i = 0; i < next.length; i++) if (before[i] !== next[i]) return next;
  return before as T[];
}

/** Puts `changed` (records with the ids of existing cues) in place of the old ones and sorts. */
function replaceCues(cues: readonly Cue[], changed: readonly Cue[]): Cue[] {
  const placed = changed.length === 1 ? placeOne(cues, changed[0]) : null;
  if (placed) return placed;
  const byId = new Map(changed.map((cue) => [cue.id, cue]));
  return sortCues(cues.map((cue) => byId.get(cue.id) ?? cue));
}

/**
 * Where the first record with `id` sits (-1 for none), and whether the list is `plain`: sorted, with
 * no other record holding that id. A plain list's own order is its sorted order, so a changed record
 * is placed by looking at its neighbours alone: the edits of one cue of a list of tens of thousands
 * (a keystroke, a timeline drag's frame) then cost one pass and one copy.
 */
function locate(cues: readonly Cue[], id: string): { at: number; plain: boolean } {
  let at = -1;
  let plain = true;
  for (let i = 0; i < cues.length; i++) {
    if (cues[i].id === id) {
      if (at < 0) at = i;
      else plain = false;
    }
    if (plain && i > 0 && byStartThenEnd(cues[i - 1], cues[i]) > 0) plain = false;
    if (!plain && at >= 0) break;
  }
  return { at, plain };
}

/** A plain list (see `locate`) with `changed` in place of the record at `at`, where sorting would put it. */
function placeInPlainList(cues: readonly Cue[], at: number, changed: Cue): Cue[] {
  // Ties keep their previous order: an equal record before the old place stays before.
  let k = at;
  while (k > 0 && byStartThenEnd(cues[k - 1], changed) > 0) k--;
  if (k === at) while (k + 1 < cues.length && byStartThenEnd(cues[k + 1], changed) < 0) k++;
  const result = cues.slice();
  if (k === at) {
    result[at] = changed;
  } else {
    result.splice(at, 1);
    result.splice(k, 0, changed);
  }
  return result;
}

/**
 * What sorting gives when one record of a sorted list changes, found by one pass instead of a sort: a
 * timeline drag changes one cue per frame of a list of thousands. Null when the rest of the list is not
 * sorted or another record holds the id, for the full sort to answer.
 */
function placeOne(cues: readonly Cue[], changed: Cue): Cue[] | null {
  const { at, plain } = locate(cues, changed.id);
  if (at < 0) return null;
  if (plain) return placeInPlainList(cues, at, changed);
  const rest = cues.slice(0, at).concat(cues.slice(at + 1));
  for (let i = 0; i < rest.length; i++) {
    if (rest[i].id === changed.id || (i > 0 && byStartThenEnd(rest[i - 1], rest[i]) > 0)) return null;
  }
  // Ties keep their previous order: an equal record before the old place stays before.
  let k = 0;
  while (k < rest.length && (byStartThenEnd(rest[k], changed) < 0 || (byStartThenEnd(rest[k], changed) === 0 && k < at))) k++;
  rest.splice(k, 0, changed);
  return rest;
}

/**
 * Whether every value is a finite number. A video's duration is NaN until its metadata loads, and a
 * NaN that reaches a cue's times would be written into every file as "NaN:NaN:NaN,NaN".
 */
export const allFinite = (...values: number[]) => values.every(Number.isFinite);

/** A limit that is not a finite number counts as no limit. */
const usableLimit = (limitMs: number | undefined) => (limitMs !== undefined && Number.isFinite(limitMs) ? limitMs : undefined);

/** The list with one cue's times changed, or the same list when they are already those or not finite. */
export function withCueTimes(cues: readonly Cue[], id: string, startMs: number, endMs: number): Cue[] {
  const cue = cues.find((c) => c.id === id);
  if (!cue || !allFinite(startMs, endMs) || (cue.startMs === startMs && cue.endMs === endMs)) return cues as Cue[];
  return replaceCues(cues, [{ ...cue, startMs, endMs }]);
}

// Lookup ---------------------------------------------------------------------------------------------

/**
 * The cues shown at time t, in sorted order whatever the order of the list: those running at t; else
 * zero-length cues at t; else the last cue ending exactly at t, so a cue stays shown on its final
 * millisecond when nothing follows.
 */
export function cuesAt(cues: readonly Cue[], t: number): Cue[] {
  // One pass for all three answers: the preview and the playhead ask on every frame, of thousands of cues.
  const running: Cue[] = [];
  const zeroLength: Cue[] = [];
  let endingAt: Cue | null = null;
  for (const cue of cues) {
    if (cue.startMs <= t && t < cue.endMs) running.push(cue);
    else if (cue.startMs === t) zeroLength.push(cue);
    // The last in sorted order: of equal pairs, the later in the list.
    if (cue.endMs === t && (endingAt === null || byStartThenEnd(cue, endingAt) >= 0)) endingAt = cue;
  }
  // The answers are few; sorting them answers in sorted order for a list that is not sorted too.
  if (running.length > 0) return running.sort(byStartThenEnd);
  if (zeroLength.length > 0) return zeroLength.sort(byStartThenEnd);
  return endingAt ? [endingAt] : [];
}

export function cueAt(cues: readonly Cue[], t: number): Cue | null {
  return cuesAt(cues, t)[0] ?? null;
}

/** One millisecond into the cue, so it wins over a previous cue that ends exactly at its start. */
export function cueSeekMs(cue: Cue): number {
  if (cue.endMs <= cue.startMs + 1) return cue.startMs;
  return Math.min(cue.startMs + 1, cue.endMs - 1);
}

// Editing --------------------------------------------------------------------------------------------

/**
 * Wanted times for a cue, fitted into the gap between its sorted neighbours (and the media end) with at
 * least `minCueMs`; a gap narrower than that leaves the cue's times as they are. `limitMs` undefined
 * (or not a finite number) means no media end is known; 0 is a real limit (no media open) and so
 * allows no time change. Wanted times that are not finite numbers leave the cue's times as they are.
 */
export function fitCueTimes(
  cues: readonly Cue[],
  id: string,
  start: number,
  end: number,
  wantedLimitMs?: number,
): { startMs: number; endMs: number } {
  const { at, plain } = locate(cues, id);
  // A plain list is its own sorted order, and its first record with the id is the one sorting finds.
  if (plain) return fitAt(cues, at, start, end, wantedLimitMs);
  const sorted = sortCues(cues);
  return fitAt(sorted, sorted.findIndex((cue) => cue.id === id), start, end, wantedLimitMs);
}

/** `fitCueTimes` for the record at `index` of a sorted list (-1: a cue not in the list). */
function fitAt(
  sorted: readonly Cue[],
  index: number,
  start: number,
  end: number,
  wantedLimitMs: number | undefined,
): { startMs: number; endMs: number } {
  const limitMs = usableLimit(wantedLimitMs);
  if (index < 0) {
    const startMs = Math.max(0, start);
    return { startMs, endMs: Math.max(startMs + minCueMs, end) };
  }
  const cue = sorted[index];
  if (!allFinite(start, end)) return { startMs: cue.startMs, endMs: cue.endMs };
  const prevEnd = index > 0 ? sorted[index - 1].endMs : 0;
  const nextStart = index + 1 < sorted.length ? sorted[index + 1].startMs : limitMs;

  const gapStart = Math.max(0, prevEnd);
  let gapEnd: number;
  if (nextStart !== undefined && limitMs !== undefined) gapEnd = Math.min(nextStart, limitMs);
  else if (nextStart !== undefined) gapEnd = nextStart;
  else gapEnd = Math.max(gapStart + minCueMs, end);
  if (gapEnd - gapStart < minCueMs) return { startMs: cue.startMs, endMs: cue.endMs };

  let startMs = Math.min(Math.max(start, gapStart), gapEnd - minCueMs);
  let endMs = Math.max(Math.min(end, gapEnd), startMs + minCueMs);
  if (endMs > gapEnd) {
    endMs = gapEnd;
    startMs = Math.min(startMs, endMs - minCueMs);
  }
  if (startMs < gapStart) {
    startMs = gapStart;
    endMs = Math.max(endMs, startMs + minCueMs);
    if (endMs > gapEnd) endMs = gapEnd;
  }
  return { startMs, endMs };
}

/** Any cue fields; a key present with the value undefined removes that field (a cleared second text). */
export type CuePatch = Partial<Omit<Cue, "id">>;

/** The cue takes the patch, and its times are fitted into its gap (so a text edit also pulls it back in). */
export function updateCue(cues: readonly Cue[], id: string, patch: CuePatch, limitMs?: number): Cue[] {
  const { at, plain } = locate(cues, id);
  if (at < 0) return cues as Cue[];
  const cue = cues[at];
  const wantedTimes = [patch.startMs, patch.endMs].filter((time) => time !== undefined);
  if (!allFinite(...wantedTimes)) return cues as Cue[];
  const next: Cue = { ...cue };
  for (const [key, value] of Object.entries(patch) as [keyof CuePatch, unknown][]) {
    if (value === undefined) delete next[key];
    else (next as unknown as Record<string, unknown>)[key] = value;
  }
  next.id = cue.id;
  const [start, end] = [patch.startMs ?? cue.startMs, patch.endMs ?? cue.endMs];
  const times = plain ? fitAt(cues, at, start, end, limitMs) : fitCueTimes(cues, id, start, end, limitMs);
  next.startMs = times.startMs;
  next.endMs = times.endMs;
  if (sameCue(cue, next)) return cues as Cue[];
  return plain ? placeInPlainList(cues, at, next) : replaceCues(cues, [next]);
}

export const NEW_CUE_TEXT = "New subtitle";
export const DEFAULT_NEW_CUE_MS = 2500;

/** A new "New subtitle" cue at t, or at the end of the cue running at t, in the room before the next cue. */
export function addCueAt(
  cues: readonly Cue[],
  t: number,
  lengthMs = DEFAULT_NEW_CUE_MS,
  limitMs?: number,
  newId: NewId = randomCueId,
): Cue[] {
  if (!allFinite(t, lengthMs)) return cues as Cue[];
  const sorted = sortCues(cues);
  const next = sorted.find((cue) => cue.startMs >= t);
  const covering = sorted.find((cue) => cue.startMs < t && t < cue.endMs);
  const from = covering ? covering.endMs : Math.max(0, t);
  const bounds = [next?.startMs, usableLimit(limitMs)].filter((b): b is number => b !== undefined);
  if (bounds.length === 0) return cues as Cue[];
  const to = Math.min(...bounds);
  if (to - from < minCueMs) return cues as Cue[];
  const endMs = from + Math.max(minCueMs, Math.min(from + lengthMs, to) - from);
  return sortCues([...sorted, { id: newId(), startMs: from, endMs, text: NEW_CUE_TEXT }]);
}

/** Why `addCueAt` added nothing at t: the status line's text. */
export function noRoomForCueText(cues: readonly Cue[], t: number, limitMs?: number): string {
  const covering = cues.some((cue) => cue.startMs < t && t < cue.endMs);
  const where = covering ? "after the cue at the playhead" : "at the playhead";
  const next = sortCues(cues).find((cue) => cue.startMs >= t);
  const limit = usableLimit(limitMs);
  const why =
    next && (limit === undefined || next.startMs <= limit)
      ? `the next cue starts less than ${minCueMs} ms later`
      : limit === undefined
        ? "the video's length is not known"
        : "the video ends there";
  return `No room for a new cue ${where}: ${why}.`;
}

/** A copy (texts and speaker too) right after the cue, as long as the cue or the room before the next one. */
export function duplicateCue(cues: readonly Cue[], id: string, newId: NewId = randomCueId): Cue[] {
  const sorted = sortCues(cues);
  const index = sorted.findIndex((cue) => cue.id === id);
  if (index < 0) return cues as Cue[];
  const cue = sorted[index];
  const length = cue.endMs - cue.startMs;
  const next = sorted[index + 1];
  // The last cue may grow past the media end: there is nothing after it to collide with.
  const room = (next ? next.startMs : cue.endMs + length) - cue.endMs;
  if (room < minCueMs) return cues as Cue[];
  const copy: Cue = { ...cue, id: newId(), startMs: cue.endMs, endMs: cue.endMs + Math.min(length, room) };
  return sortCues([...sorted, copy]);
}

/**
 * Cuts a cue at any point strictly inside it. The second half carries both texts in its primary text,
 * since a cut through a translated line cannot know where the translation breaks.
 */
export function splitCueAt(cues: readonly Cue[], id: string, t: number, newId: NewId = randomCueId): Cue[] {
  const cue = cues.find((c) => c.id === id);
  if (!cue || !(cue.startMs < t && t < cue.endMs)) return cues as Cue[];
  const first: Cue = { ...cue, endMs: t };
  const second: Cue = {
    id: newId(),
    startMs: t,
    endMs: cue.endMs,
    text: cue.textSecondary ? `${cue.text}\n${cue.textSecondary}` : cue.text,
  };
  if (cue.speakerId !== undefined) second.speakerId = cue.speakerId;
  if (cue.speakerLabel !== undefined) second.speakerLabel = cue.speakerLabel;
  return sortCues(cues.flatMap((c) => (c === cue ? [first, second] : [c])));
}

/** Each primary cue takes the text of the secondary cue that overlaps it most (the earlier on a tie). */
export function attachSecondaryText(primary: readonly Cue[], secondary: readonly Cue[]): Cue[] {
  const sortedPrimary = sortCues(primary);
  const sortedSecondary = sortCues(secondary);
  // Largest end so far: every secondary cue before the first whose running maximum passes a primary
  // start ends before that start, so the scan for each primary cue can begin there.
  const maxEnd: number[] = [];
  let running = -Infinity;
  for (const cue of sortedSecondary) maxEnd.push((running = Math.max(running, cue.endMs)));

  const result = sortedPrimary.map((cue) => {
    let best: Cue | null = null;
    let bestOverlap = 0;
    for (let i = firstAbove(maxEnd, cue.startMs); i < sortedSecondary.length; i++) {
      const other = sortedSecondary[i];
      if (other.startMs >= cue.endMs) break;
      const overlap = Math.min(cue.endMs, other.endMs) - Math.max(cue.startMs, other.startMs);
      if (overlap > bestOverlap) {
        best = other;
        bestOverlap = overlap;
      }
    }
    return best && best.text !== cue.textSecondary ? { ...cue, textSecondary: best.text } : cue;
  });
  return keepIfUnchanged(primary, result);
}

/** Index of the first value greater than `limit` in an ascending list (its length when none is). */
export function firstAbove(ascending: readonly number[], limit: number): number {
  let lo = 0;
  let hi = ascending.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ascending[mid] > limit) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * Keeps the user's texts across a re-timing: only when both lists hold as many cues can they be paired
 * by position; otherwise the new cues win (or the old ones stay when the new run found nothing).
 */
export function carryEditedText(oldCues: readonly Cue[], newCues: readonly Cue[]): Cue[] {
  if (oldCues.length === 0) return newCues as Cue[];
  if (newCues.length === 0) return oldCues as Cue[];
  if (oldCues.length !== newCues.length) return newCues as Cue[];
  const before = sortCues(oldCues);
  const result = sortCues(newCues).map((cue, i) => {
    const old = before[i];
    const text = old.text.trim() !== "" ? old.text : cue.text;
    const textSecondary = old.textSecondary !== undefined ? old.textSecondary : cue.textSecondary;
    if (text === cue.text && textSecondary === cue.textSecondary) return cue;
    const next: Cue = { ...cue, text };
    if (textSecondary !== undefined) next.textSecondary = textSecondary;
    return next;
  });
  return keepIfUnchanged(newCues, result);
}
