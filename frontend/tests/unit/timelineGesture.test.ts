import { describe, expect, it } from "vitest";
import type { Cue } from "../../src/lib/cues";
import {
  DoubleClickWatch,
  gestureStatus,
  moveGesture,
  releaseGesture,
  ringedIds,
  startGesture,
  type Gesture,
} from "../../src/lib/timelineGesture";
import type { BlockPart, DragZone } from "../../src/lib/timelineView";
import { cue, spans } from "./support/cueFactory";

const LIMIT = 20_000;
// 10 px per second: x = t / 100.
const xOf = (t: number) => t / 100;

/** Presses at `pressMs`, moves through `path` and releases; answers the lists reported and the last gesture. */
function drag(list: readonly Cue[], id: string, part: BlockPart, zone: DragZone, pressMs: number, path: number[]) {
  let gesture = startGesture(list, id, part, zone, pressMs, xOf(pressMs)) as Gesture;
  let current = list;
  const reported: Cue[][] = [];
  for (const t of path) {
    const step = moveGesture(gesture, current, t, xOf(t), LIMIT);
    gesture = step.gesture;
    if (step.cues) reported.push((current = step.cues));
  }
  const released = releaseGesture(gesture, current);
  if (released) reported.push((current = released));
  return { reported, gesture, final: current };
}

const pair = [cue("a", 1000, 3000), cue("b", 4000, 6000), cue("c", 6000, 8000)];

describe("moves", () => {
  it("leaves the list alone for a press without 3 px of travel, in every move zone", () => {
    for (const zone of ["linked", "snap", "free"] as const) {
      const { reported, gesture } = drag(pair, "a", "body", zone, 2000, [2010, 2030, 1980]);
      expect(reported).toEqual([]);
      expect(gesture.moved).toBe(false);
      expect(gestureStatus(gesture)).toBeNull();
    }
  });

  it("a free move keeps the grab point under the pointer and allows overlap", () => {
    const { final, gesture } = drag(pair, "a", "body", "free", 1500, [1600, 5000]);
    expect(spans(final)).toEqual([["b", 4000, 6000], ["a", 4500, 6500], ["c", 6000, 8000]]);
    expect(gestureStatus(gesture)).toEqual({ text: "Free move — overlap allowed", tone: "info" });
  });

  it("a linked move carries the cues that overlapped at the press, even once they no longer overlap", () => {
    const stacked = [cue("a", 1000, 3000), cue("b", 2500, 3500), cue("c", 9000, 10_000)];
    const { final, gesture } = drag(stacked, "a", "body", "linked", 2000, [2100, 6000, 4000]);
    expect(spans(final)).toEqual([["a", 3000, 5000], ["b", 4500, 5500], ["c", 9000, 10_000]]);
    expect([...ringedIds(gesture)].sort()).toEqual(["a", "b"]);
  });

  it("a snap move shows the verdict and its ghost, and swaps only at release", () => {
    // a's centre over b, the pointer at b's middle.
    const { reported, gesture, final } = drag(pair, "a", "body", "snap", 2000, [2500, 5000]);
    expect(reported).toHaveLength(1);
    expect(gestureStatus(gesture)).toEqual({ text: "Drop to swap with neighbor", tone: "good" });
    expect([gesture.ghostStartMs, gesture.ghostEndMs]).toEqual([4000, 6000]);
    expect(spans(final)).toEqual([["b", 1000, 3000], ["a", 4000, 6000], ["c", 6000, 8000]]);
  });

  it.each([
    ["outside the swap window of a neighbour", [2500, 4300], "Aim at the center of a neighbor to swap, or slide in a gap", "bad"],
    ["into a gap too small", [2500, 6500], "Gap too small for this cue", "warn"],
    ["back where it was", [2500, 2000], "Release to leave cue where it is", "neutral"],
  ])("a snap move %s leaves the list unchanged", (_, path, text, tone) => {
    const list = [cue("a", 1000, 3000), cue("b", 4000, 6000), cue("x", 7000, 7400), cue("c", 8000, 9000)];
    const { reported, gesture } = drag(list, "a", "body", "snap", 2000, path);
    expect(reported).toEqual([]);
    expect(gestureStatus(gesture)).toEqual({ text, tone });
  });

  it("places the ghost of an invalid drop under the grab point, within the video", () => {
    const list = [cue("a", 1000, 3000), cue("b", 4000, 6000), cue("c", 18_500, 20_000)];
    const near = drag(list, "a", "body", "snap", 2000, [2500, 4300]).gesture;
    expect([near.ghostStartMs, near.ghostEndMs]).toEqual([3300, 5300]);
    const atEnd = drag(list, "a", "body", "snap", 2000, [2500, 19_900]).gesture;
    expect(atEnd.drop).toEqual({ kind: "invalid", reason: "occupied" });
    expect([atEnd.ghostStartMs, atEnd.ghostEndMs]).toEqual([18_000, 20_000]);
  });
});

describe("edges", () => {
  it("an edge taken a few pixels inside its handle does not jump to the pointer", () => {
    // The press lands 500 ms (5 px) inside a's end handle; a 1 px move moves the end by 100 ms.
    const { reported } = drag(pair, "a", "end", "free", 2500, [2600]);
    expect(spans(reported[0])[0]).toEqual(["a", 1000, 3100]);
  });

  it("follows the pointer at once, before the threshold, in every zone", () => {
    for (const zone of ["linked", "snap", "free"] as const) {
      const { reported, gesture } = drag(pair, "b", "start", zone, 4000, [3800]);
      expect(gesture.moved).toBe(false);
      expect(reported.at(-1)?.find((c) => c.id === "b")?.startMs).toBe(3800);
    }
  });

  it.each([
    ["linked closes the gap and drags the neighbour's start", "linked", 3800, [["a", 1000, 3800], ["b", 3800, 6000], ["c", 6000, 8000]]],
    ["snap stops at the neighbour", "snap", 4500, [["a", 1000, 4000], ["b", 4000, 6000], ["c", 6000, 8000]]],
    ["free overlaps the neighbour", "free", 4500, [["a", 1000, 4500], ["b", 4000, 6000], ["c", 6000, 8000]]],
  ] as const)("an end drag %s", (_, zone, to, expected) => {
    const { final, gesture } = drag(pair, "a", "end", zone, 3000, [3200, to]);
    expect(spans(final)).toEqual(expected);
    expect(gestureStatus(gesture)?.tone).toBe("info");
  });

  it("a linked trim of the last cue stays within the duration", () => {
    const { final } = drag(pair, "c", "end", "linked", 8000, [25_000]);
    expect(spans(final).at(-1)).toEqual(["c", 6000, LIMIT]);
  });
});

describe("double clicks", () => {
  it("takes a second press soon after and near the first as a double click, and a third as a new first", () => {
    const watch = new DoubleClickWatch(500, 4);
    expect(watch.press(0, 10, 10)).toBe(false);
    expect(watch.press(300, 12, 11)).toBe(true);
    expect(watch.press(400, 12, 11)).toBe(false);
    expect(watch.press(1000, 12, 11)).toBe(false);
    expect(watch.press(1100, 30, 11)).toBe(false);
  });
});
