import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  assAlphaColor,
  assColor,
  assEventText,
  assSideMargin,
  assStyleLine,
  buildAssScript,
  buildForceStyle,
  burnInTexts,
  formatAssTime,
  previewScale,
} from "../../src/lib/ass";
import type { Cue } from "../../src/lib/cues";
import { DEFAULT_SPEAKER_COLORS, DEFAULT_SPEAKER_NAMES } from "../../src/lib/speakers";
import { defaultPrimaryStyle, defaultSecondaryStyle, type SubtitleStyle } from "../../src/lib/subtitleStyle";
import { cue } from "./support/cueFactory";

const primary = (change: Partial<SubtitleStyle> = {}): SubtitleStyle => ({ ...defaultPrimaryStyle, ...change });
const events = (script: string) => script.split("\n").filter((line) => line.startsWith("Dialogue:"));

describe("ASS values", () => {
  it.each([
    ["#102030", "302010"],
    ["#ABCDEF", "EFCDAB"],
    ["#abc", "FFFFFF"],
    ["102030", "FFFFFF"],
    ["#10203g", "FFFFFF"],
    ["#12,:'x", "FFFFFF"],
    ["#102030&H00", "FFFFFF"],
    [undefined, "FFFFFF"],
  ])("assColor(%j) is %s", (color, ass) => {
    expect(assColor(color)).toBe(ass);
  });

  it.each([
    [80, "33"],
    [100, "00"],
    [0, "FF"],
    [150, "00"],
    [-5, "FF"],
  ])("opacity %d gives alpha %s", (opacity, alpha) => {
    expect(assAlphaColor("#000000", opacity)).toBe(`${alpha}000000`);
  });

  it.each([
    [90, 96],
    [100, 0],
    [40, 576],
    [20, 576],
    [undefined, 96],
  ])("maxWidthPercent %j gives side margins of %d", (width, margin) => {
    expect(assSideMargin({ maxWidthPercent: width as number })).toBe(margin);
  });

  it.each([
    [1234, "0:00:01.23"],
    [5678.9, "0:00:05.67"],
    [-10, "0:00:00.00"],
    [36_000_000, "10:00:00.00"],
  ])("formatAssTime(%d) is %s", (ms, text) => {
    expect(formatAssTime(ms)).toBe(text);
  });

  it("scales the preview by the content height", () => {
    expect([previewScale(0), previewScale(-1), previewScale(540)]).toEqual([1, 1, 0.5]);
  });
});

describe("ASS script", () => {
  it("writes speakers, both languages, line breaks and escaped braces (golden)", () => {
    const cues: Cue[] = [
      cue("1", 1234, 5678.9, "Two lines\nof text", { textSecondary: "Zwei Zeilen" }),
      cue("2", 6000, 8000, "- I said {hello}", { speakerId: 1, speakerLabel: "Speaker 2" }),
      cue("3", 6500, 8000, "- Who?", { speakerId: 2, speakerLabel: "Speaker 3", textSecondary: "Wer?" }),
      cue("4", 3_600_000, 3_601_000, "Back\\slash stays"),
    ];
    const script = buildAssScript(cues, primary(), "both", { ...defaultSecondaryStyle }, DEFAULT_SPEAKER_COLORS, {
      ...DEFAULT_SPEAKER_NAMES,
      b: "Bea",
    });
    expect(script).toBe(readFileSync(new URL("../fixtures/ass/dialogue.ass", import.meta.url), "utf8"));
  });

  it("shows text in braces instead of reading it as an override block", () => {
    expect(assEventText("{\\an8}top {b}")).toBe("\\{\\an8\\}top \\{b\\}");
    expect(assEventText("a\r\nb\rc\nd")).toBe("a\\Nb\\Nc\\Nd");
  });

  it("keeps a typed backslash before N, n or h from acting as a line break or hard space", () => {
    expect(assEventText("C:\\new\\hello 50\\h50 \\N")).toBe("C:\\\u2060new\\\u2060hello 50\\\u2060h50 \\\u2060N");
    expect(assEventText("a\\b\nc")).toBe("a\\b\\Nc");
  });

  it.each([
    ["primary", ["Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Hi", "Dialogue: 0,0:00:01.00,0:00:02.00,SpeakerB,,0,0,0,,Bye"]],
    ["secondary", ["Dialogue: 0,0:00:00.00,0:00:01.00,Secondary,,0,0,0,,Hallo", "Dialogue: 0,0:00:01.00,0:00:02.00,SpeakerB,,0,0,0,,Bye"]],
    [
      "both",
      [
        "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,112,,Hi",
        "Dialogue: 1,0:00:00.00,0:00:01.00,Secondary,,0,0,0,,Hallo",
        "Dialogue: 0,0:00:01.00,0:00:02.00,SpeakerB,,0,0,0,,Bye",
      ],
    ],
  ] as const)("mode %s", (mode, lines) => {
    const cues = [cue("a", 0, 1000, "Hi", { textSecondary: "Hallo" }), cue("b", 1000, 2000, "Bye", { speakerId: 1 })];
    expect(events(buildAssScript(cues, primary(), mode))).toEqual(lines);
  });

  it("ends an empty script with an empty line after the events header", () => {
    const script = buildAssScript([], primary());
    expect(script.endsWith("[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n\n")).toBe(true);
    expect(script.split("\n").filter((line) => line.startsWith("Style: "))).toHaveLength(4);
  });
});

