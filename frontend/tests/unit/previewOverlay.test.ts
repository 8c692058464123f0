import { describe, expect, it } from "vitest";
import { assColor } from "../../src/lib/ass";
import { beginMove, beginResize, colorChannels, dragTo, lineCss, linePlacement, overlayLines, pictureRect, PictureClicks, type OverlayInput } from "../../src/lib/previewOverlay";
import { DEFAULT_SPEAKER_COLORS, DEFAULT_SPEAKER_NAMES } from "../../src/lib/speakers";
import { defaultPrimaryStyle, defaultSecondaryStyle, readSubtitleStyle, type SubtitleStyle } from "../../src/lib/subtitleStyle";
import { cue } from "./support/cueFactory";

describe("picture rectangle", () => {
  it.each([
    ["a wide frame in a tall box is letterboxed", 800, 800, 1920, 1080, { left: 0, top: 175, width: 800, height: 450 }],
    ["a tall frame in a wide box is pillarboxed", 1000, 500, 320, 640, { left: 375, top: 0, width: 250, height: 500 }],
    ["an unknown frame size counts as 1920 × 1080", 960, 1000, null, null, { left: 0, top: 230, width: 960, height: 540 }],
    ["one unknown side counts as unknown", 960, 1000, 640, 0, { left: 0, top: 230, width: 960, height: 540 }],
  ])("%s", (_, w, h, fw, fh, expected) => {
    expect(pictureRect(w, h, fw, fh)).toEqual(expected);
  });

  it("is not worked out for a box without size", () => {
    expect(pictureRect(0, 300, 640, 360)).toBeNull();
    expect(pictureRect(300, -1, 640, 360)).toBeNull();
  });
});

const overlay = (change: Partial<OverlayInput>): OverlayInput => ({
  cues: [],
  timeMs: 0,
  style: defaultPrimaryStyle,
  styleSecondary: defaultSecondaryStyle,
  scale: 0.5,
  speakerColors: DEFAULT_SPEAKER_COLORS,
  speakerNames: DEFAULT_SPEAKER_NAMES,
  ...change,
});

describe("overlay lines", () => {
  it("stacks overlapping cues by their lines' heights above the first cue's second line, in the burn-in's colours", () => {
    const cues = [
      cue("a", 0, 3000, "first", { textSecondary: "erste" }),
      cue("b", 1000, 4000, "second", { speakerId: 1, textSecondary: "zweite" }),
    ];
    const style = { ...defaultPrimaryStyle, color: "#ff0000" };
    const lines = overlayLines(overlay({ cues, style, timeMs: 1500, scale: 0.45, speakerNames: { ...DEFAULT_SPEAKER_NAMES, b: "Bea" } }));
    // At 0.45 a 36-unit line is 57 units high with its padding and outline, a 48-unit line 72: the
    // first line stands on the second language's (12 + 57), the next on the first (69 + 72).
    expect(lines.map((l) => [l.line, l.cueId, l.shownText, l.rawText, l.style.marginV, l.style.color, l.stackOffset])).toEqual([
      ["primary", "a", "first", "first", 69, "#ff0000", 0],
      ["primary", "b", "Bea: second", "second", 141, "#fbbf24", 72],
      ["secondary", "a", "erste", "erste", 12, "#e5e5e5", 0],
    ]);
  });

  it("still shows the last cue at its end time, and nothing after it", () => {
    const cues = [cue("a", 0, 1000), cue("b", 2000, 3000)];
    expect(overlayLines(overlay({ cues, timeMs: 3000 })).map((l) => l.cueId)).toEqual(["b"]);
    expect(overlayLines(overlay({ cues, timeMs: 3001 }))).toEqual([]);
  });

  it("places a top-aligned line from the top and any other from the bottom, as wide as its share of the picture", () => {
    const picture = { left: 0, top: 0, width: 960, height: 540 };
    expect(linePlacement({ ...defaultPrimaryStyle, alignment: 8, marginV: 100 }, 0.5, picture)).toEqual({ top: 50, maxWidth: 864 });
    expect(linePlacement({ ...defaultPrimaryStyle, marginV: 100, maxWidthPercent: 50 }, 0.5, picture)).toEqual({ bottom: 50, maxWidth: 480 });
  });
});

