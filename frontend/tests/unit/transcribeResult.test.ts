import { describe, expect, it } from "vitest";
import {
  EMPTY_RESULT_ERROR,
  IntakeError,
  intakeStatus,
  normalizeTranscribeResult,
  transcribedCues,
  type IntakeRun,
} from "../../src/lib/transcribeResult";
import { cue, sequentialIds } from "./support/cueFactory";

const srt = (...blocks: Array<[number, number, string]>) =>
  blocks
    .map(([start, end, text], i) => {
      const t = (ms: number) => new Date(ms).toISOString().slice(11, 23).replace(".", ",");
      return `${i + 1}\n${t(start)} --> ${t(end)}\n${text}`;
    })
    .join("\n\n");

const run = (change: Partial<IntakeRun> = {}): IntakeRun => ({
  primaryLang: "en",
  secondaryLang: "none",
  preciseTiming: false,
  keepEditedText: false,
  cuesNow: [],
  laneFirstSpeechMs: null,
  ...change,
});

describe("reading the answer", () => {
  it("reads snake_case keys like camelCase ones, and only a real boolean true as true", () => {
    const camel = normalizeTranscribeResult({ srtBody: "x", timingUsedDtw: true, speechSegments: [{ startMs: 1, endMs: 2 }], cueCount: 3 });
    const snake = normalizeTranscribeResult({ srt_body: "x", timing_used_dtw: true, speech_segments: [{ startMs: 1, endMs: 2 }], cue_count: 3 });
    expect(snake).toEqual(camel);
    expect(camel.timingUsedDtw).toBe(true);
    expect(normalizeTranscribeResult({ srtBody: "x", timingUsedDtw: "true" }).timingUsedDtw).toBe(false);
  });

  it("fills the defaults for an empty or odd answer", () => {
    expect(normalizeTranscribeResult(null)).toEqual({
      status: "ok",
      srtPath: "",
      srtBody: "",
      srtBodySecondary: null,
      srtPreview: "",
      cueCount: 0,
      timingUsedDtw: false,
      timingRetriedWithoutDtw: false,
      warning: null,
      firstSpeechMs: null,
    });
    // A camelCase null falls through to the snake_case key.
    expect(normalizeTranscribeResult({ firstSpeechMs: null, first_speech_ms: 900 }).firstSpeechMs).toBe(900);
  });
});

describe("the cues of a run", () => {
  const ids = () => sequentialIds();

  it("fails with the empty-result error and no cues", () => {
    const result = normalizeTranscribeResult({ srtBody: "" });
    expect(() => transcribedCues(result, run())).toThrow(IntakeError);
    expect(() => transcribedCues(result, run())).toThrow(EMPTY_RESULT_ERROR);
  });

  it("refuses, naming the limit, a translation longer than a project holds", () => {
    const body = srt([1000, 3000, "Hello there"]);
    const secondary = srt([1000, 3000, "ä".repeat(12_000)]);
    const result = normalizeTranscribeResult({ srtBody: body, srtBodySecondary: secondary });
    expect(() => transcribedCues(result, run({ secondaryLang: "de" }), ids())).toThrow(IntakeError);
    expect(() => transcribedCues(result, run({ secondaryLang: "de" }), ids())).toThrow(
      "The result was not applied: A cue text would be 12,000 characters long. A project holds at most 64 MiB, 100,000 cues, 10,000 characters per cue text",
    );
  });

  // The clean-up drops a final full stop, so texts come back without one.
  it("joins the second language cue by cue, and treats an empty second text as absent", () => {
    const body = srt([1000, 3000, "Hello there."], [14000, 16000, "How are you?"]);
    const secondary = srt([1000, 3000, "Hallo."], [14000, 16000, "Wie geht's?"]);
    const both = transcribedCues(normalizeTranscribeResult({ srtBody: body, srtBodySecondary: secondary }), run({ secondaryLang: "de" }), ids());
    expect(both.map((c) => [c.text, c.textSecondary])).toEqual([
      ["Hello there", "Hallo"],
      ["How are you?", "Wie geht's?"],
    ]);
    const empty = transcribedCues(normalizeTranscribeResult({ srtBody: body, srtBodySecondary: "" }), run({ secondaryLang: "de" }), ids());
    expect(empty.every((c) => c.textSecondary === undefined)).toBe(true);
  });

  // The back end kept only the early cues with sound under them: speech the detection found late.
  it("keeps the answer's cues before the first speech of the answer or of the speech lane", () => {
    const body = srt([0, 2000, "Good morning everyone."], [15000, 17000, "Real words here."]);
    for (const [answer, lane] of [[15000, null], [null, 15000], [0, 15000]]) {
      const cues = transcribedCues(normalizeTranscribeResult({ srtBody: body, firstSpeechMs: answer }), run({ laneFirstSpeechMs: lane }), ids());
      expect(cues.map((c) => c.text), `answer ${answer}, lane ${lane}`).toEqual(["Good morning everyone", "Real words here"]);
    }
  });

  it("keeps the user's texts when a re-timing finds as many cues, and not otherwise", () => {
    const before = Array.from({ length: 12 }, (_, i) => cue(`old-${i}`, i * 5000, i * 5000 + 2000, `edited ${i}`));
    const fresh = (n: number) => srt(...Array.from({ length: n }, (_, i) => [i * 5000 + 100, i * 5000 + 2100, `Sentence number ${i}`] as [number, number, string]));
    const keep = run({ preciseTiming: true, keepEditedText: true, cuesNow: before });
    const same = transcribedCues(normalizeTranscribeResult({ srtBody: fresh(12), timingUsedDtw: true }), keep, ids());
    expect(same.map((c) => c.text)).toEqual(before.map((c) => c.text));
    expect(same[0].startMs).toBe(100);
    const fewer = transcribedCues(normalizeTranscribeResult({ srtBody: fresh(11), timingUsedDtw: true }), keep, ids());
    expect(fewer.map((c) => c.text)).toEqual(Array.from({ length: 11 }, (_, i) => `Sentence number ${i}`));
  });
});

describe("the status line", () => {
  it.each([
    [{ cueCount: 9 }, run(), "Transcribed 4 cues (raw whisper blocks: 9) (primary: en)"],
    [{ cueCount: 9, timingUsedDtw: true }, run({ secondaryLang: "de", preciseTiming: true }), "Retimed 4 cues (raw whisper blocks: 9) (primary: en, secondary: de) · DTW word alignment"],
    [
      { cueCount: 2, warning: "Model is English-only", timingUsedDtw: true, timingRetriedWithoutDtw: true },
      run({ primaryLang: "ja" }),
      "Model is English-only — Transcribed 4 cues (raw whisper blocks: 2) (primary: ja) · Word timing used CPU fallback (no DTW) — sync may drift on long clips; try Generate again or Quality",
    ],
  ])("%j", (answer, theRun, text) => {
    expect(intakeStatus(normalizeTranscribeResult({ srtBody: "x", ...answer }), theRun, 4)).toBe(text);
  });
});
