import { describe, expect, it } from "vitest";
import type { SaveDialogOptions } from "../../src/bridge";
import { buildForceStyle } from "../../src/lib/ass";
import { AutoSrtLedger } from "../../src/lib/autoSrt";
import { initialEditorPrefsState } from "../../src/lib/editorPrefs";
import { ExportFlow, formatElapsed, progressBarView, type ExportProgressRecord, type ExportSnapshot } from "../../src/lib/exportFlow";
import { defaultExportSettings } from "../../src/lib/exportSettings";
import { MainWindow } from "../../src/lib/mainWindow";
import { ModelCatalog } from "../../src/lib/modelCatalog";
import { writeSrtText } from "../../src/lib/srt";
import { defaultPrimaryStyle, defaultSecondaryStyle } from "../../src/lib/subtitleStyle";
import { answeringPrompt } from "./support/answeringPrompt";
import { cue, sequentialIds } from "./support/cueFactory";
import { flush, ManualClock, MemoryStore } from "./support/fakes";
import { FileBackend } from "./support/fakeFiles";

const VIDEO = "/home/u/clips/talk.mp4";
const AUTO_SRT = "/home/u/clips/talk.srt";
const SRT_BODY = "1\n00:00:01,000 --> 00:00:03,000\nHello there.\n";
const CUES = [cue("a", 0, 1000, "One"), cue("b", 1000, 2000, "Two", { textSecondary: "Zwei" })];

function setUp(options: { saveAs?: string | null; answer?: boolean } = {}) {
  const backend = new FileBackend();
  backend
    .reply("probe_media", { format_name: "mov,mp4", duration_secs: 60 })
    .reply("generate_speech_activity", null)
    .reply("prepare_transcribe_accel", { backend: "cpu" })
    .reply("transcribe", { srtBody: SRT_BODY, cueCount: 1 })
    .reply("ensure_subtitle_font", null)
    .reply("export_soft_mux", "/out/answered.mkv")
    .reply("export_burn", "/out/answered.mp4")
    .reply("cancel_export", null)
    .reply("open_in_explorer", null);
  const clock = new ManualClock();
  const { prompt, questions, answerWith } = answeringPrompt(options.answer ?? true);
  const catalog = new ModelCatalog(backend);
  catalog.firstLoad([{ id: "tiny", relativePath: "models/ggml-tiny.bin", installed: true }]);
  const store = new MemoryStore();
  const dialogs: SaveDialogOptions[] = [];
  const folders: Array<string | null> = [];
  const win = new MainWindow({
    backend,
    clock,
    now: () => clock.now,
    prompt,
    catalog,
    ledger: new AutoSrtLedger(store),
    pickOpenPath: async (picked) => {
      dialogs.push(picked);
      return folders.shift() ?? null;
    },
    pickSavePath: async (picked) => {
      dialogs.push(picked);
      return options.saveAs === undefined ? "/out/chosen.mkv" : options.saveAs;
    },
    initialTab: "cues",
    initialPrefs: initialEditorPrefsState("fast"),
    viewStore: store,
    newId: sequentialIds(),
  });
  const statuses: string[] = [];
  win.subscribe(() => {
    if (statuses.at(-1) !== win.state.statusLine) statuses.push(win.state.statusLine);
  });
  return { backend, clock, win, questions, dialogs, folders, statuses, answerWith };
}

async function withCues(setup: ReturnType<typeof setUp>, cues = CUES) {
  await setup.win.loadVideo(VIDEO);
  await flush();
  setup.win.commitCues(cues);
  return setup;
}

/** The next export command answers when the test settles it. */
function holdExport(backend: FileBackend, name = "export_soft_mux") {
  let settle!: (value: unknown) => void;
  let refuse!: (error: unknown) => void;
  const answer = new Promise<unknown>((resolve, reject) => ((settle = resolve), (refuse = reject)));
  const invoke = backend.invoke.bind(backend);
  backend.invoke = (command, args) => {
    if (command !== name) return invoke(command, args);
    backend.invoke = invoke;
    backend.calls.push({ name: command, args });
    return answer;
  };
  return { settle, refuse };
}

