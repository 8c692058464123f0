import { describe, expect, it } from "vitest";
import {
  assignSpeakers,
  clearSpeakers,
  prefixSpeakerDashes,
  speakerColor,
  speakerDisplayText,
  speakerName,
} from "../../src/lib/cueSpeakers";
import { DEFAULT_SPEAKER_COLORS, DEFAULT_SPEAKER_NAMES } from "../../src/lib/speakers";
import { cue } from "./support/cueFactory";

describe("speakers", () => {
  it("gives three mutually overlapping cues 0, 1, 2, a fourth 2, and dashes them all", () => {
    const list = [cue("a", 0, 4000, "A"), cue("b", 100, 4000, "B"), cue("c", 200, 4000, "C"), cue("d", 300, 4000, "D")];
    const assigned = assignSpeakers(list);
    expect(assigned.map((c) => [c.speakerId, c.speakerLabel, c.text])).toEqual([
      [0, "Speaker 1", "- A"],
      [1, "Speaker 2", "- B"],
      [2, "Speaker 3", "- C"],
      [2, "Speaker 3", "- D"],
    ]);
  });

  it("reuses a number once the cue holding it has ended", () => {
    const list = [cue("a", 0, 1000), cue("b", 500, 3000), cue("c", 1000, 2000), cue("d", 3000, 4000, "- d")];
    const assigned = assignSpeakers(list, { prefixMultiSpeaker: false });
    expect(assigned.map((c) => c.speakerId)).toEqual([0, 1, 0, 0]);
    expect(assigned.map((c) => c.text)).toEqual(["a", "b", "c", "- d"]);
  });

  it("answers an empty list for no cues and the same list when all is assigned already", () => {
    expect(assignSpeakers([])).toEqual([]);
    const done = assignSpeakers([cue("a", 0, 1000)]);
    expect(assignSpeakers(done)).toBe(done);
  });

  it("dashes only cues that overlap another speaker, once", () => {
    const list = [
      cue("a", 0, 1000, "- A", { speakerId: 0 }),
      cue("b", 500, 1500, "B", { speakerId: 1 }),
      cue("c", 2000, 3000, "C", { speakerId: 0 }),
      cue("d", 2500, 3500, "D"),
    ];
    expect(prefixSpeakerDashes(list).map((c) => c.text)).toEqual(["- A", "- B", "C", "D"]);
  });

  it("clears speakers and one leading dash", () => {
    const list = [cue("a", 0, 1000, "- - A", { speakerId: 1, speakerLabel: "Speaker 2" }), cue("b", 1000, 2000, "B")];
    const cleared = clearSpeakers(list);
    expect(cleared).toEqual([cue("a", 0, 1000, "- A"), list[1]]);
    expect(clearSpeakers(cleared.slice(1))).toEqual([list[1]]);
    const plain = [cue("b", 0, 1, "B")];
    expect(clearSpeakers(plain)).toBe(plain);
  });

  it("keeps a dash the user typed in a cue without a speaker", () => {
    const list = [cue("a", 0, 1000, "- list item"), cue("b", 1000, 2000, "- Hi", { speakerId: 0, speakerLabel: "Speaker 1" })];
    expect(clearSpeakers(list).map((c) => c.text)).toEqual(["- list item", "Hi"]);
  });

  it("names and colours map 1 to b, 2 to c and anything else to a", () => {
    expect([0, 1, 2, undefined, 7].map((id) => speakerName(id, { a: "A", b: "B", c: "C" }))).toEqual(["A", "B", "C", "A", "A"]);
    expect(speakerColor(2, DEFAULT_SPEAKER_COLORS)).toBe("#22d3ee");
  });

  it("prefixes a text with a name only when the user renamed the speaker", () => {
    const names = { ...DEFAULT_SPEAKER_NAMES, a: "Ann" };
    expect(speakerDisplayText(cue("x", 0, 1, "Hi"), names)).toBe("Ann: Hi");
    expect(speakerDisplayText(cue("x", 0, 1, "Hi", { speakerId: 1 }), names)).toBe("Hi");
    expect(speakerDisplayText(cue("x", 0, 1, "Hi", { speakerId: 1 }), { ...names, b: "Bea" })).toBe("Bea: Hi");
  });
});
