import { describe, expect, it, vi } from "vitest";
import { AutoSrtLedger } from "../../src/lib/autoSrt";
import { DISPLAY_TEXT_MAX } from "../../src/lib/displayText";
import { initialEditorPrefsState, STORE_DELAY_MS } from "../../src/lib/editorPrefs";
import { MainWindow, type MainWindowDeps } from "../../src/lib/mainWindow";
import { ModelCatalog } from "../../src/lib/modelCatalog";
import { parseProject, serializeProject } from "../../src/lib/project";
import { answeringPrompt } from "./support/answeringPrompt";
import { cue, sequentialIds } from "./support/cueFactory";
import { flush, ManualClock, MemoryStore } from "./support/fakes";
import { FileBackend } from "./support/fakeFiles";

const VIDEO = "/home/u/clips/talk.mp4";
const OTHER = "/home/u/clips/other.mkv";
const SRT_BODY = "1\n00:00:01,000 --> 00:00:03,000\nHello there.\n\n2\n00:00:14,000 --> 00:00:16,000\nHow are you?\n";
const probe = (seconds: number) => ({ format_name: "mov,mp4", duration_secs: seconds, width: 640, height: 360, video_codec: "h264" });

/** A promise the test settles by hand. */
function deferred<T>() {
  let settle!: (value: T) => void;
  let refuse!: (error: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => ((settle = resolve), (refuse = reject)));
  return { promise, settle, refuse };
}

function setUp(options: { inShell?: boolean; answer?: boolean; storePrefs?: MainWindowDeps["storePrefs"] } = {}) {
  const backend = new FileBackend(options.inShell ?? true);
  backend
    .reply("probe_media", probe(60))
    .reply("generate_speech_activity", { bucketMs: 100, levels: [0, 0.5], firstSpeechMs: 100 })
    .reply("prepare_transcribe_accel", { backend: "cpu", gpuAvailable: false })
    .reply("transcribe", { srtBody: SRT_BODY, cueCount: 2 });
  const clock = new ManualClock();
  const { prompt, questions, answerWith } = answeringPrompt(options.answer ?? true);
  const catalog = new ModelCatalog(backend);
  catalog.firstLoad([{ id: "tiny", relativePath: "models/ggml-tiny.bin", installed: true }]);
  const store = new MemoryStore();
  const picks: Array<string | null> = [];
  const win = new MainWindow({
    backend,
    clock,
    now: () => clock.now,
    prompt,
    catalog,
    ledger: new AutoSrtLedger(store),
    pickOpenPath: async () => picks.shift() ?? null,
    initialTab: "models",
    initialPrefs: initialEditorPrefsState("fast"),
    viewStore: store,
    newId: sequentialIds(),
    storePrefs: options.storePrefs,
  });
  return { backend, clock, win, questions, store, picks, answerWith };
}

const argsOf = (backend: FileBackend, name: string) => backend.calls.filter((call) => call.name === name).map((call) => call.args);