/** The workflow alone, over a fixed snapshot of the main window, without a confirm. */
function flowFor(backend: FileBackend, change: Partial<ExportSnapshot>, saveAs = "/out/chosen.mp4") {
  const statuses: string[] = [];
  const dialogs: SaveDialogOptions[] = [];
  const flow = new ExportFlow({
    backend,
    clock: new ManualClock(),
    ledger: new AutoSrtLedger(new MemoryStore()),
    pickSavePath: async (options) => (dialogs.push(options), saveAs),
    pickOpenPath: async () => null,
    snapshot: () => ({
      videoPath: VIDEO,
      cues: CUES,
      settings: defaultExportSettings(),
      primaryLang: "en",
      secondaryLang: "none",
      primaryStyle: defaultPrimaryStyle,
      secondaryStyle: defaultSecondaryStyle,
      systemFonts: ["DejaVu Sans"],
      speakerColors: { a: "#ffffff", b: "#fbbf24", c: "#22d3ee" },
      speakerNames: { a: "A", b: "B", c: "C" },
      busy: false,
      defaultVideosDir: null,
      ...change,
    }),
    setExporting: () => {},
    changeSettings: () => {},
    setStatus: (text) => statuses.push(text),
  });
  return { flow, statuses, dialogs };
}

const argsOf = (backend: FileBackend, name: string) => backend.calls.filter((call) => call.name === name).map((call) => call.args);
const progress = (win: MainWindow) => win.exports.state.progress;

describe("video export", () => {
  it("soft: proposes {name}_subs.mkv in the output folder, sends both tracks and reports the answered path", async () => {
    const setup = await withCues(setUp());
    const { win, backend, dialogs, statuses } = setup;
    win.setExportSettings({ outputFolder: "/out" });
    win.setPrefs({ primaryLang: "en", secondaryLang: "de" });
    const running = win.exports.startExport();
    await flush();
    expect(dialogs).toEqual([{ title: "Export with soft subtitles", filters: [{ name: "MKV", extensions: ["mkv"] }], defaultPath: "/out/talk_subs.mkv" }]);
    await running;
    // Only one cue has a second text, and that is enough for a second track.
    expect(argsOf(backend, "export_soft_mux")).toEqual([
      {
        videoPath: VIDEO,
        primarySrtContent: writeSrtText(CUES, "primary"),
        secondarySrtContent: writeSrtText(CUES, "secondary"),
        outputPath: "/out/chosen.mkv",
        primaryLang: "en",
        secondaryLang: "de",
      },
    ]);
    expect(statuses.slice(-2)).toEqual(["Muxing soft subtitles…", "Exported → /out/answered.mkv"]);
    expect(progress(win)).toBeNull();
    expect(win.state.exporting).toBe(false);
  });

  it("soft without second texts sends no second track and no second language", async () => {
    const { win, backend } = await withCues(setUp(), [cue("a", 0, 1000, "One", { textSecondary: "  " })]);
    win.setPrefs({ secondaryLang: "none" });
    await win.exports.startExport();
    expect(argsOf(backend, "export_soft_mux")[0]).toMatchObject({ secondarySrtContent: null, secondaryLang: null });
  });

  it("is busy from the dialog's answer to the command's, with the start record on the strip", async () => {
    const setup = await withCues(setUp());
    const { win, backend } = setup;
    const answer = holdExport(backend);
    const running = win.exports.startExport();
    await flush();
    expect(win.state.exporting).toBe(true);
    expect(win.generateBlockedReason).toBe("Wait for the current task to finish.");
    expect(progress(win)).toEqual({ phase: "muxing", message: "Starting export…", progressPercent: 0, elapsedSecs: 0, etaSecs: null });
    answer.settle("/out/chosen.mkv");
    await running;
    expect(win.state.exporting).toBe(false);
  });

  it("hard: an MKV container keeps .mkv, both fonts are fetched first (failures ignored) and the settings go as they stand", async () => {
    const backend = new FileBackend().reply("export_burn", "/out/answered.mkv").fail("ensure_subtitle_font", "offline");
    const settings = { ...defaultExportSettings(), mode: "hard" as const, container: "mkv" as const, videoCodec: "libx265", crf: 28, encoderPreset: "slow", fpsMode: "30", audioCopy: false };
    const { flow, dialogs, statuses } = flowFor(
      backend,
      { settings, primaryStyle: { ...defaultPrimaryStyle, fontName: "Roboto" }, secondaryStyle: { ...defaultSecondaryStyle, fontName: "Bebas Neue" } },
      "/out/burned.mkv",
    );
    await flow.startExport();
    expect(dialogs[0]).toMatchObject({ title: "Export with burn-in", filters: [{ name: "MKV", extensions: ["mkv"] }], defaultPath: "/home/u/clips/talk_subs.mkv" });
    expect(backend.calls.map((call) => [call.name, call.args?.fontId])).toEqual([
      ["ensure_subtitle_font", "roboto"],
      ["ensure_subtitle_font", "bebas-neue"],
      ["export_burn", undefined],
    ]);
    const args = argsOf(backend, "export_burn")[0]!;
    expect(args).toMatchObject({
      videoPath: VIDEO,
      outputPath: "/out/burned.mkv",
      forceStyle: "", // a second text is there: force_style would restyle it as the first line
      videoCodec: "libx265",
      crf: 28,
      encoderPreset: "slow",
      exportPreset: "source",
      audioCopy: false,
      audioChannels: "auto",
      audioBitrateKbps: 192,
      audioSampleRateHz: 0,
      fpsMode: "30",
    });
    expect(String(args.assContent)).toContain("Dialogue: 1,0:00:01.00,0:00:02.00,Secondary,,0,0,0,,Zwei");
    expect(statuses).toEqual(["Encoding burn-in…", "Exported → /out/answered.mkv"]);
  });

  it("hard with one language restyles through force_style", async () => {
    const { win, backend } = await withCues(setUp({ saveAs: "/out/b.mp4" }), [cue("a", 0, 1000, "One")]);
    win.setExportSettings({ mode: "hard", container: "mp4" });
    await win.exports.startExport();
    expect(argsOf(backend, "export_burn")[0]).toMatchObject({ forceStyle: buildForceStyle(defaultPrimaryStyle) });
  });

  it("stops before the dialog without cues or without a video, and after a cancelled dialog", async () => {
    const empty = setUp();
    await empty.win.loadVideo(VIDEO);
    await empty.win.exports.startExport();
    expect(empty.win.state.statusLine).toBe("Add subtitles before export.");

    const noVideo = setUp();
    noVideo.win.commitCues(CUES);
    await noVideo.win.exports.startExport();
    expect(noVideo.win.state.statusLine).toBe("Open a video before video export.");

    const cancelled = await withCues(setUp({ saveAs: null }));
    await cancelled.win.exports.startExport();
    expect([...empty.dialogs, ...noVideo.dialogs]).toEqual([]);
    expect([empty, noVideo, cancelled].some(({ backend }) => backend.invoked("export_soft_mux"))).toBe(false);
    expect(cancelled.win.state.exporting).toBe(false);
    expect(progress(cancelled.win)).toBeNull();
  });
});

