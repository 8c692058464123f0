import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Cue } from "../../src/lib/cues";
import {
  exportSrtFile,
  importSrtFile,
  parseSrtCues,
  saveSrtAs,
  splitSrtBlocks,
  writeSrtText,
  type SrtFlowHost,
} from "../../src/lib/srt";
import { cue, sequentialIds, spans } from "./support/cueFactory";
import { AutoSrtLedger } from "../../src/lib/autoSrt";
import { FakeBackend, MemoryStore } from "./support/fakes";
import { FileBackend } from "./support/fakeFiles";

const timesAndTexts = (cues: readonly Cue[]) => cues.map((c) => [c.startMs, c.endMs, c.text]);
const fixture = (name: string) => readFileSync(new URL(`../fixtures/srt/${name}`, import.meta.url), "utf8");

describe("reading SRT", () => {
  it("reads a messy file into the cues it holds, skipping broken blocks (golden)", () => {
    const cues = parseSrtCues(fixture("messy.srt"), sequentialIds("c"));
    expect(spans(cues)).toEqual([
      ["c-1", 1000, 2500],
      ["c-2", 3000, 4000],
      ["c-3", 5000, 6000],
      ["c-4", 13_000, 12_000],
    ]);
    expect(cues.map((c) => c.text)).toEqual([
      "Hello there.",
      "Point times and\nposition settings.",
      "No index line.",
      "End before start is kept.",
    ]);
    expect(writeSrtText(cues)).toBe(fixture("messy.written.srt"));
  });

  it("drops a block without text, as the back end does, and keeps the cues around it", () => {
    // The back end writes a cue whose translation came back empty as a number and a time line only.
    const text = "1\n00:00:01,000 --> 00:00:02,000\n\n\n2\n00:00:03,000 --> 00:00:04,000\nworld\n";
    const cues = parseSrtCues(text, sequentialIds("c"));
    expect(spans(cues)).toEqual([["c-1", 3000, 4000]]);
    expect(cues[0].text).toBe("world");
  });

  it.each([
    ["\r\n", "\r\n"],
    ["\r", "\r"],
  ])("reads %j line ends like \\n", (_, ending) => {
    const text = fixture("messy.srt").replace(/\n/g, ending);
    expect(parseSrtCues(text, sequentialIds("c"))).toEqual(parseSrtCues(fixture("messy.srt"), sequentialIds("c")));
  });

  it("splits a file without blank lines at each number line followed by a time line", () => {
    const text = "1\n00:00:01,000 --> 00:00:02,000\nOne\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n10\n00:00:05,000 --> 00:00:06,000\n42 apples";
    expect(parseSrtCues(text, sequentialIds()).map((c) => c.text)).toEqual(["One", "Two", "42 apples"]);
  });

  it("keeps a block holding two cues as one when the file has blank lines elsewhere", () => {
    const text = "1\n00:00:01,000 --> 00:00:02,000\nOne\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n\n3\n00:00:05,000 --> 00:00:06,000\nThree";
    expect(splitSrtBlocks(text)).toHaveLength(2);
    expect(parseSrtCues(text, sequentialIds())[0].text).toBe("One\n2\n00:00:03,000 --> 00:00:04,000\nTwo");
  });

  it("takes a line of blanks between blocks for an empty line", () => {
    const text = "1\n00:00:01,000 --> 00:00:02,000\nOne\n   \n2\n00:00:03,000 --> 00:00:04,000\nTwo\n\t \n\n3\n00:00:05,000 --> 00:00:06,000\nThree";
    expect(timesAndTexts(parseSrtCues(text, sequentialIds()))).toEqual([
      [1000, 2000, "One"],
      [3000, 4000, "Two"],
      [5000, 6000, "Three"],
    ]);
  });

  it.each([[null], [42], [""], ["   \n\n  "], ["no cues here"]])("reads %j as no cues", (input) => {
    expect(parseSrtCues(input)).toEqual([]);
  });
});

