import { describe, expect, it } from "vitest";
import {
  inputChips,
  languageOptions,
  outputLanguageRows,
  pickInputLanguage,
  removeInputLanguage,
  rowForCode,
  translateWarning,
} from "../../src/lib/languages";

describe("language rows", () => {
  it("keeps the row the user picked among rows sharing a code", () => {
    const mandarin = outputLanguageRows.findIndex((row) => row.label === "Chinese (Mandarin)");
    const cantonese = outputLanguageRows.findIndex((row) => row.label === "Cantonese (Chinese)");
    expect(outputLanguageRows[mandarin].code).toBe("zh");
    expect(rowForCode(outputLanguageRows, "zh", mandarin)).toBe(mandarin);
    // Without a pick (a loaded preference), or after the value moved on, the first row stands for the code.
    expect(rowForCode(outputLanguageRows, "zh", null)).toBe(cantonese);
    expect(rowForCode(outputLanguageRows, "en", mandarin)).toBe(outputLanguageRows.findIndex((row) => row.code === "en"));
    expect(inputChips(["zh"])).toEqual([{ code: "zh", label: "Cantonese (Chinese)" }]);
    expect(languageOptions[0]).toEqual({ code: "auto", label: "Auto detect" });
    expect(languageOptions).toHaveLength(27);
  });

  it.each([
    [["auto"], "ja", ["ja"]],
    [["ja", "ko"], "fr", null],
    [["ja", "ko"], "ja", ["ko", "ja"]],
    [["ja"], "fr", ["ja", "fr"]],
    [["ja", "ko"], "auto", ["auto"]],
  ])("inputs %j, pick %j → %j", (langs, code, result) => {
    expect(pickInputLanguage(langs, code)).toEqual(result);
  });

  it("falls back to auto when the last chip goes, and warns only when English output may need translation", () => {
    expect(removeInputLanguage(["ja", "ko"], "ko")).toEqual(["ja"]);
    expect(removeInputLanguage(["ja"], "ja")).toEqual(["auto"]);
    expect(inputChips(["auto"])).toEqual([]);
    expect(translateWarning("en", ["en"])).toBe(false);
    expect(translateWarning("en", ["en", "de"])).toBe(true);
    expect(translateWarning("en", ["auto"])).toBe(true);
    expect(translateWarning("de", ["auto"])).toBe(false);
  });
});
