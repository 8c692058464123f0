// Undo and redo of the cue list, kept as data: a history value is never changed; every transition
// answers a new value, or the very same value when it changes nothing (so "nothing to undo" is
// `history.undo() === history`). Only the cue list is recorded: styles, settings and speaker names and
// colours live elsewhere.
//
// Three kinds of change feed it: single edits (`commit`, one step each); gestures such as a timeline
// drag or a burst of typing, which show every intermediate list (`setLive`) and record one step when
// they end (`endGesture`); and replacements (`replace`), which start a fresh history.
import type { Clock } from "./backend";
import type { Cue } from "./cues";

export const historyDepth = 100;

/** The pause after the last keystroke that ends one typing step. */
export const TYPING_PAUSE_MS = 700;

type CueList = readonly Cue[];

// A recorded list's records are frozen, so no later change to a record the page still holds can alter
// a recorded step. Freezing in place, not copying, lets the steps share the records they have in
// common: a 20,000-cue list keeps one record per cue, not one per cue and step. A record at the same
// place in `known` (a list recorded before) is frozen already, so an edit's step freezes about one.
const recorded = (cues: CueList, known: CueList | undefined): CueList => {
  for (let i = 0; i < cues.length; i++) {
    const cue = cues[i];
    if (cue !== known?.[i] && !Object.isFrozen(cue)) Object.freeze(cue);
  }
  return cues;
};

/** Equal for the end of a gesture: same ids, times and texts in the same order; speakers are ignored. */
function sameForGesture(a: CueList, b: CueList): boolean {
  if (a.length !== b.length) return false;
  return a.every((cue, i) => {
    const other = b[i];
    return (
      cue.id === other.id &&
      cue.startMs === other.startMs &&
      cue.endMs === other.endMs &&
      cue.text === other.text &&
      cue.textSecondary === other.textSecondary
    );
  });
}

const pushCapped = (stack: readonly CueList[], entry: CueList): CueList[] => [...stack, entry].slice(-historyDepth);

export class CueHistory {
  private constructor(
    /** The project's cue list. */
    readonly cues: CueList,
    /** Earlier lists, oldest first. */
    readonly done: readonly CueList[],
    /** Undone lists, the nearest first. */
    readonly undone: readonly CueList[],
    /** The list as it was when the open gesture began, or null. */
    readonly gestureStart: CueList | null,
    /** Raised at every recorded change, undo, redo and replacement, for views that show undo state. */
    readonly version: number,
  ) {}

  static create(cues: CueList = []): CueHistory {
    return new CueHistory(cues, [], [], null, 0);
  }

  /** The newest list recorded. */
  private get lastRecorded(): CueList | undefined {
    return this.gestureStart ?? this.done[this.done.length - 1];
  }

  get canUndo(): boolean {
    return this.done.length > 0;
  }

  get canRedo(): boolean {
    return this.undone.length > 0;
  }

  /** A fresh history around a new list (a new video, an applied project): nothing before it can be undone. */
  replace(cues: CueList): CueHistory {
    return new CueHistory(cues, [], [], null, this.version + 1);
  }

  /**
   * One step from the current list to `next` (a list, or an operation on the current list). An
   * operation that answers the very same list records nothing. An open gesture ends inside this step.
   */
  commit(next: CueList | ((cues: CueList) => CueList)): CueHistory {
    const cues = typeof next === "function" ? next(this.cues) : next;
    if (cues === this.cues) return this;
    return new CueHistory(cues, pushCapped(this.done, recorded(this.cues, this.lastRecorded)), [], null, this.version + 1);
  }

  beginGesture(): CueHistory {
    if (this.gestureStart) return this;
    return new CueHistory(this.cues, this.done, this.undone, recorded(this.cues, this.lastRecorded), this.version);
  }

  /** An intermediate list of a gesture: shown, not recorded. */
  setLive(cues: CueList): CueHistory {
    const start = this.gestureStart ?? recorded(this.cues, this.lastRecorded);
    if (cues === this.cues && start === this.gestureStart) return this;
    return new CueHistory(cues, this.done, this.undone, start, this.version);
  }

  /** Records the gesture as one step, unless it ended where it began. */
  endGesture(): CueHistory {
    const start = this.gestureStart;
    if (!start) return this;
    if (sameForGesture(start, this.cues)) return new CueHistory(this.cues, this.done, this.undone, null, this.version);
    return new CueHistory(this.cues, pushCapped(this.done, start), [], null, this.version + 1);
  }

  undo(): CueHistory {
    if (this.done.length === 0) return this;
    const previous = this.done[this.done.length - 1];
    const undone = [recorded(this.cues, this.lastRecorded), ...this.undone].slice(0, historyDepth);
    return new CueHistory(previous, this.done.slice(0, -1), undone, null, this.version + 1);
  }

  redo(): CueHistory {
    if (this.undone.length === 0) return this;
    const [next, ...rest] = this.undone;
    return new CueHistory(next, pushCapped(this.done, recorded(this.cues, this.lastRecorded)), rest, null, this.version + 1);
  }
}

/**
 * The pause timer of a typing burst: `typed` after every keystroke restarts it, and `onPause` runs
 * once the user has paused for `TYPING_PAUSE_MS` (the owner then ends the gesture).
 */
export class TypingPause {
  private timer: unknown = null;

  constructor(
    private readonly clock: Clock,
    private readonly onPause: () => void,
  ) {}

  typed(): void {
    this.cancel();
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.onPause();
    }, TYPING_PAUSE_MS);
  }

  cancel(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}