describe("opening a video", () => {
  it("probes it, shows its facts and switches the speech lane on for a lane with speech", async () => {
    const { win, backend } = setUp();
    win.setPrefs({ showSpeechActivity: false });
    await win.loadVideo(VIDEO);
    await flush();
    expect(win.state).toMatchObject({ videoPath: VIDEO, probing: false, dirty: true, statusLine: "Loaded mov,mp4 · 1:00" });
    expect(win.state.prefs.showSpeechActivity).toBe(true);
    expect(argsOf(backend, "generate_speech_activity")).toEqual([{ videoPath: VIDEO }]);

    backend.reply("generate_speech_activity", { bucketMs: 100, levels: [0.15, 0.1], firstSpeechMs: null });
    win.setPrefs({ showSpeechActivity: false });
    await win.loadVideo(OTHER);
    await flush();
    expect(win.state.prefs.showSpeechActivity).toBe(false);
  });

  it("keeps the path and shows the error when the probe fails; a failed lane says so", async () => {
    const { win, backend } = setUp();
    backend.fail("probe_media", "ffprobe failed: moov atom not found");
    await win.loadVideo(VIDEO);
    expect(win.state).toMatchObject({ videoPath: VIDEO, probe: null, probing: false, statusLine: "ffprobe failed: moov atom not found" });
    // Nothing runs and nothing readable is open: Generate says so and sends nothing.
    expect(win.generateBlockedReason).toBe("Open a video first.");
    await win.startTranscription();
    expect(argsOf(backend, "transcribe")).toEqual([]);
    backend.reply("probe_media", probe(5)).fail("generate_speech_activity", "ffmpeg failed");
    await win.loadVideo(VIDEO);
    await flush();
    expect(win.state.statusLine).toBe("Speech analysis failed: ffmpeg failed");
    expect(win.state.speechLoading).toBe(false);
  });

  it("keeps cue times in whole milliseconds at a video's fractional end and a fractional playhead", async () => {
    const { win, backend } = setUp();
    backend.reply("probe_media", probe(17.89290322580645));
    await win.loadVideo(VIDEO);
    win.playheadUpdate(16500.7);
    win.cueMenuAction("addAtPlayhead", null);
    expect(win.cues.map((c) => [c.startMs, c.endMs])).toEqual([[16501, 17892]]);
    win.playheadUpdate(17000.4);
    win.cueMenuAction("setEndToPlayhead", win.cues[0].id);
    expect(win.cues.map((c) => [c.startMs, c.endMs])).toEqual([[16501, 17000]]);
  });

  it("drops probe and speech-lane answers that arrive after another video was opened", async () => {
    const { win, backend } = setUp();
    const answers = new Map<string, ReturnType<typeof deferred<unknown>>>();
    const invoke = backend.invoke.bind(backend);
    backend.invoke = (name, args) => {
      if (name !== "probe_media" && name !== "generate_speech_activity") return invoke(name, args);
      const key = `${name} ${String(args?.path ?? args?.videoPath)}`;
      answers.set(key, deferred());
      return answers.get(key)!.promise;
    };
    const first = win.loadVideo(VIDEO);
    answers.get(`probe_media ${VIDEO}`)!.settle(probe(60));
    await first;
    const second = win.loadVideo(OTHER);
    answers.get(`generate_speech_activity ${VIDEO}`)!.settle({ bucketMs: 100, levels: [1], firstSpeechMs: 0 });
    answers.get(`probe_media ${OTHER}`)!.settle(probe(7));
    await second;
    await flush();
    expect(win.state.videoPath).toBe(OTHER);
    expect(win.state.probe?.duration_secs).toBe(7);
    expect(win.state.speechActivity).toBeNull();
    expect(win.state.speechLoading).toBe(true);
  });

  it("asks before dropping unsaved cues; a no keeps the cues and the video", async () => {
    const { win, questions, answerWith } = setUp();
    await win.loadVideo(VIDEO);
    win.commitCues([cue("a", 0, 1000)]);
    answerWith(false);
    await win.dropFiles(["/tmp/notes.txt", OTHER.toUpperCase().replace(".MKV", ".WMV")]);
    expect(questions.map((q) => q.title)).toEqual(["Discard unsaved changes?"]);
    expect(win.state.videoPath).toBe(VIDEO);
    expect(win.cues).toHaveLength(1);

    answerWith(true);
    await win.dropFiles([OTHER]);
    expect(win.state.videoPath).toBe(OTHER);
    expect(win.cues).toEqual([]);
    expect(win.state.history.canUndo).toBe(false);
    await win.dropFiles(["/tmp/notes.txt", "/tmp/cover.jpg"]);
    expect(win.state.videoPath).toBe(OTHER);
    expect(win.state.statusLine).toBe("Not a video: notes.txt, cover.jpg. Drop an MP4, MKV, MOV, WebM, AVI, M4V, WMV or FLV file.");
  });

  it("outside the shell only says that pickers need the desktop app", async () => {
    const { win, backend } = setUp({ inShell: false });
    await win.pickVideo();
    expect(win.state.statusLine).toBe("Use the desktop app for file pickers and drag-drop.");
    expect(backend.calls).toEqual([]);
  });
});

