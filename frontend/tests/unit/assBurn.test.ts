// The ASS script and force_style text as FFmpeg's libass actually draws them: one frame burned onto a
// black picture and read back pixel by pixel.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildAssScript, buildForceStyle } from "../../src/lib/ass";
import type { Cue } from "../../src/lib/cues";
import { DEFAULT_SPEAKER_NAMES } from "../../src/lib/speakers";
import { defaultPrimaryStyle, defaultSecondaryStyle, type SubtitleStyle } from "../../src/lib/subtitleStyle";
import { cue } from "./support/cueFactory";

const WIDTH = 640;
const HEIGHT = 360;

const base = join(fileURLToPath(new URL(".", import.meta.url)), ".tmp");
let sandbox: string;
let env: NodeJS.ProcessEnv;

beforeAll(() => {
  mkdirSync(base, { recursive: true });
  sandbox = mkdtempSync(join(base, "assBurn-"));
  // Fontconfig keeps a cache in the home folder: give FFmpeg one inside the sandbox.
  const home = join(sandbox, "home");
  mkdirSync(home);
  env = { PATH: process.env.PATH, HOME: home, XDG_CACHE_HOME: join(home, ".cache"), XDG_RUNTIME_DIR: home, TMPDIR: home, LOCALAPPDATA: home };
});

afterAll(() => {
  rmSync(sandbox, { recursive: true, force: true });
  try {
    rmdirSync(base);
  } catch {
    // Another run still works in it.
  }
});