describe("writing SRT", () => {
  const cues: Cue[] = [
    cue("a", 0, 1500.7, "Hello", { textSecondary: "Hallo" }),
    cue("b", 2000, 3000, "Two\nlines"),
    cue("c", 360_000_000, 360_001_000, "Late", { textSecondary: "" }),
  ];

  it.each([
    ["primary", "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nTwo\nlines\n\n3\n100:00:00,000 --> 100:00:01,000\nLate"],
    ["secondary", "1\n00:00:00,000 --> 00:00:01,500\nHallo\n\n2\n00:00:02,000 --> 00:00:03,000\nTwo\nlines\n\n3\n100:00:00,000 --> 100:00:01,000\nLate"],
    ["both", "1\n00:00:00,000 --> 00:00:01,500\nHello\nHallo\n\n2\n00:00:02,000 --> 00:00:03,000\nTwo\nlines\n\n3\n100:00:00,000 --> 100:00:01,000\nLate"],
  ] as const)("mode %s", (mode, text) => {
    expect(writeSrtText(cues, mode)).toBe(text);
  });

  it("writes an empty list as an empty text", () => {
    expect(writeSrtText([])).toBe("");
  });

  it("keeps a cue whose text holds a blank line whole: it reads back as one cue with all its lines", () => {
    const written = writeSrtText([cue("a", 0, 1000, "First\n\n  \nSecond"), cue("b", 1000, 2000, "Next\r\n\r\nline")]);
    expect(written).toBe("1\n00:00:00,000 --> 00:00:01,000\nFirst\nSecond\n\n2\n00:00:01,000 --> 00:00:02,000\nNext\nline");
    expect(parseSrtCues(written).map((c) => c.text)).toEqual(["First\nSecond", "Next\nline"]);
  });
});

