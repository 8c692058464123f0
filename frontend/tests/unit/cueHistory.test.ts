import { describe, expect, it } from "vitest";
import { CueHistory, historyDepth, TYPING_PAUSE_MS, TypingPause } from "../../src/lib/cueHistory";
import { addCueAt, updateCue, type Cue } from "../../src/lib/cues";
import { cue, sequentialIds } from "./support/cueFactory";
import { ManualClock } from "./support/fakes";

const texts = (history: CueHistory) => history.cues.map((c) => c.text);

describe("cue history", () => {
  it("allows to undo and redo a change", () => {
    const start = CueHistory.create([cue("a", 0, 1000, "one")]);
    const edited = start.commit((cues) => updateCue(cues, "a", { text: "two" }, 10_000));
    expect(texts(edited)).toEqual(["two"]);
    const undone = edited.undo();
    expect(texts(undone)).toEqual(["one"]);
    expect(undone.canRedo).toBe(true);
    expect(texts(undone.redo())).toEqual(["two"]);
    expect(undone.redo().canRedo).toBe(false);
    expect(edited.version).toBeGreaterThan(start.version);
  });

  it("records nothing for an operation that answers the same list, a step for an equal new list", () => {
    const start = CueHistory.create([cue("a", 0, 1000)]);
    expect(start.commit((cues) => updateCue(cues, "a", { text: "a" }, 10_000))).toBe(start);
    expect(start.commit((cues) => addCueAt(cues, 500, 2500, 0, sequentialIds()))).toBe(start);
    expect(start.commit((cues) => cues.map((c) => ({ ...c }))).canUndo).toBe(true);
  });

  it("keeps 100 steps: after 101 commits the first state is out of reach", () => {
    let history = CueHistory.create([cue("a", 0, 1000, "0")]);
    for (let i = 1; i <= 101; i++) history = history.commit([cue("a", 0, 1000, String(i))]);
    let undos = 0;
    while (history.canUndo) {
      history = history.undo();
      undos++;
    }
    expect(undos).toBe(historyDepth);
    expect(texts(history)).toEqual(["1"]);
    expect(history.undo()).toBe(history);
  });

  it("freezes what it records, so a record changed later cannot alter a step; steps share the records they hold in common", () => {
    const record = cue("a", 0, 1000, "kept");
    const other = cue("b", 2000, 3000, "same");
    const history = CueHistory.create([record, other]).commit((cues) => updateCue(cues, "a", { text: "next" }, 10_000));
    expect(() => {
      record.text = "mutated";
    }).toThrow(TypeError);
    expect(texts(history.undo())).toEqual(["kept", "same"]);
    // A list of tens of thousands of cues keeps one record per cue, not one per cue and step.
    expect(history.undo().cues[1]).toBe(other);
    expect(history.undo().redo().cues[1]).toBe(other);
  });

  it("a new commit after undo drops the redo branch", () => {
    const history = CueHistory.create([]).commit([cue("a", 0, 1)]).undo().commit([cue("b", 0, 1)]);
    expect(history.canRedo).toBe(false);
  });

  it("replace starts a fresh history", () => {
    const history = CueHistory.create([]).commit([cue("a", 0, 1)]).beginGesture().replace([cue("p", 0, 1)]);
    expect([history.canUndo, history.canRedo, history.gestureStart]).toEqual([false, false, null]);
  });
});

describe("gestures", () => {
  const base = [cue("a", 0, 1000, "a"), cue("b", 2000, 3000, "b")];
  const moved = (to: number): Cue[] => [cue("a", to, to + 1000, "a"), base[1]];

  it("shows every intermediate list and records one step at the end", () => {
    let history = CueHistory.create(base).beginGesture();
    for (const to of [100, 200, 300]) history = history.setLive(moved(to));
    const versionDuringDrag = history.version;
    history = history.endGesture();
    expect(history.version).toBe(versionDuringDrag + 1);
    expect(history.cues[0].startMs).toBe(300);
    expect(history.undo().cues).toEqual(base);
    expect(history.undo().canUndo).toBe(false);
  });

  it("records nothing for a drag that ends where it began, or a change of speakers alone", () => {
    const back = CueHistory.create(base).setLive(moved(500)).setLive(moved(0)).endGesture();
    expect(back.canUndo).toBe(false);
    expect(back.gestureStart).toBeNull();
    const speakers = CueHistory.create(base).setLive(base.map((c) => ({ ...c, speakerId: 1 as const }))).endGesture();
    expect(speakers.canUndo).toBe(false);
  });

  it("a commit during a typing burst takes the typed text into its step; the late end adds nothing", () => {
    const typed = CueHistory.create(base).beginGesture().setLive([cue("a", 0, 1000, "ab"), base[1]]);
    const committed = typed.commit([cue("a", 0, 1000, "ab"), cue("b", 2000, 3000, "b2")]);
    expect(committed.endGesture()).toBe(committed);
    expect(texts(committed.undo())).toEqual(["ab", "b"]);
  });

  it("undo during a burst returns to the last recorded state; redo brings the typed text back", () => {
    const recorded = CueHistory.create([]).commit(base);
    const typing = recorded.beginGesture().setLive([cue("a", 0, 1000, "typed"), base[1]]);
    const undone = typing.undo();
    expect(undone.cues).toEqual([]);
    expect(undone.gestureStart).toBeNull();
    expect(texts(undone.redo())).toEqual(["typed", "b"]);
  });

  it("a burst of typing with pauses under 700 ms is one step; a longer pause makes two", () => {
    const run = (pauses: number[]) => {
      const clock = new ManualClock();
      let history = CueHistory.create([cue("a", 0, 1000, "")]);
      const pause = new TypingPause(clock, () => (history = history.endGesture()));
      let text = "";
      for (const wait of pauses) {
        clock.advance(wait);
        text += "x";
        history = history.beginGesture().setLive(updateCue(history.cues, "a", { text }, 10_000));
        pause.typed();
      }
      clock.advance(TYPING_PAUSE_MS);
      let steps = 0;
      while (history.canUndo) {
        history = history.undo();
        steps++;
      }
      return steps;
    };
    expect(run([0, 300, 699])).toBe(1);
    expect(run([0, 300, TYPING_PAUSE_MS])).toBe(2);
  });
});