/** FFmpeg's filter-argument escaping of a path: the burn-in command line quotes paths this way. */
function filterPath(path: string): string {
  return path.replace(/\\/g, "/").replace(/'/g, "\\'").replace(/:/g, "\\:");
}

interface Frame {
  width: number;
  height: number;
  at(x: number, y: number): [number, number, number];
}

/** Burns the script onto one black frame (640 x 360 unless told) and answers its RGB pixels. */
function burn(script: string, forceStyle = "", width = WIDTH, height = HEIGHT): Frame {
  const name = `frame-${Math.random().toString(36).slice(2)}`;
  const assPath = join(sandbox, `${name}.ass`);
  const rgbPath = join(sandbox, `${name}.rgb`);
  writeFileSync(assPath, script);
  // The same filter forms the export uses: the ass filter, or the subtitles filter with force_style,
  // whose text the command line puts in apostrophes with each apostrophe escaped.
  const filter =
    forceStyle.trim() === ""
      ? `ass='${filterPath(assPath)}'`
      : `subtitles='${filterPath(assPath)}':force_style='${forceStyle.replace(/'/g, "\\'")}'`;
  execFileSync(
    "ffmpeg",
    ["-v", "error", "-y", "-f", "lavfi", "-i", `color=black:s=${width}x${height}:d=1`, "-vf", filter, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", rgbPath],
    { env, stdio: ["ignore", "pipe", "pipe"], timeout: 30_000 },
  );
  const pixels = readFileSync(rgbPath);
  expect(pixels.length).toBe(width * height * 3);
  return {
    width,
    height,
    at(x, y) {
      const i = (y * width + x) * 3;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}

/** Pixels in rows [top, bottom) matching the test. */
function count(frame: Frame, top: number, bottom: number, test: (rgb: [number, number, number]) => boolean): number {
  let n = 0;
  for (let y = top; y < bottom; y++) for (let x = 0; x < frame.width; x++) if (test(frame.at(x, y))) n++;
  return n;
}

const lit = ([r, g, b]: [number, number, number]) => r + g + b > 90;
const near = (want: [number, number, number]) => ([r, g, b]: [number, number, number]) =>
  Math.abs(r - want[0]) < 40 && Math.abs(g - want[1]) < 40 && Math.abs(b - want[2]) < 40;

// Large plain text without box, outline or shadow: every lit pixel is the text's own colour.
const plain = (change: Partial<SubtitleStyle> = {}): SubtitleStyle => ({
  ...defaultPrimaryStyle,
  fontName: "DejaVu Sans",
  fontSizePx: 110,
  borderStyle: 1,
  outline: 0,
  shadow: false,
  ...change,
});

describe("burning the ASS script with libass", { timeout: 60_000 }, () => {
  it("draws each speaker in its colour at the bottom and the second language at the top", () => {
    const cues: Cue[] = [
      cue("a", 0, 2000, "White words", { speakerId: 0 }),
      cue("b", 0, 2000, "Green words", { speakerId: 1 }),
      cue("c", 0, 2000, "Blue words", { speakerId: 2, textSecondary: "Rote Worte" }),
    ];
    const script = buildAssScript(
      cues,
      plain({ color: "#ffffff" }),
      "both",
      plain({ ...defaultSecondaryStyle, fontName: "DejaVu Sans", fontSizePx: 90, color: "#ff0000", alignment: 8, borderStyle: 1, outline: 0, shadow: false }),
      { a: "#ffff00", b: "#00ff00", c: "#0000ff" },
      DEFAULT_SPEAKER_NAMES,
    );
    const frame = burn(script);
    const top = [0, HEIGHT / 2] as const;
    const bottom = [HEIGHT / 2, HEIGHT] as const;

    expect(count(frame, ...bottom, near([255, 255, 255]))).toBeGreaterThan(200);
    expect(count(frame, ...bottom, near([0, 255, 0]))).toBeGreaterThan(200);
    expect(count(frame, ...bottom, near([0, 0, 255]))).toBeGreaterThan(200);
    // Speaker 0 keeps the style's own colour, not speaker colour a.
    expect(count(frame, 0, HEIGHT, near([255, 255, 0]))).toBe(0);
    expect(count(frame, ...top, near([255, 0, 0]))).toBeGreaterThan(200);
    expect(count(frame, ...bottom, near([255, 0, 0]))).toBe(0);
  });

  it.each([
    ["a large first line", 64, "Weiße Höhe"],
    ["a second language of two lines", 48, "Weiße Höhe\nÄrger über Öl"],
  ])("keeps the two languages apart with %s, each in its text colour", (_, size, secondText) => {
    // The box and outline are black, so only the text lights: yellow over red, with dark rows between.
    // At the script's own size, so that the small second line keeps its colour through the chroma.
    const first = { ...defaultPrimaryStyle, fontName: "DejaVu Sans", fontSizePx: size, color: "#ffff00" };
    const second = { ...defaultSecondaryStyle, fontName: "DejaVu Sans", color: "#ff0000" };
    const frame = burn(buildAssScript([cue("a", 0, 2000, "Typography gjpqy", { textSecondary: secondText })], first, "both", second), "", 1920, 1080);
    const rows = (test: (rgb: [number, number, number]) => boolean) => {
      const found: number[] = [];
      for (let y = 0; y < frame.height; y++) if (count(frame, y, y + 1, test) > 0) found.push(y);
      return found;
    };
    const yellow = rows(([r, g, b]) => r > 120 && g > 120 && b < 60);
    const red = rows(([r, g, b]) => r > 120 && g < 50 && b < 50);
    expect(yellow.length).toBeGreaterThan(5);
    expect(red.length).toBeGreaterThan(5);
    expect(Math.max(...yellow)).toBeLessThan(Math.min(...red) - 1);
  });

  it("shows text in braces instead of running it as an override", () => {
    // Read as an override, {\alpha&HFF&} would make the whole line invisible.
    const frame = burn(buildAssScript([cue("a", 0, 2000, "{\\alpha&HFF&}Shown")], plain()));
    expect(count(frame, 0, HEIGHT, lit)).toBeGreaterThan(300);
  });

  it("shows a typed backslash before n and h literally", () => {
    // In DejaVu Sans "\\" is "/" mirrored: drawn literally, C:\new\hello lights as many pixels, as far
    // right, as C:/new/hello; read as escapes it would draw "C: ew ello", narrower and with fewer.
    const inkOf = (text: string) => {
      const frame = burn(buildAssScript([cue("a", 0, 2000, text)], plain({ fontSizePx: 70 })));
      let right = 0;
      for (let y = 0; y < HEIGHT; y++) for (let x = 0; x < WIDTH; x++) if (lit(frame.at(x, y))) right = Math.max(right, x);
      return { pixels: count(frame, 0, HEIGHT, lit), right };
    };
    for (const [typed, mirrored] of [
      ["C:\\new\\hello", "C:/new/hello"],
      ["50\\h50", "50/h50"],
    ]) {
      const shown = inkOf(typed);
      const expected = inkOf(mirrored);
      expect(Math.abs(shown.pixels - expected.pixels) / expected.pixels, typed).toBeLessThan(0.03);
      expect(Math.abs(shown.right - expected.right), typed).toBeLessThanOrEqual(2);
    }
  });

  it("exports with force_style for a font whose name holds an apostrophe", () => {
    const style = plain({ fontName: "Jim's Hand", color: "#00ff00" });
    const forceStyle = buildForceStyle(style);
    const frame = burn(buildAssScript([cue("a", 0, 2000, "Still here")], style), forceStyle);
    expect(count(frame, HEIGHT / 2, HEIGHT, near([0, 255, 0]))).toBeGreaterThan(200);
  });

  it("draws nothing when no cue is on screen", () => {
    const frame = burn(buildAssScript([cue("a", 5000, 6000, "Later")], plain()));
    expect(count(frame, 0, HEIGHT, lit)).toBe(0);
  });
});
