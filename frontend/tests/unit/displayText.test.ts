import { describe, expect, it } from "vitest";
import { capDisplayText, DISPLAY_TEXT_MAX } from "../../src/lib/displayText";

describe("capDisplayText", () => {
  it.each([
    ["a text that fits stays whole", "Offline translate error: model failed to load", 60, "Offline translate error: model failed to load"],
    ["a long one keeps what failed and why", `Install failed: ${"A".repeat(100)} bad pointer`, 31, "Install failed … AA bad pointer"],
    ["a character outside the basic plane is never split", `${"x".repeat(13)}😀${"y".repeat(20)}`, 31, `${"x".repeat(13)} … ${"y".repeat(14)}`],
    ["nor at the start of the end", `${"x".repeat(20)}😀${"y".repeat(13)}`, 31, `${"x".repeat(14)} … ${"y".repeat(13)}`],
  ])("%s", (_name, text, max, shown) => {
    expect(capDisplayText(text, max)).toBe(shown);
    expect(capDisplayText(text, max).length).toBeLessThanOrEqual(max + 1);
  });

  it("holds a translator's whole twenty-megabyte complaint to the cap", () => {
    const text = `Offline translate error: translate: ${"A".repeat(20 * 1024 * 1024)}\nmunmap_chunk(): invalid pointer`;
    const shown = capDisplayText(text);
    expect(shown.length).toBeLessThanOrEqual(DISPLAY_TEXT_MAX);
    expect(shown.startsWith("Offline translate error: translate: AAA")).toBe(true);
    expect(shown.endsWith("\nmunmap_chunk(): invalid pointer")).toBe(true);
  });
});
