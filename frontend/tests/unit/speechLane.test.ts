import { describe, expect, it } from "vitest";
import { barColor, laneBars } from "../../src/lib/speechLane";

describe("speech lane bars", () => {
  it("draws a level of exactly 0.15 and not 0.149, with the inset, width and colour of its slot", () => {
    // 4 buckets of 100 ms over 400 px: slots of 100 px.
    const bars = laneBars({ bucketMs: 100, levels: [0.15, 0.149, 1, 0] }, 400, 0, 400, 400);
    expect(bars).toEqual([
      { x: 8, width: 84, level: 0.15 },
      { x: 208, width: 84, level: 1 },
    ]);
    expect(barColor(0.5)).toBe("rgba(74, 222, 128, 0.575)");
    expect(barColor(1)).toBe("rgba(74, 222, 128, 0.800)");
  });

  it("counts levels past the end of the list as 0 and widens the slots of the buckets in view", () => {
    // The video holds 10 buckets, the list only 2; the view shows buckets 1 to 2 at 200 px each.
    const bars = laneBars({ bucketMs: 100, levels: [0.5, 0.6] }, 1000, 100, 200, 400);
    expect(bars).toEqual([{ x: 16, width: 168, level: 0.6 }]);
    expect(laneBars({ bucketMs: 100, levels: [0.5, 0.6] }, 1000, 500, 500, 400)).toEqual([]);
  });

  it("shows the loudest bucket of each pixel column when buckets are narrower than a pixel", () => {
    // 8 buckets over 2 px: four per column.
    const bars = laneBars({ bucketMs: 50, levels: [0.1, 0.9, 0.2, 0, 0, 0.14, 0.3, 0] }, 400, 0, 400, 2);
    expect(bars).toEqual([
      { x: 0, width: 1, level: 0.9 },
      { x: 1, width: 1, level: 0.3 },
    ]);
  });

  it("keeps a two-hour lane at one bar per column at most", () => {
    const levels = Array.from({ length: 144_000 }, (_, i) => (i % 7) / 6);
    expect(laneBars({ bucketMs: 50, levels }, 7_200_000, 0, 7_200_000, 800).length).toBeLessThanOrEqual(800);
  });

  it.each([
    ["a bucket width of 0", { bucketMs: 0, levels: [1] }, 100],
    ["a negative bucket width", { bucketMs: -50, levels: [1] }, 100],
    ["a bucket width that is not a number", { bucketMs: Number.NaN, levels: [1] }, 100],
    ["no levels", { bucketMs: 50, levels: [] }, 100],
    ["no duration", { bucketMs: 50, levels: [1] }, 0],
  ])("draws nothing for %s", (_, data, duration) => {
    expect(laneBars(data, duration, 0, 100, 100)).toEqual([]);
  });
});
