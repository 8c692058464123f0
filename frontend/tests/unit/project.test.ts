import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  cueLimitProblem,
  defaultProject,
  makeRecoveryDraft,
  normalizeProjectCues,
  parseProject,
  parseRecoveryDraft,
  ProjectError,
  serializeProject,
  serializeRecoveryDraft,
  type ProjectFile,
} from "../../src/lib/project";
import { defaultSecondaryStyle } from "../../src/lib/subtitleStyle";
import { cue, sequentialIds } from "./support/cueFactory";

const golden = () => readFileSync(new URL("../fixtures/project/golden.qvproj", import.meta.url), "utf8");
const NOW = new Date("2026-03-01T10:20:30.456Z");

/** A project that sets at least one value of every kind, with its cues out of order and a speaker. */
function sampleProject(): ProjectFile {
  const project = defaultProject();
  project.videoPath = "/home/ana/Videos/talk one.mp4";
  project.cues = [
    cue("b", 4000, 5200, "- Second, with \"quotes\"", { textSecondary: "Segundo" }),
    { ...cue("a", 1000, 2500, "First line\nand a second"), textSecondary: "", speakerId: 1, speakerLabel: "Speaker 2" } as ProjectFile["cues"][number],
  ];
  project.style = { ...project.style, fontName: "Roboto", bold: true };
  project.styleSecondary = { ...project.styleSecondary, color: "#ffcc00" };
  project.primaryLang = "de";
  project.secondaryLang = "en";
  project.modelRelativePath = "models/ggml-small.bin";
  project.export = { ...project.export, mode: "hard", crf: 20, outputFolder: "/home/ana/out" };
  project.rightWidth = 512;
  return project;
}

describe("the project text form", () => {
  it("writes keys in their order, two-space indent, no final line break, no speaker or empty second line (golden)", () => {
    expect(serializeProject(sampleProject())).toBe(golden());
    expect(golden().endsWith("}")).toBe(true);
  });

  it("reads its own text back to the same text, keeping ids, and a byte-order mark is skipped", () => {
    const text = golden();
    expect(serializeProject(parseProject(text))).toBe(text);
    expect(serializeProject(parseProject("\ufeff" + text))).toBe(text);
  });

  it("fills a file holding only an empty cue list from the defaults", () => {
    expect(parseProject('{"cues": []}')).toEqual(defaultProject());
  });

  it("lays a partial style over the defaults and drops keys it does not know", () => {
    const project = parseProject(JSON.stringify({ styleSecondary: { fontSizePx: 40, glow: 3 }, extra: 1, cues: [] }));
    expect(project.styleSecondary).toEqual({ ...defaultSecondaryStyle, fontSizePx: 40 });
    expect(project.styleSecondary.boxOpacity).toBe(80);
    expect(Object.keys(project)).not.toContain("extra");
  });

  it.each([
    ["not JSON", "{cues: []", "not valid JSON"],
    ["a list", "[]", "must be a JSON object"],
    ["a text crf", '{"export": {"crf": "23"}}', "export.crf must be a number"],
    ["an unknown mode", '{"export": {"mode": "burn"}}', "export.mode must be one of soft, hard, srt"],
    ["an unknown container", '{"export": {"container": "avi"}}', "export.container must be one of mkv, mp4"],
    ["a negative width", '{"rightWidth": -5}', "rightWidth must be a finite number of at least 0"],
    ["a number as video path", '{"videoPath": 5}', "videoPath must be a text or null"],
    ["a style colour name", '{"style": {"color": "red"}}', "style.color must be a colour written #rrggbb or #rgb"],
    ["a text font size", '{"style": {"fontSizePx": "48"}}', "style.fontSizePx must be a number"],
    ["a negative cue time", '{"cues": [{"startMs": -1, "endMs": 10}]}', "cues[0] has a time below 0"],
    ["a cue text that is a number", '{"cues": [{"startMs": 1, "endMs": 10, "text": 5}]}', "cues[0].text must be a text"],
    ["two cues with one id", '{"cues": [{"id": "x", "startMs": 0, "endMs": 1}, {"id": "x", "startMs": 5, "endMs": 9}]}', "cues[1] repeats the cue id x"],
  ])("refuses %s with a sentence naming it", (_, text, message) => {
    expect(() => parseProject(text)).toThrow(ProjectError);
    expect(() => parseProject(text)).toThrow(message);
  });
});

