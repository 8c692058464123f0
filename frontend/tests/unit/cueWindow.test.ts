import { describe, expect, it } from "vitest";
import { cardWindow, drawnIndices, indicesOf } from "../../src/lib/cueWindow";
import { cue } from "./support/cueFactory";

describe("the cards the list draws", () => {
  it.each([
    ["the top of a long list", 0, { from: 0, to: 16 }],
    ["the middle, widened and rounded out to whole steps", 100 * 50 + 10, { from: 88, to: 120 }],
    ["past the end", 1_000_000, { from: 999, to: 1000 }],
  ])("covers the view at %s", (_, offset, expected) => {
    expect(cardWindow(offset, 300, 50, 1000)).toEqual(expected);
  });

  it("changes only once the scroll crosses a whole step", () => {
    expect(cardWindow(5000, 300, 50, 1000)).toEqual(cardWindow(5000 + 3 * 50, 300, 50, 1000));
    expect(cardWindow(5000, 300, 50, 1000)).not.toEqual(cardWindow(5000 + 8 * 50, 300, 50, 1000));
  });

  it("draws the window, both ends and each kept card with its neighbours, ascending and once each", () => {
    expect(drawnIndices(100, { from: 40, to: 43 }, [70, 41, -1, 99])).toEqual([0, 40, 41, 42, 69, 70, 71, 98, 99]);
    expect(drawnIndices(1, { from: 0, to: 1 }, [0])).toEqual([0]);
    expect(drawnIndices(0, { from: 0, to: 0 }, [])).toEqual([]);
  });

  it("finds the kept cards' indices: the first record with each id, -1 for none", () => {
    const cues = [cue("a", 0, 1), cue("b", 1, 2), cue("c", 2, 3), cue("b", 3, 4)];
    expect(indicesOf(cues, ["c", null, "b", "x", undefined, "c"])).toEqual([2, -1, 1, -1, -1, 2]);
    expect(indicesOf([], ["a"])).toEqual([-1]);
  });
});