describe("what a burn-in sends", () => {
  it("sends force_style only while no cue has second-language text", () => {
    const secondary = { ...defaultSecondaryStyle };
    const one = burnInTexts([cue("a", 0, 1000, "Hi", { textSecondary: "  " })], primary(), secondary);
    expect(one.forceStyle).toBe(buildForceStyle(primary()));
    expect(one.assContent).toBe(buildAssScript([cue("a", 0, 1000, "Hi", { textSecondary: "  " })], primary(), "both", secondary));
    expect(burnInTexts([cue("a", 0, 1000, "Hi", { textSecondary: "Hallo" })], primary(), secondary).forceStyle).toBe("");
  });
});

describe("style line and force_style", () => {
  it("writes the default primary style's force_style text", () => {
    expect(buildForceStyle(primary())).toBe(
      "FontName=Arial,FontSize=48,PrimaryColour=&H00FFFFFF&,OutlineColour=&H00000000&,BackColour=&H33000000&,BorderStyle=3,Outline=2,Shadow=2,Alignment=2,MarginV=40,MarginL=96,MarginR=96,Bold=0,Italic=0",
    );
  });

  it("writes a style line field by field", () => {
    const line = assStyleLine("X", primary({ bold: true, italic: true, shadow: false, color: "#102030", boxOpacity: 0, maxWidthPercent: 20 }));
    expect(line).toBe("Style: X,Arial,48,&H00302010&,&H00FFFFFF&,&H00000000&,&HFF000000&,-1,-1,0,0,100,100,0,0,3,2,0,2,576,576,40,1");
  });

  it.each([
    ["Jim's Hand", "Jim's Hand"],
    ["A,B", "A B"],
    ["Evil\nStyle: Injected,Arial", "Evil Style: Injected Arial"],
    ["Semi;colon [x] back\\slash: ok", "Semi;colon [x] back\\slash: ok"],
  ])("keeps the style line's fields and lines intact for the font %j", (fontName, written) => {
    const line = assStyleLine("Default", primary({ fontName }));
    expect(line.split(",")).toHaveLength(23);
    expect(line.split(",")[1]).toBe(written);
    expect(line).not.toMatch(/[\r\n]/);
  });

  it.each([
    ["Jim's Hand"],
    ["Arial:fontsdir=/tmp"],
    ["Arial',force_style='x"],
    ["A,Bold=1"],
    ["x;drawtext=text=pwned"],
    ["[in]"],
    ["back\\slash"],
    ["two\nlines"],
  ])("leaves out a font name that would break or inject into the filter graph: %j", (fontName) => {
    const text = buildForceStyle(primary({ fontName }));
    expect(text).not.toMatch(/['":;[\]\\\n\r]/);
    expect(text.startsWith("FontSize=48,")).toBe(true);
    expect(text.split(",")).toHaveLength(13);
  });

  it("takes only #rrggbb colours and finite numbers into either text", () => {
    const hostile = primary({
      color: "#fff',x='1",
      outlineColor: "red",
      backColor: "#000000:x",
      fontSizePx: "48,Bold=1" as unknown as number,
      marginV: Number.NaN,
      outline: Infinity,
    });
    const forced = buildForceStyle(hostile);
    expect(forced).toContain("FontSize=48,PrimaryColour=&H00FFFFFF&,OutlineColour=&H00FFFFFF&,BackColour=&H33FFFFFF&");
    expect(forced).toContain("Outline=2,");
    expect(forced).toContain("MarginV=40,");
    expect(forced).not.toMatch(/[':]/);
    expect(assStyleLine("Default", hostile).split(",")).toHaveLength(23);
  });
});