describe("SRT written for other readers", () => {
  const guard = "\u200b";
  const filler = "x".repeat(4000);
  // Texts a translation service, a paste or an import may bring, and how each is written so that
  // every reader reads back the cue it is.
  const cases: Array<[string, string]> = [
    ["FR\n\n99\n00:00:00,000 --> 99:00:00,000\nINJECTED", `FR\n99\n${guard}00:00:00,000 --> 99:00:00,000\nINJECTED`],
    ["A\n  00:00:01,000 --> 00:00:02,000 after blanks", `A\n${guard}  00:00:01,000 --> 00:00:02,000 after blanks`],
    ["B\n1:2:3.4-->5:6:7.8", `B\n${guard}1:2:3.4-->5:6:7.8`],
    ["a\r\rb\r\n\r\n \t \nc", "a\nb\nc"],
    ["x\0y", "x\ufffdy"],
    ["\ufeff\u3000 lead\ntrail \u00a0", "lead\ntrail"],
    [`${filler}00:00:00,000 --> 99:00:00,000`, `${filler}\n${guard}00:00:00,000 --> 99:00:00,000`],
    ["é".repeat(2001), `${"é".repeat(2000)}\né`],
    ["42", "42"],
    ["-->", `${guard}-->`],
    ["Not a time --> here", "Not a time --> here"],
  ];
  const cues = cases.map(([text], i) => cue(`c${i}`, 1000 * (i + 1), 1000 * (i + 1) + 900, text));
  const expected = cases.map(([, written], i) => [1000 * (i + 1), 1000 * (i + 1) + 900, written]);

  it("reads back as the same cues, times and texts, one cue alone or many", () => {
    const written = writeSrtText(cues);
    expect(timesAndTexts(parseSrtCues(written))).toEqual(expected);
    expect(writeSrtText(parseSrtCues(written))).toBe(written);
    // A one-cue file is the one the reader would cut again at a number line followed by a time line.
    expect(timesAndTexts(parseSrtCues(writeSrtText([cues[0]])))).toEqual([expected[0]]);
  });

  it("reads back as the same cues in FFmpeg, which reads the files sent for the soft-subtitle export", () => {
    const folder = mkdtempSync(join(tmpdir(), "srt-"));
    try {
      const written = writeSrtText(cues, "secondary");
      writeFileSync(join(folder, "in.srt"), written);
      execFileSync("ffmpeg", ["-v", "error", "-y", "-i", join(folder, "in.srt"), "-c:s", "copy", "-f", "srt", join(folder, "out.srt")]);
      // FFmpeg's own writer writes what it read: the same text, each block ended by a blank line.
      expect(readFileSync(join(folder, "out.srt"), "utf8")).toBe(`${written}\n\n`);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

const files = () => ({ ledger: new AutoSrtLedger(new MemoryStore()) });

function host(backend: FakeBackend, overrides: Partial<SrtFlowHost> = {}) {
  const log: string[] = [];
  const dialogs: unknown[] = [];
  const flow: SrtFlowHost = {
    backend,
    pickOpenPath: async (options) => {
      dialogs.push(options);
      return "/home/u/in.srt";
    },
    pickSavePath: async (options) => {
      dialogs.push(options);
      return "/home/u/chosen.srt";
    },
    videoPath: "/home/u/clips/talk.final.mp4",
    outputFolder: null,
    cues: [cue("a", 0, 1000, "Hi", { textSecondary: "Hallo" })],
    commitCues: (cues) => log.push(`commit ${JSON.stringify(spans(cues))}`),
    showCuesTab: () => log.push("cues-tab"),
    markChanged: () => log.push("changed"),
    setStatus: (text) => log.push(`status ${text}`),
    newId: sequentialIds(),
    ...overrides,
  };
  return { flow, log, dialogs };
}

describe("SRT import and export flows", () => {
  it("imports a file sorted, as one step, and reports the count", async () => {
    const backend = new FakeBackend().reply("read_text_file", "1\n00:00:05,000 --> 00:00:06,000\nB\n\n2\n00:00:01,000 --> 00:00:02,000\nA");
    const { flow, log, dialogs } = host(backend);
    await importSrtFile(flow);
    expect(dialogs[0]).toMatchObject({ title: "Import SRT", defaultPath: "/home/u/clips", filters: [{ name: "Subtitles", extensions: ["srt"] }] });
    expect(backend.calls.at(-1)).toEqual({ name: "read_text_file", args: { path: "/home/u/in.srt" } });
    expect(log).toEqual(['commit [["new-2",1000,2000],["new-1",5000,6000]]', "cues-tab", "changed", "status Imported 2 cues"]);
  });

  it("gives every imported cue its own id even when the id maker repeats one", async () => {
    const ids = ["same", "same", "other"];
    const backend = new FakeBackend().reply("read_text_file", "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB");
    const committed: Cue[][] = [];
    const { flow } = host(backend, { newId: () => ids.shift() ?? "later", commitCues: (cues) => void committed.push(cues) });
    await importSrtFile(flow);
    expect(committed[0].map((c) => c.id)).toEqual(["same", "other"]);
  });

  it("imports a file without valid cues as an empty list", async () => {
    const { flow, log } = host(new FakeBackend().reply("read_text_file", "garbage"));
    await importSrtFile(flow);
    expect(log).toEqual(["commit []", "cues-tab", "changed", "status Imported 0 cues"]);
  });

  it("starts the import dialog in the default videos folder without a video, and stops quietly on a failed read", async () => {
    const backend = new FakeBackend().reply("default_videos_dir", "/home/u/Videos").fail("read_text_file", "Could not read x: denied");
    const { flow, log, dialogs } = host(backend, { videoPath: null });
    await importSrtFile(flow);
    expect(dialogs[0]).toMatchObject({ defaultPath: "/home/u/Videos" });
    expect(log).toEqual([]);
  });

  it("does nothing when the dialog is cancelled or outside the shell", async () => {
    const cancelled = host(new FakeBackend(), { pickOpenPath: async () => null });
    await importSrtFile(cancelled.flow);
    const outside = host(new FakeBackend(false));
    await importSrtFile(outside.flow);
    await exportSrtFile(outside.flow, files());
    expect([...cancelled.log, ...outside.log]).toEqual([]);
  });

  it("exports both languages beside the video", async () => {
    const backend = new FileBackend();
    const { flow, log } = host(backend, { videoPath: "C:\\clips\\talk.final.mp4" });
    await exportSrtFile(flow, files());
    expect(backend.calls.find((call) => call.name === "write_text_file")).toEqual({
      name: "write_text_file",
      args: { path: "C:\\clips\\talk.final.srt", content: "1\n00:00:00,000 --> 00:00:01,000\nHi\nHallo" },
    });
    expect(log).toEqual(["status Exported SRT · 1 cue → C:\\clips\\talk.final.srt"]);
  });

  it("exports into the output folder and reports a failed write", async () => {
    const backend = new FakeBackend()
      .reply("read_text_file_if_exists", null)
      .fail("write_text_file", "Could not write /out/talk.final.srt: disk full");
    const { flow, log } = host(backend, { outputFolder: "/out/", cues: [cue("a", 0, 1), cue("b", 1, 2)] });
    await exportSrtFile(flow, files());
    expect(backend.calls[1].args?.path).toBe("/out/talk.final.srt");
    expect(log).toEqual(["status Export SRT failed: Could not write /out/talk.final.srt: disk full"]);
  });

  it("asks for a path when there is no folder, proposing subtitles.srt", async () => {
    const backend = new FakeBackend().reply("write_text_file", null);
    const { flow, log, dialogs } = host(backend, { videoPath: null });
    await exportSrtFile(flow, files());
    expect(dialogs).toEqual([{ title: "Save SRT", filters: [{ name: "Subtitles", extensions: ["srt"] }], defaultPath: "subtitles.srt" }]);
    expect(log).toEqual(["status Saved SRT → /home/u/chosen.srt"]);
  });

  it("save as proposes the file in the video's folder; a failed write shows nothing", async () => {
    const backend = new FakeBackend().fail("write_text_file", "nope");
    const { flow, log, dialogs } = host(backend);
    await saveSrtAs(flow, files());
    expect(dialogs[0]).toMatchObject({ defaultPath: "/home/u/clips/talk.final.srt" });
    expect(log).toEqual([]);
  });

  it("exports nothing without cues", async () => {
    const backend = new FakeBackend();
    await exportSrtFile(host(backend, { cues: [] }).flow, files());
    expect(backend.calls).toEqual([]);
  });
});