describe("Generate", () => {
  async function opened(options: Parameters<typeof setUp>[0] = {}) {
    const context = setUp(options);
    await context.win.loadVideo(VIDEO);
    await flush();
    return context;
  }

  it.each([
    [{}, {}, { secondaryLanguage: null, speedPreset: "fast", preciseTiming: false }],
    [{ secondaryLang: "de", speedPreset: "balanced" as const }, {}, { secondaryLanguage: "de", speedPreset: "balanced", preciseTiming: false }],
    [{ speedPreset: "fast" as const }, { preciseTiming: true }, { secondaryLanguage: null, speedPreset: "quality", preciseTiming: true }],
  ])("prefs %j, options %j send %j", async (prefs, options, expected) => {
    const { win, backend } = await opened();
    win.setPrefs({ ...prefs, inputLangs: ["ja"] });
    await win.startTranscription(options);
    expect(argsOf(backend, "transcribe")).toEqual([
      {
        path: VIDEO,
        primaryLanguage: "en",
        inputLanguages: ["ja"],
        modelRelativePath: "models/ggml-tiny.bin",
        audioDurationSecs: 60,
        ...expected,
      },
    ]);
  });

  it("commits the cues as one step, shows Cues, saves the copy and reports it", async () => {
    const { win, backend, store } = await opened();
    await win.startTranscription();
    expect(win.cues.map((c) => c.text)).toEqual(["Hello there", "How are you?"]);
    expect(win.state).toMatchObject({ tab: "cues", dirty: true, progress: null, cancelling: false });
    expect(store.items.get("quorvane.rightTab")).toBe("cues");
    expect(win.state.statusLine).toBe("Transcribed 2 cues (raw whisper blocks: 2) (primary: en) · saved /home/u/clips/talk.srt");
    expect(backend.files.get("/home/u/clips/talk.srt")).toContain("Hello there");
    win.undo();
    expect(win.cues).toEqual([]);
  });

  it("keeps a user's own SRT beside the video through Generate unless they agree to replace it", async () => {
    const { win, backend, questions } = await opened({ answer: false });
    backend.files.set("/home/u/clips/talk.srt", "my own subtitles");
    backend.fail("transcribe", "whisper-cli exited with code 1");
    await win.startTranscription();
    expect(backend.files.get("/home/u/clips/talk.srt")).toBe("my own subtitles");
    expect(win.state.statusLine).toBe("whisper-cli exited with code 1");

    backend.reply("transcribe", { srtBody: SRT_BODY, cueCount: 2 });
    await win.startTranscription();
    expect(questions.map((q) => q.title)).toEqual(["Replace this SRT file?"]);
    expect(backend.files.get("/home/u/clips/talk.srt")).toBe("my own subtitles");
    expect(win.state.statusLine).toMatch(/kept the existing \/home\/u\/clips\/talk\.srt \(not auto-saved\)$/);
    expect(win.cues).toHaveLength(2);
  });

  it("clears its own earlier copy before the next run, even when that run then fails", async () => {
    const { win, backend } = await opened();
    await win.startTranscription();
    expect(backend.files.has("/home/u/clips/talk.srt")).toBe(true);
    backend.fail("transcribe", "Transcription cancelled.");
    await win.startTranscription();
    expect(backend.files.has("/home/u/clips/talk.srt")).toBe(false);
    expect(win.state.statusLine).toBe("Transcription cancelled.");
    expect(win.cues).toHaveLength(2);
  });

  it("does not send transcribe when the acceleration step fails", async () => {
    const { win, backend } = await opened();
    backend.fail("prepare_transcribe_accel", "GPU runtime not ready — open Models → Install GPU acceleration, then try again.");
    await win.startTranscription();
    expect(backend.invoked("transcribe")).toBe(false);
    expect(win.state.statusLine).toBe("GPU runtime not ready — open Models → Install GPU acceleration, then try again.");
    expect(win.state.progress).toBeNull();
  });

  it("shows an empty answer as an error and changes no cue", async () => {
    const { win, backend } = await opened();
    win.commitCues([cue("a", 0, 1000)]);
    backend.reply("transcribe", { srtBody: "" });
    await win.startTranscription();
    expect(win.state.statusLine).toBe("Error: Transcription returned no SRT text (check model / cancel).");
    expect(win.cues.map((c) => c.id)).toEqual(["a"]);
  });

  it("caps a back-end text without end in the status line and the progress strip", async () => {
    const { win, backend } = await opened();
    const flood = "A".repeat(1024 * 1024);
    backend.fail("transcribe", `The offline translator does not work: ${flood}\nkilled by signal 6 (SIGABRT)`);
    const running = win.startTranscription();
    win.progressEvent({ phase: "translating", message: `Translating ${flood}`, progressPercent: 90, modelLabel: flood });
    expect(win.state.progress?.record.message.length).toBeLessThanOrEqual(DISPLAY_TEXT_MAX);
    expect(win.state.progress?.record.modelLabel?.length).toBeLessThanOrEqual(DISPLAY_TEXT_MAX);
    await running;
    expect(win.state.statusLine.length).toBeLessThanOrEqual(DISPLAY_TEXT_MAX);
    expect(win.state.statusLine).toMatch(/^The offline translator does not work: A+ … A+\nkilled by signal 6 \(SIGABRT\)$/);
    win.clearStatus(`The offline translator does not work: ${flood}\nkilled by signal 6 (SIGABRT)`);
    expect(win.state.statusLine).toBe("");
  });

  it("lands an answer only in the video that asked for it", async () => {
    const { win, backend } = await opened();
    const answer = deferred<unknown>();
    const invoke = backend.invoke.bind(backend);
    backend.invoke = (name, args) => (name === "transcribe" ? answer.promise : invoke(name, args));
    const running = win.startTranscription();
    await flush();
    expect(win.generateBlockedReason).toBe("Wait for the current task to finish.");
    await win.loadVideo(OTHER);
    win.progressEvent({ phase: "transcribing", message: "Pass 1", progressPercent: 50 });
    expect(win.state.progress?.record.message).toBe("Pass 1");
    answer.settle({ srtBody: SRT_BODY, cueCount: 2 });
    await running;
    expect(win.state.videoPath).toBe(OTHER);
    expect(win.cues).toEqual([]);
    expect(win.state.statusLine).toBe("Discarded the transcription of talk: another video is open now.");
    expect(backend.files.size).toBe(0);
    win.progressEvent({ phase: "done", progressPercent: 100 });
    expect(win.state.progress).toBeNull();
  });

  it("Improve timings keeps the text typed while it ran, not the text from before the run", async () => {
    const { win, backend } = await opened();
    win.commitCues([cue("a", 1000, 3000, "mine a"), cue("b", 14_000, 16_000, "mine b")]);
    const answer = deferred<unknown>();
    const invoke = backend.invoke.bind(backend);
    backend.invoke = (name, args) => (name === "transcribe" ? answer.promise : invoke(name, args));
    const running = win.improveTimings();
    await vi.waitUntil(() => win.state.progress !== null && backend.calls.some((call) => call.name === "prepare_transcribe_accel"));
    await flush();
    win.editCue("b", { text: "typed during the run" });
    answer.settle({ srtBody: SRT_BODY, cueCount: 2 });
    await running;
    expect(win.cues.map((c) => c.text)).toEqual(["mine a", "typed during the run"]);
    expect(win.cues.map((c) => c.id)).not.toContain("b");
    win.undo();
    expect(win.cues.map((c) => c.text)).toEqual(["mine a", "typed during the run"]);
  });

  it("Improve timings asks before new cues replace text typed while it ran; no keeps the typing, yes applies with the typing in Undo", async () => {
    const { win, backend, questions, answerWith } = await opened();
    const before = [cue("a", 1000, 3000, "one"), cue("b", 5000, 7000, "two"), cue("c", 14_000, 16_000, "three")];
    const typedDuringRun = async (answer: boolean) => {
      win.commitCues(before);
      const reply = deferred<unknown>();
      const invoke = backend.invoke.bind(backend);
      backend.invoke = (name, args) => (name === "transcribe" ? reply.promise : invoke(name, args));
      answerWith(true);
      const running = win.improveTimings();
      await vi.waitUntil(() => backend.calls.some((call) => call.name === "prepare_transcribe_accel"));
      await flush();
      win.editCue("b", { text: "typed during the run" });
      answerWith(answer);
      // Two cues come back for three: the texts cannot be carried over by position.
      reply.settle({ srtBody: SRT_BODY, cueCount: 2 });
      await running;
      backend.invoke = invoke;
    };

    await typedDuringRun(false);
    expect(questions.at(-1)).toMatchObject({
      title: "Apply the new timings?",
      message: "You edited 1 cue while timings were improved. Apply the new timings? Your edits stay in Undo.",
    });
    expect(win.cues.map((c) => c.text)).toEqual(["one", "typed during the run", "three"]);
    expect(win.state.statusLine).toBe("Kept your edits; the new timings were not applied.");
    expect(win.state.progress).toBeNull();

    await typedDuringRun(true);
    expect(win.cues.map((c) => c.text)).toEqual(["Hello there", "How are you?"]);
    expect(win.state.statusLine).toMatch(/^Retimed 2 cues/);
    win.undo();
    expect(win.cues.map((c) => c.text)).toEqual(["one", "typed during the run", "three"]);
  });

  it("a yes to a question about a video or project that was replaced while it was open does nothing", async () => {
    const { win, backend, questions } = await opened();
    win.commitCues([cue("a", 1000, 3000)]);
    // The answer comes after a microtask; the drop of another video lands before it.
    const improving = win.improveTimings();
    void win.loadVideo(OTHER);
    await improving;
    expect(questions.map((q) => q.title)).toEqual(["Improve timings?"]);
    expect(backend.invoked("transcribe")).toBe(false);

    win.commitCues([cue("b", 0, 1000)]);
    const deleting = win.deleteAllCues();
    win.project.applyProject({ ...parseProject('{"cues": []}'), cues: [cue("p", 0, 500)] }, "/p/other.qvproj");
    await deleting;
    expect(win.cues.map((c) => c.id)).toEqual(["p"]);
  });

  it("is blocked with a reason until a video and a ready model are there", async () => {
    const { win } = setUp();
    expect(win.generateBlockedReason).toBe("Open a video first.");
    await win.loadVideo(VIDEO);
    expect(win.generateBlockedReason).toBeNull();
    (win as unknown as { deps: { catalog: ModelCatalog } }).deps.catalog.setModelPath("models/ggml-large-v3.bin");
    expect(win.generateBlockedReason).toBe("Download a Whisper model in the Models tab.");
  });

  it("resets the cancelling flag only when the cancel request fails", async () => {
    const { win, backend } = await opened();
    backend.fail("cancel_transcribe", "No transcription is running.");
    await win.cancelTranscription();
    expect(win.state.cancelling).toBe(false);
    backend.reply("cancel_transcribe", null);
    await win.cancelTranscription();
    expect(win.state.cancelling).toBe(true);
  });
});

