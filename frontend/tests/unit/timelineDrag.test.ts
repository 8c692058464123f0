import { describe, expect, it } from "vitest";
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
  swapCueTimes,
  trimLinked,
} from "../../src/lib/timelineDrag";
import { cue, spans } from "./support/cueFactory";

const LIMIT = 60_000;

describe("free zone", () => {
  const list = [cue("a", 1000, 1150), cue("b", 5000, 6000)];
  it.each([
    ["makes a 150 ms cue 200 ms long", 5500, 150, [["b", 5000, 6000], ["a", 5500, 5700]]],
    ["puts a start beyond the media end at the end less its length", 70_000, 150, [["b", 5000, 6000], ["a", 59_800, 60_000]]],
    ["stops at 0", -500, 300, [["a", 0, 300], ["b", 5000, 6000]]],
  ] as const)("moveCueFree %s", (_, start, length, expected) => {
    expect(spans(moveCueFree(list, "a", start, length, LIMIT))).toEqual(expected);
  });

  it("moveCueFree returns the same list when the cue does not move or is missing", () => {
    expect(moveCueFree(list, "b", 5000, 1000, LIMIT)).toBe(list);
    expect(moveCueFree(list, "x", 0, 1000, LIMIT)).toBe(list);
  });

  it.each([
    ["start near the end pushes the end out", setCueStartFree, 950, [["a", 950, 1150]]],
    ["start past the media end stops 200 ms before it", setCueStartFree, 99_000, [["a", 59_800, 60_000]]],
    ["end below start + 200 stops there", setCueEndFree, 100, [["a", 0, 200]]],
    ["end past the media end stops at it", setCueEndFree, 99_000, [["a", 0, 60_000]]],
  ] as const)("%s", (_, operation, t, expected) => {
    expect(spans(operation([cue("a", 0, 1000)], "a", t, LIMIT))).toEqual(expected);
  });
});

describe("linked zone", () => {
  it("takes the cue and every cue overlapping it as its group", () => {
    const list = [cue("a", 1200, 3000), cue("b", 2000, 4000), cue("c", 4000, 5000), cue("d", 0, 1300)];
    expect([...linkedGroupOf(list, "a").keys()]).toEqual(["a", "b", "d"]);
    expect(linkedGroupOf(list, "x").size).toBe(0);
  });

  it("moves the group together, within 0 and the media end as a whole", () => {
    const list = [cue("a", 1200, 3000), cue("b", 2000, 4000), cue("c", 8000, 9000)];
    const group = linkedGroupOf(list, "a");
    expect(spans(moveCueGroup(list, "a", group, -5000, LIMIT))).toEqual([["a", 0, 1800], ["b", 800, 2800], ["c", 8000, 9000]]);
    expect(spans(moveCueGroup(list, "a", group, 99_000, LIMIT))).toEqual([["c", 8000, 9000], ["a", 57_200, 59_000], ["b", 58_000, 60_000]]);
  });

  it("returns the same list for a shift of 0, an empty group, or a drag back to the start", () => {
    const list = [cue("a", 0, 1000)];
    const group = linkedGroupOf(list, "a");
    expect(moveCueGroup(list, "a", group, -300, LIMIT)).toBe(list);
    expect(moveCueGroup(list, "a", new Map(), 500, LIMIT)).toBe(list);
    const moved = moveCueGroup(list, "a", group, 500, LIMIT);
    expect(moveCueGroup(moved, "a", group, 500, LIMIT)).toBe(moved);
  });

  it.each([
    ["end: the next cue starts at the cut", "a", "end", 1500, [["a", 0, 1500], ["b", 1500, 5000]]],
    ["end: stops 200 ms before the next cue's end", "a", "end", 4900, [["a", 0, 4800], ["b", 4800, 5000]]],
    ["end: keeps 200 ms after its own start", "a", "end", 50, [["a", 0, 200], ["b", 200, 5000]]],
    ["end of the last cue: up to the media end", "b", "end", 99_000, [["a", 0, 1000], ["b", 3000, 60_000]]],
    ["start: the previous cue ends at the cut", "b", "start", 2000, [["a", 0, 2000], ["b", 2000, 5000]]],
    ["start of the first cue: from 0", "a", "start", -100, [["a", 0, 1000], ["b", 3000, 5000]]],
    ["start of the first cue: keeps 200 ms", "a", "start", 900, [["a", 800, 1000], ["b", 3000, 5000]]],
  ] as const)("trimLinked %s", (_, id, edge, t, expected) => {
    expect(spans(trimLinked([cue("a", 0, 1000), cue("b", 3000, 5000)], id, edge, t, LIMIT))).toEqual(expected);
  });

  it("trimLinked changes nothing when the neighbours leave no range", () => {
    const list = [cue("p", 1000, 1150), cue("a", 1150, 1300)];
    expect(trimLinked(list, "a", "start", 1120, LIMIT)).toBe(list);
    expect(trimLinked(list, "p", "end", 1120, LIMIT)).toBe(list);
  });

  it("setCueStart and setCueEnd drag the shared cut when linked and stop at neighbours when not", () => {
    const list = [cue("a", 0, 1000), cue("b", 3000, 5000)];
    expect(spans(setCueEnd(list, "a", 4000, LIMIT))).toEqual([["a", 0, 4000], ["b", 4000, 5000]]);
    expect(spans(setCueEnd(list, "a", 4000, LIMIT, false))).toEqual([["a", 0, 3000], ["b", 3000, 5000]]);
    expect(spans(setCueStart(list, "b", 500, LIMIT, false))).toEqual([["a", 0, 1000], ["b", 1000, 5000]]);
    expect(spans(setCueStart(list, "b", 500, LIMIT))).toEqual([["a", 0, 500], ["b", 500, 5000]]);
  });
});