describe("the limits of a project", () => {
  const LIMITS = "A project holds at most 64 MiB, 100,000 cues, 10,000 characters per cue text and times up to 99:59:59,999.";
  const cues = (entries: unknown[]) => JSON.stringify({ cues: entries });
  const many = (n: number) => `{"cues": [${Array(n).fill('{"startMs": 0, "endMs": 1}').join(",")}]}`;

  it.each([
    ["a file past the size", " ".repeat(64 * 1024 * 1024 + 1), "The file is too large."],
    ["more cues than the limit", many(100_001), "The project has 100,001 cues."],
    ["a cue text past the limit", cues([{ startMs: 0, endMs: 1, text: "x".repeat(10_001) }]), "cues[0].text is 10,001 characters long."],
    ["a second-language text past the limit", cues([{ startMs: 0, endMs: 1, textSecondary: "x".repeat(10_001) }]), "cues[0].textSecondary is 10,001"],
    ["a start of 1e308", '{"cues": [{"startMs": 1e308, "endMs": 1e308}]}', "cues[0] has a time past 99:59:59,999."],
    ["an end past 100 hours", cues([{ startMs: 0, endMs: 360_000_000 }]), "cues[0] has a time past"],
    ["an end 2 ms past a start at the last millisecond", cues([{ startMs: 359_999_999, endMs: 360_000_001 }]), "cues[0] has a time past"],
    ["10,001 emoji, counted as characters", cues([{ startMs: 0, endMs: 1, text: "\u{1f600}".repeat(10_001) }]), "cues[0].text is 10,001 characters long."],
  ])("refuses %s, stating the limits", (_, text, message) => {
    expect(() => parseProject(text)).toThrow(message);
    expect(() => parseProject(text)).toThrow(LIMITS);
  });

  it("takes cues at the limits", () => {
    const edge = parseProject(cues([{ startMs: 359_999_998, endMs: 359_999_999, text: "x".repeat(10_000), textSecondary: "y".repeat(10_000) }]));
    expect(edge.cues[0].endMs).toBe(359_999_999);
  });

  it.each([
    ["a cue on the last millisecond (an SRT line 99:59:59,999 --> 99:59:59,999)", 359_999_999, 359_999_999, [359_999_998, 359_999_999]],
    ["a cue that ends 1 ms past it, as such a cue was saved before", 359_999_999, 360_000_000, [359_999_998, 359_999_999]],
    ["a fractional cue against it", 359_999_998.5, 359_999_998.5, [359_999_998, 359_999_999]],
    ["a cue shorter than 1 ms elsewhere", 5000, 4000, [5000, 5001]],
  ])("saves %s so that it opens again, within the limit", (_, startMs, endMs, stored) => {
    const project = { ...defaultProject(), cues: [cue("a", startMs, endMs)] };
    const saved = serializeProject(project);
    const opened = parseProject(saved);
    expect([opened.cues[0].startMs, opened.cues[0].endMs]).toEqual(stored);
    expect(serializeProject(opened)).toBe(saved);
    expect(parseProject(cues([{ startMs, endMs }])).cues[0]).toMatchObject({ startMs: stored[0], endMs: stored[1] });
  });

  it("opens 5,001 emoji as the 5,001 characters they are, and refuses to save what it would not open", () => {
    const emoji = "\u{1f600}".repeat(5_001);
    expect(parseProject(cues([{ startMs: 0, endMs: 1, text: emoji }])).cues[0].text).toBe(emoji);
    const tooLong = { ...defaultProject(), cues: [cue("a", 0, 1000, "x".repeat(10_001))] };
    expect(() => serializeProject(tooLong)).toThrow(ProjectError);
    expect(() => serializeProject(tooLong)).toThrow(`cues[0].text is 10,001 characters long. ${LIMITS}`);
    const pastTheEnd = { ...defaultProject(), cues: [cue("a", 359_999_000, 360_000_500)] };
    expect(() => serializeProject(pastTheEnd)).toThrow("cues[0] has a time past 99:59:59,999.");
  });

  it("names the limit for cues the editor is about to take, looking only at the cues it made", () => {
    const kept = [cue("a", 0, 1000, "x".repeat(9_000))];
    expect(cueLimitProblem(kept)).toBeNull();
    expect(cueLimitProblem([...kept, cue("b", 2000, 3000, "y".repeat(12_000))], kept)).toBe(`A cue text would be 12,000 characters long. ${LIMITS}`);
    expect(cueLimitProblem([cue("c", 0, 1, "ok", { textSecondary: "\u{1f600}".repeat(10_001) })])).toContain("10,001 characters");
    expect(cueLimitProblem([cue("d", 360_000_000, 360_000_500)])).toBe(`A cue would have a time past 99:59:59,999. ${LIMITS}`);
    const many = Array.from({ length: 100_001 }, (_, i) => cue(`m${i}`, i, i + 1));
    expect(cueLimitProblem(many)).toBe(`There would be 100,001 cues. ${LIMITS}`);
  });

  it("replaces lone surrogates in cue and other texts with U+FFFD and keeps pairs", () => {
    const text = String.raw`{"primaryLang": "e\ud800n", "style": {"fontName": "A\udc00"}, "cues": [{"id": "\udbff", "startMs": 0, "endMs": 1, "text": "a\ud800b\ud83d\ude00c\udc00", "textSecondary": "\ud800"}]}`;
    const project = parseProject(text);
    expect(project.cues[0]).toEqual({ id: "\ufffd", startMs: 0, endMs: 1, text: "a\ufffdb\u{1f600}c\ufffd", textSecondary: "\ufffd" });
    expect([project.primaryLang, project.style.fontName]).toEqual(["e\ufffdn", "A\ufffd"]);
  });

  it("replaces lone surrogates in the paths, the export settings and the draft's source too", () => {
    const project = String.raw`{"videoPath": "/v/t\ud800.mp4", "export": {"videoCodec": "lib\udc00x264", "outputFolder": "/o\ud800"}, "cues": []}`;
    const opened = parseProject(project);
    expect([opened.videoPath, opened.export.videoCodec, opened.export.outputFolder]).toEqual(["/v/t\ufffd.mp4", "lib\ufffdx264", "/o\ufffd"]);
    const draft = parseRecoveryDraft(String.raw`{"savedAt": "2026\udc00", "sourceProjectPath": "/p/a\ud800.qvproj", "project": ${project}}`, NOW)!;
    expect([draft.sourceProjectPath, draft.savedAt, draft.project.videoPath]).toEqual(["/p/a\ufffd.qvproj", "2026\ufffd", "/v/t\ufffd.mp4"]);
  });

  it("spells out a #rgb style colour, in a project and in a draft", () => {
    const stored = { style: { color: "#FfF", outlineColor: "#0a0" }, styleSecondary: { backColor: "#123" }, cues: [{ startMs: 0, endMs: 1 }] };
    const project = parseProject(JSON.stringify(stored));
    expect([project.style.color, project.style.outlineColor, project.styleSecondary.backColor]).toEqual(["#FFffFF", "#00aa00", "#112233"]);
    expect(parseRecoveryDraft(JSON.stringify({ project: stored }), NOW)?.project.style.color).toBe("#FFffFF");
  });
});