describe("export outcome on the strip", () => {
  it("shows a failure in full in the status line, cut to 120 characters on the strip for 3.5 s", async () => {
    const { win, backend, clock } = await withCues(setUp());
    const error = `FFmpeg failed: ${"x".repeat(185)}`;
    backend.fail("export_soft_mux", error);
    await win.exports.startExport();
    expect(error).toHaveLength(200);
    expect(win.state.statusLine).toBe(error);
    expect(progress(win)).toEqual({ phase: "error", message: error.slice(0, 120), progressPercent: 0, elapsedSecs: 0, etaSecs: null });
    clock.advance(3499);
    expect(progress(win)).not.toBeNull();
    clock.advance(1);
    expect(progress(win)).toBeNull();
  });

  it("a cancel shows the cancelled event for 2.5 s and the command's text only in the status line", async () => {
    const { win, backend, clock } = await withCues(setUp());
    const answer = holdExport(backend);
    const running = win.exports.startExport();
    await flush();
    const cancelling = win.exports.cancelExport();
    expect(win.exports.state.cancelling).toBe(true);
    await cancelling;
    expect(argsOf(backend, "cancel_export")).toHaveLength(1);
    win.exports.progressEvent({ phase: "cancelled", message: "", progressPercent: 40, elapsedSecs: 3, etaSecs: null });
    expect(progress(win)).toEqual({ phase: "cancelled", message: "cancelled", progressPercent: 40, elapsedSecs: 3, etaSecs: null });
    expect(win.exports.state.cancelling).toBe(false);
    answer.refuse("Export Cancelled.");
    await running;
    expect(win.state.statusLine).toBe("Export Cancelled.");
    expect(progress(win)?.phase).toBe("cancelled");
    clock.advance(2499);
    expect(progress(win)).not.toBeNull();
    clock.advance(1);
    expect(progress(win)).toBeNull();
  });

  it("an earlier export's outcome timer never removes the progress of the export running now", async () => {
    const { win, backend, clock } = await withCues(setUp());
    backend.fail("export_soft_mux", "Output file is not writable");
    await win.exports.startExport();
    clock.advance(1000);
    let answer = holdExport(backend);
    let running = win.exports.startExport();
    await flush();
    win.exports.progressEvent({ phase: "muxing", progressPercent: 12, elapsedSecs: 1, etaSecs: 7 });
    clock.advance(5000);
    expect(progress(win)).toEqual({ phase: "muxing", message: "Exporting…", progressPercent: 12, elapsedSecs: 1, etaSecs: 7 });

    // Likewise the 2.5 s timer of an event's outcome.
    win.exports.progressEvent({ phase: "error", message: "boom" });
    answer.settle("/out/chosen.mkv");
    await running;
    clock.advance(1000);
    answer = holdExport(backend);
    running = win.exports.startExport();
    await flush();
    clock.advance(2500);
    expect(progress(win)?.phase).toBe("muxing");
    answer.settle("/out/chosen.mkv");
    await running;
  });

  it("takes events only while its export runs: done removes the record, a late event shows nothing", async () => {
    const { win, backend } = await withCues(setUp());
    const answer = holdExport(backend);
    const running = win.exports.startExport();
    await flush();
    win.exports.progressEvent({ phase: "done", message: "Done" });
    expect(progress(win)).toBeNull();
    answer.settle("/out/chosen.mkv");
    await running;
    win.exports.progressEvent({ phase: "muxing", progressPercent: 99 });
    expect(progress(win)).toBeNull();
  });

  it("a failed cancel call gives the button back", async () => {
    const { win, backend } = setUp();
    backend.fail("cancel_export", "no export runs");
    await win.exports.cancelExport();
    expect(win.exports.state.cancelling).toBe(false);
  });

  it("a cancel while the burn-in's fonts load is remembered: the export is never sent", async () => {
    const { win, backend, clock } = await withCues(setUp({ saveAs: "/out/b.mp4" }));
    win.setExportSettings({ mode: "hard", container: "mp4" });
    win.setPrimaryStyle({ fontName: "Roboto" });
    const fonts = holdExport(backend, "ensure_subtitle_font");
    backend.fail("cancel_export", "No export is running.");
    const running = win.exports.startExport();
    await flush();
    await win.exports.cancelExport();
    expect(win.exports.state.cancelling).toBe(true);
    fonts.settle(null);
    await running;
    expect(backend.invoked("export_burn")).toBe(false);
    expect(win.state.statusLine).toBe("Export cancelled.");
    expect(progress(win)?.phase).toBe("cancelled");
    expect(win.exports.state.cancelling).toBe(false);
    clock.advance(2500);
    expect(progress(win)).toBeNull();

    // The next export is not cancelled by the one before.
    await win.exports.startExport();
    expect(backend.invoked("export_burn")).toBe(true);
  });
});