describe("editing the cues", () => {
  const three = () => [cue("a", 0, 2000), cue("b", 5000, 7000), cue("c", 10_000, 12_000)];

  it("Delete all asks in the singular for one cue, deletes no file and can be undone", async () => {
    const { win, backend, questions } = setUp();
    await win.loadVideo(VIDEO);
    backend.files.set("/home/u/clips/talk.srt", "whatever is there");
    win.commitCues([cue("a", 0, 1000)]);
    await win.deleteAllCues();
    expect(questions[0]).toMatchObject({
      title: "Delete all cues?",
      message: "Remove all 1 cue from this project? You can undo with Ctrl+Z if you change your mind.",
      confirmLabel: "Delete all",
      danger: true,
    });
    expect(win.cues).toEqual([]);
    expect(win.state.statusLine).toBe("All cues removed");
    expect(backend.invoked("remove_path_if_exists")).toBe(false);
    win.undo();
    expect(win.cues.map((c) => c.id)).toEqual(["a"]);
  });

  it("adds a cue at the playhead as the active cue, or says why there is no room", async () => {
    const { win } = setUp();
    await win.loadVideo(VIDEO);
    win.commitCues([cue("a", 0, 2000), cue("b", 2100, 4000), cue("c", 10_000, 12_000)]);
    win.playheadUpdate(1000);
    win.cueMenuAction("addAtPlayhead", null);
    expect(win.cues.map((c) => c.id)).toEqual(["a", "b", "c"]);
    expect(win.state.statusLine).toBe("No room for a new cue after the cue at the playhead: the next cue starts less than 200 ms later.");
    win.playheadUpdate(59_950);
    win.addCue();
    expect(win.state.statusLine).toBe("No room for a new cue at the playhead: the video ends there.");
    win.playheadUpdate(3000);
    win.addCue();
    const added = win.cues.find((c) => !["a", "b", "c"].includes(c.id));
    expect(added).toMatchObject({ startMs: 4000, endMs: 6500, text: "New subtitle" });
    expect(win.state.activeCueId).toBe(added!.id);
  });

  it("takes a burst of typing as one undo step, and a time change as a step of its own", async () => {
    const { win, clock } = setUp();
    await win.loadVideo(VIDEO);
    win.commitCues(three());
    win.editCue("b", { text: "H" });
    clock.advance(300);
    win.editCue("b", { text: "He" });
    clock.advance(300);
    win.editCue("b", { text: "Hey" });
    clock.advance(700);
    win.editCue("b", { startMs: 5500 });
    expect(win.cues[1]).toMatchObject({ text: "Hey", startMs: 5500 });
    win.undo();
    expect(win.cues[1]).toMatchObject({ text: "Hey", startMs: 5000 });
    win.undo();
    expect(win.cues[1].text).toBe("b");
    win.redo();
    expect(win.cues[1].text).toBe("Hey");
  });

  it("keeps typing that has not paused its own step when a time change follows at once", async () => {
    const { win } = setUp();
    await win.loadVideo(VIDEO);
    win.commitCues(three());
    win.editCue("a", { text: "typed" });
    win.editCue("a", { startMs: 100 });
    win.undo();
    expect(win.cues[0]).toMatchObject({ text: "typed", startMs: 0 });
    win.undo();
    expect(win.cues[0]).toMatchObject({ text: "a", startMs: 0 });
    win.undo();
    expect(win.cues).toEqual([]);
  });

  it("records a timeline drag as one undo step, ignores undo while it is open, and keeps typing before it a step of its own", () => {
    const { win } = setUp();
    win.commitCues(three());
    win.editCue("a", { text: "typed" });
    win.timelineGestureStart();
    win.timelineCuesChange(win.cues.map((c) => (c.id === "b" ? { ...c, startMs: 5200 } : c)));
    win.undo();
    win.redo();
    win.timelineCuesChange(win.cues.map((c) => (c.id === "b" ? { ...c, startMs: 5400 } : c)));
    expect(win.cues[1].startMs).toBe(5400);
    win.timelineGestureEnd();
    expect(win.state.dirty).toBe(true);
    win.undo();
    expect(win.cues[1].startMs).toBe(5000);
    expect(win.cues[0].text).toBe("typed");
    win.undo();
    expect(win.cues[0].text).toBe("a");
  });

  it("records nothing for a drag that ended where it began", () => {
    const { win } = setUp();
    win.commitCues(three());
    win.timelineGestureStart();
    win.timelineGestureEnd();
    win.undo();
    expect(win.cues).toEqual([]);
  });

  it("an undo in the middle of typing takes back the typing", () => {
    const { win } = setUp();
    win.commitCues(three());
    win.editCue("a", { text: "typed" });
    win.undo();
    expect(win.cues[0].text).toBe("a");
  });

  it("keeps a picked cue active for 400 ms while the playhead is elsewhere", () => {
    const { win, clock } = setUp();
    win.commitCues([cue("a", 0, 2000), cue("b", 10_000, 12_000)]);
    win.playheadUpdate(500);
    expect(win.state.activeCueId).toBe("a");
    win.selectCue("b");
    expect(win.state.seekRequest).toEqual({ ms: 10_001, token: 1 });
    clock.advance(399);
    win.playheadUpdate(600);
    expect(win.state.activeCueId).toBe("b");
    clock.advance(1);
    win.playheadUpdate(700);
    expect(win.state.activeCueId).toBe("a");
    win.playheadUpdate(5000);
    expect(win.state.activeCueId).toBe("a");
    win.requestSeek(10_001);
    expect(win.state.seekRequest).toEqual({ ms: 10_001, token: 2 });
  });

  it("runs the cue menu's actions as steps that mark the project, also when nothing changed", () => {
    const { win } = setUp();
    win.commitCues(three());
    win.openCueMenu(10, 20, "b");
    win.playheadUpdate(20_000);
    const before = win.cues;
    (win as unknown as { current: { dirty: boolean } }).current.dirty = false;
    win.cueMenuAction("splitAtPlayhead", "b");
    expect(win.cues).toBe(before);
    expect(win.state).toMatchObject({ dirty: true, cueMenu: null });
    win.playheadUpdate(6000);
    win.cueMenuAction("splitAtPlayhead", "b");
    expect(win.cues.map((c) => [c.startMs, c.endMs])).toContainEqual([6000, 7000]);
    win.cueMenuAction("remove", null);
    expect(win.cues).toHaveLength(4);
  });

  it("a right-click elsewhere opens the menu for the active cue", () => {
    const { win } = setUp();
    win.commitCues(three());
    win.openCueMenu(1, 2);
    expect(win.state.cueMenu).toEqual({ x: 1, y: 2, cueId: null });
    win.playheadUpdate(100);
    win.openCueMenu(1, 2);
    expect(win.state.cueMenu?.cueId).toBe("a");
    win.openCueMenu(1, 2, "c");
    expect(win.state.cueMenu?.cueId).toBe("c");
  });
});

