import { describe, expect, it } from "vitest";
import { buildAssScript } from "../../src/lib/ass";
import { lineHeight, stackLines, textLineCount } from "../../src/lib/lineStack";
import { overlayLines } from "../../src/lib/previewOverlay";
import { DEFAULT_SPEAKER_NAMES } from "../../src/lib/speakers";
import { defaultPrimaryStyle, defaultSecondaryStyle, type SubtitleStyle } from "../../src/lib/subtitleStyle";
import { cue } from "./support/cueFactory";

const style = (change: Partial<SubtitleStyle> = {}): SubtitleStyle => ({ ...defaultPrimaryStyle, ...change });

describe("line heights", () => {
  it.each([
    ["one short line", "Hello there", style(), 1],
    ["its own line breaks", "one\r\ntwo\nthree", style(), 3],
    ["a line too wide for 90 % of the picture wraps", "word ".repeat(16).trim(), style(), 2],
    ["a narrower share wraps sooner", "word ".repeat(16).trim(), style({ maxWidthPercent: 40 }), 4],
    ["wide characters take a whole font size each", "字".repeat(40), style(), 2],
  ])("%s", (_, text, lineStyle, lines) => {
    expect(textLineCount(text, lineStyle)).toBe(lines);
  });

  it("grows with font size, outline and line count, and holds the preview's floors on a small picture", () => {
    expect(lineHeight(style(), "a")).toBe(48 * 1.25 + 8 + 4);
    expect(lineHeight(style({ fontSizePx: 64, outline: 6 }), "a\nb")).toBe(2 * 64 * 1.25 + 8 + 12);
    // At 0.1 the font is drawn at 8 px, not 4.8: 8 × 1.25 + 2 px of padding is 120 units.
    expect(lineHeight(style(), "a", 0.1)).toBe(120 + 4);
  });
});

describe("stacking", () => {
  const second = (change: Partial<SubtitleStyle>, height = 50) => ({ style: { ...defaultSecondaryStyle, ...change }, height });

  it.each([
    ["the second language under the first lifts it", style(), second({ marginV: 12 }), { primary: [62, 122], secondary: 12 }],
    ["on equal margins the second language stays at the edge", style(), second({ marginV: 40 }), { primary: [90, 150], secondary: 40 }],
    ["a second language far enough below moves nothing", style({ marginV: 200 }), second({ marginV: 12 }), { primary: [200, 260], secondary: 12 }],
    ["a second language further out moves past both lines", style(), second({ marginV: 60 }), { primary: [40, 100], secondary: 170 }],
    ["on top, the same rule from the top edge", style({ alignment: 8 }), second({ alignment: 8, marginV: 12 }), { primary: [62, 122], secondary: 12 }],
    ["lines on opposite edges stay where they are", style(), second({ alignment: 8, marginV: 12 }), { primary: [40, 100], secondary: 12 }],
  ])("%s", (_, primary, secondary, margins) => {
    expect(stackLines(primary, [60, 70], secondary)).toEqual(margins);
  });
});

describe("preview and burn-in agree", () => {
  it("on each speaker's text colour and on the margins of the two languages", () => {
    const primary = style({ color: "#123456", fontSizePx: 64 });
    const colors = { a: "#ffffff", b: "#00ff00", c: "#0000ff" };
    const script = buildAssScript(
      ([0, 1, 2] as const).map((speakerId) => cue(`s${speakerId}`, speakerId * 1000, speakerId * 1000 + 900, "Words\nmore words", { speakerId, textSecondary: "Worte" })),
      primary,
      "both",
      defaultSecondaryStyle,
      colors,
    );
    const styleColour = (name: string) => new RegExp(`^Style: ${name},[^,]*,[^,]*,&H00([0-9A-F]{6})&`, "m").exec(script)![1];
    const assRgb = (bgr: string) => `#${bgr.slice(4, 6)}${bgr.slice(2, 4)}${bgr.slice(0, 2)}`.toLowerCase();
    const events = script.split("\n").filter((line) => line.startsWith("Dialogue:"));
    for (const speakerId of [0, 1, 2] as const) {
      const [lineOne, lineTwo] = overlayLines({
        cues: [cue(`s${speakerId}`, 0, 900, "Words\nmore words", { speakerId, textSecondary: "Worte" })],
        timeMs: 100,
        style: primary,
        styleSecondary: defaultSecondaryStyle,
        scale: 1,
        speakerColors: colors,
        speakerNames: DEFAULT_SPEAKER_NAMES,
      });
      const [first, secondLanguage] = events.slice(2 * speakerId, 2 * speakerId + 2).map((line) => line.split(","));
      expect(lineOne.style.color, `speaker ${speakerId}`).toBe(assRgb(styleColour(first[3])));
      expect(lineOne.style.marginV).toBe(Number(first[7]));
      expect(first[7]).not.toBe("0");
      expect([secondLanguage[3], secondLanguage[7]]).toEqual(["Secondary", "0"]);
      expect(lineTwo.style.marginV).toBe(defaultSecondaryStyle.marginV);
    }
  });
});