describe("line look", () => {
  const outlined: SubtitleStyle = { ...defaultPrimaryStyle, borderStyle: 1, outline: 2, shadow: true, outlineColor: "#ff0000", backColor: "#0000ff" };

  it("scales the font and padding, with floors for a tiny picture", () => {
    expect(lineCss(defaultPrimaryStyle, 0.5)).toMatchObject({ fontSize: "24px", padding: "2px 4px", fontWeight: 400, fontStyle: "normal", lineHeight: 1.25 });
    expect(lineCss({ ...defaultPrimaryStyle, bold: true, italic: true }, 0.01)).toMatchObject({ fontSize: "8px", padding: "1px 2px", fontWeight: 700, fontStyle: "italic" });
  });

  it("draws an opaque box with a stroke and no shadow", () => {
    const css = lineCss({ ...defaultPrimaryStyle, backColor: "#102030", boxOpacity: 50 }, 1);
    expect(css).toMatchObject({ background: "rgba(16, 32, 48, 0.5)", WebkitTextStroke: "2px #000000" });
    expect(css.textShadow).toBeUndefined();
  });

  it("draws an outline as eight unblurred shadows, then the two soft shadows", () => {
    const shadows = lineCss(outlined, 1).textShadow!.split(/, (?![^(]*\))/);
    expect(shadows).toHaveLength(10);
    expect(shadows.slice(0, 3)).toEqual(["2px 0px 0 rgba(255, 0, 0, 1)", "1.414px 1.414px 0 rgba(255, 0, 0, 1)", "0px 2px 0 rgba(255, 0, 0, 1)"]);
    expect(shadows.slice(8)).toEqual(["0 2px 4px rgba(255, 0, 0, 0.9)", "2px 2px 4px rgba(0, 0, 255, 0.765)"]);
    expect(lineCss(outlined, 1).background).toBeUndefined();
  });

  it("draws plain text for an outline of 0 without shadow", () => {
    const css = lineCss({ ...outlined, outline: 0, shadow: false }, 1);
    expect(css.textShadow).toBeUndefined();
    expect(css.WebkitTextStroke).toBeUndefined();
  });

  it("reads #rgb as black when drawing, and a stored #rgb colour is spelled out so preview and burn-in agree", () => {
    expect(lineCss({ ...defaultPrimaryStyle, backColor: "#fff" }, 1).background).toBe("rgba(0, 0, 0, 0.8)");
    const loaded = readSubtitleStyle({ ...defaultPrimaryStyle, color: "#abc" }, defaultPrimaryStyle);
    expect(colorChannels(loaded.color)).toEqual([0xaa, 0xbb, 0xcc]);
    expect(assColor(loaded.color)).toBe("CCBBAA");
  });
});

describe("line drags", () => {
  // A 540-pixel picture whose top is at 100 in the window: one pixel is two 1080-line units.
  const picture = { top: 100, height: 540 };
  const grab = (style: SubtitleStyle, pointerY: number, lineTop: number, lineBottom: number, stackOffset = 0) =>
    beginMove({ line: "primary", pointerY, style, lineTop, lineBottom, picture, stackOffset });

  it("moves a bottom-aligned line up and a top-aligned line down to raise its margin, keeping the grab point", () => {
    const bottom = { ...defaultPrimaryStyle, marginV: 40 };
    // Line bottom at 640 - 20 = 620; taken 10 px above its bottom edge.
    const up = grab(bottom, 610, 590, 620);
    expect(dragTo(up, 610, 2).change).toEqual({ marginV: 40 });
    expect(dragTo(up, 560, 2).change).toEqual({ marginV: 140 });
    const top = { ...defaultPrimaryStyle, alignment: 8, marginV: 40 };
    const down = grab(top, 125, 120, 150);
    expect(dragTo(down, 125, 8).change).toEqual({ marginV: 40 });
    expect(dragTo(down, 175, 8).change).toEqual({ marginV: 140 });
  });

  it("keeps the margin within 0..1080 and the font size within 8..400", () => {
    const move = grab(defaultPrimaryStyle, 610, 590, 620);
    expect(dragTo(move, 2000, 2).change).toEqual({ marginV: 0 });
    expect(dragTo(move, -2000, 2).change).toEqual({ marginV: 1080 });
    const resize = beginResize("primary", 500, defaultPrimaryStyle, picture);
    expect(dragTo(resize, 510, 2).change).toEqual({ fontSizePx: 68 });
    expect(dragTo(resize, 100, 2).change).toEqual({ fontSizePx: 8 });
    expect(dragTo(resize, 900, 2).change).toEqual({ fontSizePx: 400 });
  });

  it("does not make a stacked line jump: the margin it sets is the style's own, without the stacking", () => {
    // The second of two cues at scale 0.5 is drawn 24 units higher: its bottom edge at 640 - 32 = 608.
    const stacked = grab(defaultPrimaryStyle, 600, 580, 608, 24);
    expect(dragTo(stacked, 600, 2).change).toEqual({ marginV: 40 });
    expect(dragTo(stacked, 590, 2).change).toEqual({ marginV: 60 });
  });

  it("counts as moved only beyond 3 px, while reporting every change", () => {
    const move = grab(defaultPrimaryStyle, 610, 590, 620);
    const small = dragTo(move, 607, 2);
    expect(small).toEqual({ drag: move, change: { marginV: 46 } });
    const far = dragTo(small.drag, 606, 2);
    expect(far.drag.moved).toBe(true);
    expect(dragTo(far.drag, 610, 2).drag.moved).toBe(true);
  });
});

describe("picture clicks", () => {
  it("swallows only the first click after an armed gesture", () => {
    const clicks = new PictureClicks();
    expect(clicks.click()).toBe(true);
    clicks.arm();
    expect([clicks.click(), clicks.click()]).toEqual([false, true]);
  });
});
