import { describe, expect, it } from "vitest";
import { clampSidebarWidth, placeInside } from "../../src/lib/layout";

const LIMITS = { minRight: 280, maxRight: 640, minLeft: 380 };

describe("layout", () => {
  it.each([
    [480, 1280, 480],
    [900, 1280, 640],
    [100, 1280, 280],
    [480, 600, 280], // narrower than 280 + 380 + 10: the sidebar keeps its minimum
    [480, 800, 410],
  ])("wanted %j in %j px gives %j", (wanted, available, width) => {
    expect(clampSidebarWidth(wanted, available, LIMITS)).toBe(width);
  });

  it("keeps a menu 8 px inside the window", () => {
    const box = { width: 200, height: 150 };
    const win = { width: 1000, height: 700 };
    expect(placeInside(990, 690, box, win)).toEqual({ left: 792, top: 542 });
    expect(placeInside(2, 3, box, win)).toEqual({ left: 8, top: 8 });
    expect(placeInside(100, 100, box, win)).toEqual({ left: 100, top: 100 });
  });
});
