import type { Cue, NewId } from "../../../src/lib/cues";

/** A cue with a short id; text defaults to the id. */
export function cue(id: string, startMs: number, endMs: number, text = id, extra: Partial<Cue> = {}): Cue {
  return { id, startMs, endMs, text, ...extra };
}

/** Ids new-1, new-2, ... so that results compare exactly. */
export function sequentialIds(prefix = "new"): NewId {
  let n = 0;
  return () => `${prefix}-${++n}`;
}

/** [id, start, end] of each cue, for compact expectations. */
export function spans(cues: readonly Cue[]): Array<[string, number, number]> {
  return cues.map((c) => [c.id, c.startMs, c.endMs]);
}