describe("the progress strip's texts", () => {
  const record = (change: Partial<ExportProgressRecord>): ExportProgressRecord => ({
    phase: "encoding",
    message: "",
    progressPercent: 0,
    elapsedSecs: 0,
    etaSecs: null,
    ...change,
  });

  it.each([
    [record({ phase: "muxing", progressPercent: 0.4, elapsedSecs: 75.9, etaSecs: 130 }), "Exporting (soft)", 2, "0% · 1:15 · eta ~2:10", true],
    [record({ progressPercent: 49.6, elapsedSecs: -3, etaSecs: 0 }), "Exporting", 50, "50% · 0:00 · eta …", true],
    [record({ phase: "cancelled", progressPercent: 1 }), "Export cancelled", 1, "1% · 0:00 · eta …", false],
    [record({ phase: "error", progressPercent: 0 }), "Export failed", 0, "0% · 0:00 · eta …", false],
  ])("%o", (given, title, barPercent, line, running) => {
    expect(progressBarView(given)).toMatchObject({ title, barPercent, line, running });
  });

  it("is busy in every phase but done and cancelled", () => {
    expect(["encoding", "muxing", "error", "done", "cancelled"].map((phase) => progressBarView(record({ phase })).busy)).toEqual([
      true,
      true,
      true,
      false,
      false,
    ]);
    expect(formatElapsed(3725)).toBe("62:05");
  });
});

