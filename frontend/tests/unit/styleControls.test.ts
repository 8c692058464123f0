import { describe, expect, it } from "vitest";
import { enteredFamily, fontChoices, marginNote, RANGES, renamedSpeaker, typedNumber } from "../../src/lib/styleControls";

describe("number fields", () => {
  it.each([
    ["500", 400],
    ["3.6", 8],
    ["47.5", 48],
    ["", null],
    ["  ", null],
    ["abc", null],
    ["Infinity", null],
  ])("reads %j as %j", (text, expected) => {
    expect(typedNumber(text, RANGES.sizeField)).toBe(expected);
  });
});

describe("font picker", () => {
  const INSTALLED = ["DejaVu Sans", "DejaVu Serif", "Droid Sans Fallback"];

  it("lists the families containing the search under their lists, with the extra entry only when none is the typed name", () => {
    const ro = fontChoices(" ro ", INSTALLED);
    expect(ro.web).toEqual(["Roboto", "Manrope"]);
    expect(ro.system).toEqual(["Droid Sans Fallback"]);
    expect(ro.useTyped).toBe("ro");
    expect(fontChoices("roboto", INSTALLED).useTyped).toBeNull();
    expect(fontChoices("DEJAVU", INSTALLED).system).toEqual(["DejaVu Sans", "DejaVu Serif"]);
    expect(fontChoices("dejavu sans", INSTALLED).useTyped).toBeNull();
  });

  it("lists the installed families as the system's, and a family that is installed never as a web download", () => {
    expect(fontChoices("arial", INSTALLED)).toEqual({ system: [], web: [], useTyped: "arial" });
    const withRoboto = fontChoices("ro", ["Roboto", "Noto Sans"]);
    expect([withRoboto.system, withRoboto.web]).toEqual([["Roboto"], ["Manrope"]]);
    expect(fontChoices("noto", ["Roboto", "noto sans"]).web).toEqual([]);
  });

  it("offers a typed name that no list holds, and shows everything for an empty search", () => {
    expect(fontChoices("  My Font ", INSTALLED)).toEqual({ system: [], web: [], useTyped: "My Font" });
    const all = fontChoices("", INSTALLED);
    expect([all.system.length, all.web.length, all.useTyped]).toEqual([3, 30, null]);
    expect([enteredFamily("  My Font "), enteredFamily("   ")]).toEqual(["My Font", null]);
  });
});

describe("notes and names", () => {
  it("names the edge the margin counts from", () => {
    expect([marginNote(8), marginNote(2)].map((text) => text.split(" ")[3])).toEqual(["top", "bottom"]);
  });

  it("restores a speaker's default label for an empty name", () => {
    expect(renamedSpeaker("b", "   ")).toEqual({ b: "Speaker 2" });
    expect(renamedSpeaker("c", "  Cleo ")).toEqual({ c: "Cleo" });
  });
});