describe("stored cues", () => {
  it("skips entries without readable times, accepts numeric texts, repairs an end before its start and gives missing ids", () => {
    const cues = normalizeProjectCues(
      [
        { id: "keep", startMs: "1500", endMs: 900, text: "t", textSecondary: "" },
        { endMs: 10 },
        "not a cue",
        { startMs: 2000, endMs: Number.POSITIVE_INFINITY },
        { startMs: 3000, endMs: 4000 },
      ],
      sequentialIds(),
    );
    expect(cues).toEqual([
      { id: "keep", startMs: 1500, endMs: 1501, text: "t" },
      { id: "new-1", startMs: 3000, endMs: 4000, text: "" },
    ]);
    expect(normalizeProjectCues({ cues: [] })).toEqual([]);
  });
});

describe("the recovery draft", () => {
  it("wraps the project as the project file would store it, with its time and source", () => {
    const project = sampleProject();
    const text = serializeRecoveryDraft(makeRecoveryDraft(project, "/p/x.qvproj", NOW));
    const stored = JSON.parse(text);
    expect(Object.keys(stored)).toEqual(["version", "savedAt", "sourceProjectPath", "project"]);
    expect(stored.savedAt).toBe("2026-03-01T10:20:30.456Z");
    expect(JSON.stringify(stored.project, null, 2)).toBe(golden());
    const draft = parseRecoveryDraft(text, NOW)!;
    expect(draft.sourceProjectPath).toBe("/p/x.qvproj");
    expect(serializeProject(draft.project)).toBe(golden());
  });

  it.each([
    ["not JSON", "{", null],
    ["a list", "[1]", null],
    ["neither a project nor cues", '{"savedAt": "x"}', null],
    ["a project without video or cues", '{"project": {"cues": []}}', null],
    ["a project that is refused", '{"project": {"rightWidth": "wide", "cues": [{"startMs": 0, "endMs": 9}]}}', null],
  ])("offers nothing for %s", (_, text, expected) => {
    expect(parseRecoveryDraft(text, NOW)).toBe(expected);
  });

  it("takes a plain project file as a draft without a source, and a project embedded as text", () => {
    const plain = parseRecoveryDraft('{"videoPath": "/v.mp4", "cues": []}', NOW)!;
    expect([plain.version, plain.savedAt, plain.sourceProjectPath, plain.project.videoPath]).toEqual([1, NOW.toISOString(), null, "/v.mp4"]);
    const embedded = parseRecoveryDraft(JSON.stringify({ version: 1, savedAt: 5, project: JSON.stringify({ cues: [{ startMs: 0, endMs: 900 }] }) }), NOW)!;
    expect([embedded.savedAt, embedded.project.cues.length]).toEqual([NOW.toISOString(), 1]);
  });
});