describe("the rest of the window", () => {
  it("marks the project for the user's own sidebar drag, not for a clamp after a resize", () => {
    const { win } = setUp();
    win.setRightWidth(640, false);
    expect(win.state).toMatchObject({ rightWidth: 640, dirty: false });
    win.setRightWidth(500, true);
    expect(win.state).toMatchObject({ rightWidth: 500, dirty: true });
  });

  it("shows why an SRT import failed", async () => {
    const { win, backend, picks } = setUp();
    backend.reply("default_videos_dir", "/home/u/Videos");
    backend.unreadable.add("/home/u/latin1.srt");
    picks.push("/home/u/latin1.srt");
    await win.importSrt();
    expect(win.state.statusLine).toBe("Could not read /home/u/latin1.srt: stream did not contain valid UTF-8");
  });

  it("refuses, naming the limit, a paste, an edit or an import that a project could not hold", async () => {
    const { win, backend, picks } = setUp();
    await win.loadVideo(VIDEO);
    win.commitCues([cue("a", 0, 2000, "x".repeat(6_000), { textSecondary: "y".repeat(6_000) }), cue("b", 5000, 7000)]);
    const kept = win.cues;
    const limits = "A project holds at most 64 MiB, 100,000 cues, 10,000 characters per cue text and times up to 99:59:59,999.";

    win.editCue("b", { text: "p".repeat(12_000) });
    expect(win.state.statusLine).toBe(`Not changed: A cue text would be 12,000 characters long. ${limits}`);
    win.playheadUpdate(1000);
    win.cueMenuAction("splitAtPlayhead", "a"); // the second half holds both texts
    expect(win.state.statusLine).toBe(`Not changed: A cue text would be 12,001 characters long. ${limits}`);
    expect(win.cues).toBe(kept);

    backend.reply("default_videos_dir", "/home/u/Videos");
    backend.files.set("/home/u/long.srt", `1\n00:00:00,000 --> 00:00:01,000\n${"\u{1f600}".repeat(10_001)}`);
    picks.push("/home/u/long.srt");
    await win.importSrt();
    expect(win.state.statusLine).toBe(`Could not import /home/u/long.srt: A cue text would be 10,001 characters long. ${limits}`);
    expect(win.cues).toBe(kept);
    // What the editor holds, it saves and opens again.
    expect(parseProject(serializeProject(win.snapshotProject())).cues).toHaveLength(2);
  });

  it("imports over unsaved work only after asking", async () => {
    const { win, backend, picks, questions, answerWith } = setUp();
    backend.reply("default_videos_dir", "/home/u/Videos");
    backend.files.set("/home/u/a.srt", SRT_BODY);
    win.commitCues([cue("x", 0, 1000)]);
    answerWith(false);
    picks.push("/home/u/a.srt");
    await win.importSrt();
    expect(questions).toHaveLength(1);
    expect(win.cues.map((c) => c.id)).toEqual(["x"]);
    answerWith(true);
    await win.importSrt();
    expect(win.cues.map((c) => c.text)).toEqual(["Hello there.", "How are you?"]);
    expect(win.state.statusLine).toBe("Imported 2 cues");
  });
});

describe("preferences", () => {
  it("puts a store of a change that failed (a full disk) into the status line, and a store that worked says nothing", async () => {
    let refusal: string | null = "Could not write /data/settings.json: No space left on device";
    const { win, clock } = setUp({ storePrefs: () => (refusal ? Promise.reject(refusal) : Promise.resolve()) });
    // The window's own store at start changes nothing the user chose: its failure stays quiet.
    win.preferencesLoaded({ ...win.state.prefs, primaryLang: "ja" }, true);
    clock.advance(STORE_DELAY_MS);
    await flush();
    expect(win.state.statusLine).toBe("");

    win.setPrefs({ primaryLang: "de" });
    clock.advance(STORE_DELAY_MS);
    await flush();
    expect(win.state.statusLine).toBe("Preferences not saved: Could not write /data/settings.json: No space left on device");

    win.setStatus("");
    refusal = null;
    win.setPrefs({ primaryLang: "fr" });
    clock.advance(STORE_DELAY_MS);
    await flush();
    expect(win.state.statusLine).toBe("");
  });
});