describe("encoders and output folder", () => {
  it("asks FFmpeg once; a non-empty answer replaces the list, an empty one keeps it, a failure says so", async () => {
    const listed = setUp();
    listed.backend.reply("list_video_encoders", [{ id: "libx264", label: "H.264 (libx264)" }]);
    await Promise.all([listed.win.exports.loadEncoders(), listed.win.exports.loadEncoders()]);
    expect(listed.win.exports.state.encoders).toEqual([{ id: "libx264", label: "H.264 (libx264)" }]);
    expect(argsOf(listed.backend, "list_video_encoders")).toHaveLength(1);

    const empty = setUp();
    empty.backend.reply("list_video_encoders", []);
    await empty.win.exports.loadEncoders();
    expect(empty.win.exports.state.encoders).toHaveLength(7);

    const failed = setUp();
    failed.backend.fail("list_video_encoders", "Failed to run ffmpeg: gone");
    await failed.win.exports.loadEncoders();
    expect(failed.win.state.statusLine).toBe("Could not probe FFmpeg encoders — using defaults.");
    expect(failed.win.exports.state.encoders).toHaveLength(7);
  });

  it("chooses a folder starting in the output folder, goes back to the video's folder, and opens it", async () => {
    const { win, backend, dialogs, folders } = setUp();
    win.setDefaultVideosDir("/home/u/Videos");
    folders.push("/exports");
    await win.exports.chooseOutputFolder();
    expect(dialogs[0]).toEqual({ title: "Choose output folder", directory: true, defaultPath: "/home/u/Videos" });
    expect(win.state).toMatchObject({ dirty: true, statusLine: "Output folder → /exports" });
    expect(win.state.exportSettings.outputFolder).toBe("/exports");
    await win.exports.openOutputFolder();
    expect(argsOf(backend, "open_in_explorer")).toEqual([{ path: "/exports" }]);

    win.exports.useVideoFolder();
    expect(win.state.statusLine).toBe("Open a video first.");
    await win.loadVideo(VIDEO);
    await flush();
    win.exports.useVideoFolder();
    expect(win.state.exportSettings.outputFolder).toBeNull();
    expect(win.state.statusLine).toBe("Output folder → video folder (/home/u/clips)");
    await win.exports.chooseOutputFolder(); // cancelled: nothing changes
    expect(dialogs[1]).toMatchObject({ defaultPath: "/home/u/clips" });
    expect(win.state.exportSettings.outputFolder).toBeNull();

    backend.fail("open_in_explorer", "Could not open /home/u/clips: no handler");
    await win.exports.openOutputFolder();
    expect(win.state.statusLine).toBe("Could not open /home/u/clips: no handler");
  });
});

describe("SRT-only export and the automatic copy", () => {
  it("asks before replacing the user's own {video}.srt and keeps it on a no", async () => {
    const setup = await withCues(setUp({ answer: false }));
    const { win, backend, questions } = setup;
    win.setExportSettings({ mode: "srt" });
    backend.files.set(AUTO_SRT, "my own subtitles");
    await win.exports.startExport();
    expect(questions.map((q) => q.title)).toEqual(["Replace this SRT file?"]);
    expect(backend.files.get(AUTO_SRT)).toBe("my own subtitles");
    expect(win.state.statusLine).toBe(`Export SRT cancelled — kept the existing ${AUTO_SRT}`);

    setup.answerWith(true);
    await win.exports.startExport();
    expect(backend.files.get(AUTO_SRT)).toBe(writeSrtText(CUES, "both"));
    expect(win.state.statusLine).toBe(`Exported SRT · 2 cues → ${AUTO_SRT}`);
    expect(backend.invoked("export_soft_mux")).toBe(false);
  });

  it("an exported file is the user's: the next Generate neither removes it nor replaces it unasked", async () => {
    const setup = setUp({ answer: false });
    const { win, backend, questions } = setup;
    await win.loadVideo(VIDEO);
    await flush();
    await win.startTranscription();
    const autoCopy = backend.files.get(AUTO_SRT);
    expect(autoCopy).toContain("Hello there");
    expect(questions).toEqual([]);

    // Exported unchanged: the very text of the program's own copy, so no question either.
    win.setExportSettings({ mode: "srt" });
    await win.exports.startExport();
    expect(questions).toEqual([]);
    expect(win.state.statusLine).toBe(`Exported SRT · 1 cue → ${AUTO_SRT}`);

    backend.reply("transcribe", { srtBody: "1\n00:00:04,000 --> 00:00:06,000\nA new run.\n", cueCount: 1 });
    await win.startTranscription();
    expect(backend.calls.filter((call) => call.name === "remove_path_if_exists")).toEqual([]);
    expect(questions.map((q) => q.title)).toEqual(["Replace this SRT file?"]);
    expect(backend.files.get(AUTO_SRT)).toBe(autoCopy);
  });

  it("without a confirm handed in, an existing file counts as a no", async () => {
    const backend = new FileBackend();
    backend.files.set(AUTO_SRT, "keep me");
    const { flow, statuses } = flowFor(backend, { settings: { ...defaultExportSettings(), mode: "srt" } });
    await flow.startExport();
    expect(backend.files.get(AUTO_SRT)).toBe("keep me");
    expect(statuses).toEqual([`Export SRT cancelled — kept the existing ${AUTO_SRT}`]);
  });
});
