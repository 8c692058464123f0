import { describe, expect, it } from "vitest";
import {
  blocksInView,
  followPlayhead,
  ghostSpan,
  hitBlock,
  panStartAt,
  panThumb,
  playheadPercent,
  timeAtX,
  wheelView,
  zoomLabel,
  zoomTo,
  type View,
} from "../../src/lib/timelineView";
import { cue } from "./support/cueFactory";

const D = 100_000;
const at = (zoom: number, startMs: number): View => ({ zoom, startMs });

describe("zoom", () => {
  it.each([
    ["centres the view on the playhead", 2, 50_000, at(2, 25_000)],
    ["rests at the start when the playhead is near it", 2, 10_000, at(2, 0)],
    ["rests at the end when the playhead is near it", 4, 95_000, at(4, 75_000)],
    ["clamps above the maximum", 5000, 50_000, at(1024, 50_000 - D / 1024 / 2)],
    ["clamps below 1, where the whole video shows", 0.2, 50_000, at(1, 0)],
  ])("%s", (_, zoom, playhead, expected) => {
    expect(zoomTo(zoom, playhead, D)).toEqual(expected);
  });

  it.each([
    [1, "1.0×"],
    [1.25, "1.3×"],
    [99.4, "99.4×"],
    [100, "100×"],
    [1024, "1024×"],
  ])("shows zoom %s as %s", (zoom, label) => {
    expect(zoomLabel(zoom)).toBe(label);
  });
});

describe("wheel", () => {
  const zoomed = at(4, 40_000);
  it.each([
    ["a small wheel step without Ctrl is left to the page", at(4, 40_000), { deltaY: 1.5, zoomKey: false }, false, at(4, 40_000)],
    ["a wheel step at zoom 1 is swallowed and changes nothing", at(1, 0), { deltaY: 100, zoomKey: false }, true, at(1, 0)],
    ["pans by deltaY ÷ 200 view lengths", zoomed, { deltaY: 100, zoomKey: false }, true, at(4, 52_500)],
    ["pans no further than the end", zoomed, { deltaY: 2000, zoomKey: false }, true, at(4, 75_000)],
    ["zooms in by 1.25 below 32", at(2, 25_000), { deltaY: -1, zoomKey: true }, true, at(2.5, 30_000)],
    ["zooms in by 1.35 from 32", at(32, 48_437.5), { deltaY: -3, zoomKey: true }, true, zoomTo(32 * 1.35, 50_000, D)],
    ["zooms out with deltaY above 0", at(2.5, 30_000), { deltaY: 3, zoomKey: true }, true, at(2, 25_000)],
    ["with Ctrl but no vertical movement does nothing", zoomed, { deltaY: 0, zoomKey: true }, true, zoomed],
  ] as const)("%s", (_, view, wheel, swallow, expected) => {
    const result = wheelView(view, wheel, 50_000, D);
    expect(result.swallow).toBe(swallow);
    expect(result.view).toEqual(expected);
  });
});

describe("follow", () => {
  // Zoom 4: the view is 25,000 ms long and the margin 3,000 ms.
  it.each([
    ["stays while the playhead is inside the band", at(4, 20_000), 30_000, at(4, 20_000)],
    ["moves the playhead to the right margin when it passes it", at(4, 20_000), 43_000, at(4, 21_000)],
    ["moves the playhead to the left margin when it falls behind it", at(4, 20_000), 21_000, at(4, 18_000)],
    ["stops at the start", at(4, 1000), 500, at(4, 0)],
    ["stops at the end", at(4, 70_000), 99_999, at(4, 75_000)],
    ["does not follow at zoom 1", at(1, 0), 90_000, at(1, 0)],
  ])("%s", (_, view, playhead, expected) => {
    expect(followPlayhead(view, playhead, D)).toEqual(expected);
  });

  it("clamps a start left beyond a shorter video", () => {
    expect(followPlayhead(at(4, 70_000), 70_001, 50_000)).toEqual(at(4, 37_500));
  });
});