describe("snap zone", () => {
  it("swaps two cues' times, lengths travelling with them", () => {
    const list = [cue("a", 0, 1000), cue("b", 2000, 4000)];
    expect(spans(swapCueTimes(list, "a", "b"))).toEqual([["b", 0, 1000], ["a", 2000, 4000]]);
    expect(swapCueTimes(list, "a", "x")).toBe(list);
  });

  const list = [cue("a", 0, 1000), cue("drag", 2000, 3000), cue("b", 5000, 7000), cue("c", 9000, 10_000)];
  it.each([
    ["lands in the gap that holds its centre", 3500, 0, { kind: "place", startMs: 3500, endMs: 4500 }],
    ["is pushed back inside the gap", 4300, 0, { kind: "place", startMs: 4000, endMs: 5000 }],
    ["keeps the grab offset", 4000, 500, { kind: "place", startMs: 3500, endMs: 4500 }],
    ["cancels a drop where it already is", 2000.3, 0, { kind: "cancel" }],
    ["swaps with a direct neighbour grabbed in its middle", 6000, 0, { kind: "swap", otherId: "b" }],
    ["refuses an edge of the neighbour", 5400, 0, { kind: "invalid", reason: "occupied" }],
    ["refuses a neighbour at 80 %", 6600, 900, { kind: "invalid", reason: "occupied" }],
    ["refuses a cue two places away", 9200, 0, { kind: "invalid", reason: "occupied" }],
    ["refuses a centre on a cue the pointer is not on", 4600, 0, { kind: "invalid", reason: "no-space" }],
    ["keeps a drop past the media end inside it", 59_900, 0, { kind: "place", startMs: 59_000, endMs: 60_000 }],
  ] as const)("a drop %s", (_, pointer, grab, verdict) => {
    expect(planSnapDrop(list, "drag", pointer, LIMIT, grab)).toEqual(verdict);
  });

  it("picks the gap that begins exactly at the centre", () => {
    const touching = [cue("a", 0, 1000), cue("drag", 5000, 6000)];
    expect(planSnapDrop(touching, "drag", 500, LIMIT)).toEqual({ kind: "place", startMs: 1000, endMs: 2000 });
  });

  it("refuses a gap shorter than the cue and a cue not in the list", () => {
    const narrow = [cue("a", 0, 1000), cue("b", 1900, 3000), cue("drag", 5000, 6000)];
    expect(planSnapDrop(narrow, "drag", 1000, LIMIT)).toEqual({ kind: "invalid", reason: "gap-too-small" });
    expect(planSnapDrop(narrow, "x", 1000, LIMIT)).toEqual({ kind: "invalid", reason: "missing" });
  });

  it("measures gaps from the largest end so far, so a drop never lands on top of a long cue", () => {
    // "long" runs 0-10,000; "short" sits on it at 2,000-3,000 and "next" starts at 5,000. The span
    // 3,000-5,000 is no gap: "long" still covers it.
    const layered = [cue("long", 0, 10_000), cue("short", 2000, 3000), cue("next", 5000, 6000), cue("drag", 20_000, 21_000)];
    const verdict = planSnapDrop(layered, "drag", 3500, LIMIT);
    expect(verdict).toEqual({ kind: "invalid", reason: "occupied" });
    expect(planSnapDrop(layered, "drag", 11_000, LIMIT)).toEqual({ kind: "place", startMs: 11_000, endMs: 12_000 });
  });

  it("applies only place and swap verdicts", () => {
    expect(spans(applySnapDrop(list, "drag", { kind: "place", startMs: 3500, endMs: 4500 }))[1]).toEqual(["drag", 3500, 4500]);
    expect(spans(applySnapDrop(list, "drag", { kind: "swap", otherId: "b" }))).toEqual([
      ["a", 0, 1000],
      ["b", 2000, 3000],
      ["drag", 5000, 7000],
      ["c", 9000, 10_000],
    ]);
    for (const verdict of [{ kind: "cancel" }, { kind: "invalid", reason: "occupied" }] as const) {
      expect(applySnapDrop(list, "drag", verdict)).toBe(list);
    }
  });
});
