// When each character of a transcript's text was spoken. The recogniser times whole cues, not words:
// a cue's characters are taken as spoken evenly over its time, and a pause between two cues belongs to
// neither. Post-processing joins cues into sentences and cuts them into readable pieces; each piece
// asks the clock for its times, so a cut never moves words away from when they were said.

export class SpeechClock {
  /** Per stretch of text, in order: where it begins and ends in the text, and when it was spoken. */
  private readonly from: number[] = [];
  private readonly to: number[] = [];
  private readonly startMs: number[] = [];
  private readonly endMs: number[] = [];

  /** A clock of one stretch: the whole text spoken evenly from `startMs` to `endMs`. */
  static even(length: number, startMs: number, endMs: number): SpeechClock {
    const clock = new SpeechClock();
    clock.add(0, length, startMs, endMs);
    return clock;
  }

  /**
   * Text [from, to) was spoken from `startMs` to `endMs`; stretches come in the order of the text.
   * Times never run backwards: a stretch that starts before the one before it ends cuts that one short.
   */
  add(from: number, to: number, startMs: number, endMs: number): void {
    const last = this.endMs.length - 1;
    const start = last >= 0 ? Math.max(startMs, this.startMs[last]) : startMs;
    if (last >= 0 && this.endMs[last] > start) this.endMs[last] = start;
    this.from.push(from);
    this.to.push(Math.max(from + 1, to));
    this.startMs.push(start);
    this.endMs.push(Math.max(start, endMs));
  }

  /** When the character at `offset` began to be spoken. */
  startOf(offset: number): number {
    const k = this.stretchAt(offset);
    // A character between two stretches (the blank that joins them) begins with the next one.
    if (offset >= this.to[k] && k + 1 < this.from.length) return this.startMs[k + 1];
    return this.at(k, offset);
  }

  /** When the text before `offset` had been spoken. */
  endOf(offset: number): number {
    return this.at(this.stretchAt(offset - 1), offset);
  }

  /** The stretch that holds or precedes the character at `offset`. */
  private stretchAt(offset: number): number {
    let lo = 0;
    let hi = this.from.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.from[mid] <= offset) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  private at(k: number, offset: number): number {
    const share = Math.min(1, Math.max(0, (offset - this.from[k]) / (this.to[k] - this.from[k])));
    return this.startMs[k] + share * (this.endMs[k] - this.startMs[k]);
  }
}

/**
 * Where a cue's text lies on the clocks of the sentences it was cut from, in text order: the cue's
 * character `at` is character `from` of `clock`. A cue cut from one sentence has one part; joining two
 * cues joins their parts.
 */
export interface ClockPart {
  clock: SpeechClock;
  from: number;
  at: number;
}

/** When character `offset` of a cue's text began to be spoken. */
export function spokenStartOf(parts: readonly ClockPart[], offset: number): number {
  let k = parts.length - 1;
  while (k > 0 && parts[k].at > offset) k--;
  const part = parts[k];
  return part.clock.startOf(part.from + offset - part.at);
}

/** The parts of two joined texts, the second beginning at character `offset` of the joined text. */
export function joinedParts(first: readonly ClockPart[], second: readonly ClockPart[], offset: number): ClockPart[] {
  return [...first, ...second.map((part) => ({ ...part, at: part.at + offset }))];
}
