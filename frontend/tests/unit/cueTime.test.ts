import { describe, expect, it } from "vitest";
import { formatMinSec, formatOffsetMs, formatSrtTime, parseCueTime, srtTimeToMs } from "../../src/lib/cueTime";

describe("time texts", () => {
  it.each([
    [0, "00:00:00,000"],
    [-5, "00:00:00,000"],
    [1234.9, "00:00:01,234"],
    [3_723_004, "01:02:03,004"],
    [360_000_000, "100:00:00,000"],
  ])("formatSrtTime(%d) is %s", (ms, text) => {
    expect(formatSrtTime(ms)).toBe(text);
  });

  it("adds fields without a range check", () => {
    expect(srtTimeToMs("00", "75", "00", "000")).toBe(4_500_000);
  });

  it.each([
    ["  00:01:02.500  ", 62_500],
    ["00:00:01,000 --> 00:00:02,000", 1000],
    ["00:00:01,000-->00:00:02,000", 1000],
    ["starts at 00:00:07,250 or so", 7250],
    ["1:02:03,000", null],
    ["00:00:0", null],
    ["100:00:00,000", null],
    ["00:00:01,0000", null],
  ])("parseCueTime(%j) is %j", (text, ms) => {
    expect(parseCueTime(text)).toBe(ms);
  });

  it.each([
    [-1250.4, "\u22121,250 ms"],
    [1250, "+1,250 ms"],
    [0, "+0 ms"],
    [59_999.6, "+01:00,000"],
    [65_300, "+01:05,300"],
    [-3_600_000, "\u221201:00:00,000"],
  ])("formatOffsetMs(%d) is %s", (ms, text) => {
    expect(formatOffsetMs(ms)).toBe(text);
  });

  it.each([
    [0, "0:00"],
    [65.9, "1:05"],
    [3600, "60:00"],
    [Number.NaN, "—"],
    [null, "—"],
    [undefined, "—"],
  ])("formatMinSec(%j) is %s", (secs, text) => {
    expect(formatMinSec(secs)).toBe(text);
  });
});