describe("pointer and pan bar", () => {
  it("reads the time under the pointer, clamped to the track, 0 without a video", () => {
    expect(timeAtX(150, 100, 400, at(4, 20_000), D)).toBe(20_000 + (50 / 400) * 25_000);
    expect(timeAtX(-50, 100, 400, at(4, 20_000), D)).toBe(20_000);
    expect(timeAtX(900, 100, 400, at(4, 20_000), D)).toBe(45_000);
    expect(timeAtX(150, 100, 0, at(1, 0), D)).toBe(D);
    expect(timeAtX(150, 100, 400, at(1, 0), 0)).toBe(0);
    // Whole milliseconds, within a video whose end is not.
    expect(timeAtX(101, 100, 3, at(1, 0), 1000)).toBe(333);
    expect(timeAtX(900, 100, 400, at(1, 0), 17_892.9)).toBe(17_892);
  });

  it("centres the thumb on the pointer, within the video", () => {
    expect(panStartAt(0.5, at(4, 0), D)).toBe(37_500);
    expect(panStartAt(0.05, at(4, 0), D)).toBe(0);
    expect(panStartAt(1, at(4, 0), D)).toBe(75_000);
  });

  it.each([
    ["as wide as the view's share of the video", at(4, 25_000), 800, { leftPx: 200, widthPx: 200 }],
    ["at least 40 px", at(1024, 50_000), 800, { leftPx: 400, widthPx: 40 }],
    ["at least 4 per cent of a wide bar", at(1024, 50_000), 2000, { leftPx: 1000, widthPx: 80 }],
    ["kept inside the bar when widened at the end", at(1024, D - D / 1024), 800, { leftPx: 760, widthPx: 40 }],
    ["no wider than a bar narrower than 40 px", at(1024, D - D / 1024), 30, { leftPx: 0, widthPx: 30 }],
  ])("the thumb is %s", (_, view, bar, expected) => {
    const thumb = panThumb(view, D, bar);
    expect(thumb.leftPx).toBeCloseTo(expected.leftPx, 6);
    expect(thumb.widthPx).toBeCloseTo(expected.widthPx, 6);
    expect(thumb.leftPx + thumb.widthPx).toBeLessThanOrEqual(bar + 1e-9);
  });

  it("draws the playhead only between -2 and 102 per cent, clamped to the track", () => {
    expect(playheadPercent(50_000, at(1, 0), D)).toBe(50);
    expect(playheadPercent(101_000, at(1, 0), D)).toBe(100);
    expect(playheadPercent(103_000, at(1, 0), D)).toBeNull();
    expect(playheadPercent(19_600, at(4, 20_000), D)).toBe(0);
    expect(playheadPercent(19_000, at(4, 20_000), D)).toBeNull();
  });
});

describe("blocks", () => {
  const list = [cue("a", 0, 20_000), cue("b", 20_000, 20_100), cue("c", 30_000, 40_000), cue("d", 60_000, 70_000)];

  it("keeps a cue ending exactly at the view start and leaves out cues wholly outside", () => {
    const ids = blocksInView(list, at(4, 20_000), D, null).map((span) => span.cue.id);
    expect(ids.sort()).toEqual(["a", "b", "c"]);
  });

  it("takes the gap off each width, keeps the smallest width, and draws the selected cue last", () => {
    const spans = blocksInView(list, at(1, 0), D, "a");
    expect(spans.map((span) => span.cue.id)).toEqual(["b", "c", "d", "a"]);
    const byId = Object.fromEntries(spans.map((span) => [span.cue.id, span]));
    expect(byId.a.leftPct).toBe(0);
    expect(byId.a.widthPct).toBeCloseTo(19.88, 9);
    expect(byId.b.widthPct).toBe(0.35);
  });

  it("stacks by sorted index modulo 20", () => {
    const many = Array.from({ length: 22 }, (_, i) => cue(`c${i}`, i * 1000, i * 1000 + 500));
    const order = blocksInView(many, at(1, 0), D, null).map((span) => span.index);
    expect(order.slice(0, 4)).toEqual([0, 20, 1, 21]);
  });

  it("gives a ghost at least 0.4 per cent of the track", () => {
    expect(ghostSpan(50_000, 50_010, at(1, 0), D)).toEqual({ leftPct: 50, widthPct: 0.4 });
  });
});

describe("the nine zones of a block", () => {
  // A track of 1,000 × 112 px showing 0..10,000 ms: the blocks' band runs from 40.32 to 106 px.
  const track = { width: 1000, height: 112 };
  const blocks = blocksInView([cue("a", 1000, 3000), cue("b", 2000, 2100)], at(10, 0), D, "a");

  it.each([
    [101, 45, "start", "linked"],
    [107, 70, "start", "snap"],
    [101, 100, "start", "free"],
    [200, 45, "body", "linked"],
    [200, 70, "body", "snap"],
    [200, 100, "body", "free"],
    [297, 45, "end", "linked"],
    [297, 70, "end", "snap"],
    [297, 105, "end", "free"],
  ])("x %s, y %s is the %s %s zone", (x, y, part, zone) => {
    const hit = hitBlock(blocks, track, x, y);
    expect(hit && [hit.span.cue.id, hit.part, hit.zone]).toEqual(["a", part, zone]);
  });

  it("finds the topmost block, nothing above the band or in a gap, and tells the body's halves apart", () => {
    // b lies under the selected a.
    expect(hitBlock(blocks, track, 205, 50)?.span.cue.id).toBe("a");
    expect(hitBlock(blocks, track, 200, 30)).toBeNull();
    expect(hitBlock(blocks, track, 50, 70)).toBeNull();
    expect(hitBlock(blocks, track, 200, 72)?.upper).toBe(true);
    expect(hitBlock(blocks, track, 200, 74)?.upper).toBe(false);
  });

  it("splits a block narrower than two handles into its two edges", () => {
    const narrow = blocksInView([cue("n", 1000, 1100)], at(10, 0), D, null);
    expect(hitBlock(narrow, track, 101, 70)?.part).toBe("start");
    expect(hitBlock(narrow, track, 108, 70)?.part).toBe("end");
  });
});
