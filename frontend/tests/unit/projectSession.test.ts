import { describe, expect, it } from "vitest";
import { AutoSrtLedger } from "../../src/lib/autoSrt";
import { ConfirmPrompt, type ConfirmChoice, type ConfirmRequest } from "../../src/lib/confirmPrompt";
import { initialEditorPrefsState } from "../../src/lib/editorPrefs";
import { MainWindow } from "../../src/lib/mainWindow";
import { ModelCatalog } from "../../src/lib/modelCatalog";
import { parseProject, serializeProject } from "../../src/lib/project";
import { DRAFT_INTERVAL_MS } from "../../src/lib/projectSession";
import { cue, sequentialIds } from "./support/cueFactory";
import { flush, ManualClock, MemoryStore } from "./support/fakes";
import { FileBackend } from "./support/fakeFiles";

const DRAFT = "/data/Quorvane/recovery.qvproj";
const NOW = new Date("2026-02-03T04:05:06.789Z");

/** The recovery commands on top of the in-memory files, as the shell answers them. */
class ShellFiles extends FileBackend {
  /** This copy's own draft file. */
  own = DRAFT;
  /** Drafts other copies left behind, newest first, which this copy took over at start. */
  left: string[] = [];

  /** This copy drafts into `path`. */
  claim(path: string): this {
    this.own = path;
    return this.reply("get_recovery_project_path", path);
  }

  override invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
    const path = String(args?.path);
    const notTakenOver = () => Promise.reject(`Could not take over ${path}: it is not a draft this copy took over`);
    switch (name) {
      case "get_recovery_project_path":
        // Through the replies, so that a test can hold or fail it.
        return super.invoke(name, args);
      case "clear_recovery_project":
        this.calls.push({ name, args });
        this.files.delete(this.own);
        return Promise.resolve(null);
      case "list_recovery_drafts":
        this.calls.push({ name, args });
        return Promise.resolve([this.own, ...this.left].filter((draft) => this.files.has(draft) || this.unreadable.has(draft)));
      case "take_over_recovery_draft":
        this.calls.push({ name, args });
        if (!this.left.includes(path)) return notTakenOver();
        this.left = this.left.filter((draft) => draft !== path);
        if (this.files.has(this.own)) this.left.push(this.own);
        this.claim(path);
        return Promise.resolve(null);
      case "discard_recovery_draft":
        this.calls.push({ name, args });
        if (!this.left.includes(path)) return Promise.reject(`Could not clear recovery: ${path} is not a draft this copy took over`);
        this.left = this.left.filter((draft) => draft !== path);
        this.files.delete(path);
        return Promise.resolve(null);
      default:
        return super.invoke(name, args);
    }
  }
}

function setUp() {
  const backend = new ShellFiles();
  backend.reply("get_recovery_project_path", DRAFT).reply("probe_media", { duration_secs: 60 }).reply("generate_speech_activity", null);
  const clock = new ManualClock();
  const prompt = new ConfirmPrompt();
  const questions: ConfirmRequest[] = [];
  const answers: ConfirmChoice[] = [];
  prompt.subscribe(() => {
    if (!prompt.state) return;
    questions.push(prompt.state);
    const answer = answers.shift() ?? "confirm";
    queueMicrotask(() => prompt.close(answer));
  });
  const catalog = new ModelCatalog(backend);
  catalog.firstLoad([{ id: "tiny", relativePath: "models/ggml-tiny.bin", installed: true }]);
  const opens: Array<string | null> = [];
  const saves: Array<string | null | Promise<string | null>> = [];
  const dialogs: string[] = [];
  const store = new MemoryStore();
  const win = new MainWindow({
    backend,
    clock,
    now: () => clock.now,
    wallClock: () => NOW,
    prompt,
    catalog,
    ledger: new AutoSrtLedger(store),
    pickOpenPath: async (options) => (dialogs.push(`open ${options.title}`), opens.shift() ?? null),
    pickSavePath: async (options) => (dialogs.push(`save ${options.title} ${options.defaultPath}`), (await saves.shift()) ?? null),
    initialTab: "models",
    initialPrefs: initialEditorPrefsState("fast"),
    viewStore: store,
    newId: sequentialIds(),
  });
  const edit = () => win.commitCues((cues) => [...cues, cue(`c${cues.length}`, cues.length * 3000, cues.length * 3000 + 2000)]);
  return { backend, clock, win, prompt, questions, answers, opens, saves, dialogs, edit };
}

describe("saving", () => {
  it("asks for a path once, then writes there; save-as always asks; each save clears dirty and the draft", async () => {
    const { backend, win, saves, dialogs, edit } = setUp();
    edit();
    backend.files.set(DRAFT, "old draft");
    saves.push("/p/a.qvproj");
    expect(await win.project.saveProjectFile()).toBe(true);
    await flush();
    expect(dialogs).toEqual(["save Save project project.qvproj"]);
    expect(backend.files.get("/p/a.qvproj")).toBe(serializeProject(win.snapshotProject()));
    expect(backend.files.has(DRAFT)).toBe(false);
    expect(win.state).toMatchObject({ dirty: false, statusLine: "Project saved · 1 cue → /p/a.qvproj" });

    edit();
    await win.project.saveProjectFile();
    expect(dialogs).toHaveLength(1);
    expect(parseProject(backend.files.get("/p/a.qvproj")!).cues).toHaveLength(2);

    saves.push(null);
    expect(await win.project.saveProjectFile(true)).toBe(false);
    expect(dialogs.at(-1)).toBe("save Save project /p/a.qvproj");
    expect(win.project.projectPath).toBe("/p/a.qvproj");
  });

  it("suggests a project never saved beside its video, named after it", async () => {
    const { win, dialogs } = setUp();
    win.project.applyProject(parseProject(JSON.stringify({ videoPath: "C:\\clips\\talk.final.mp4", cues: [] })), null);
    await flush();
    expect(await win.project.saveProjectFile()).toBe(false);
    expect(dialogs).toEqual(["save Save project C:\\clips\\talk.final.qvproj"]);
  });

  it("keeps the project unsaved, and drafting, when it changed while the dialog was open or the file was written", async () => {
    const { backend, clock, win, saves, edit } = setUp();
    edit();
    backend.files.set(DRAFT, "old draft");
    let choose!: (path: string) => void;
    saves.push(new Promise((resolve) => (choose = resolve)));
    const saving = win.project.saveProjectFile();
    await flush();
    edit(); // a transcription committed while the dialog is open
    choose("/p/a.qvproj");
    expect(await saving).toBe(true);
    await flush();
    expect(parseProject(backend.files.get("/p/a.qvproj")!).cues).toHaveLength(1);
    expect(win.state).toMatchObject({ dirty: true, statusLine: "Project saved · 1 cue → /p/a.qvproj" });
    expect(backend.files.get(DRAFT)).toBe("old draft");
    clock.advance(DRAFT_INTERVAL_MS);
    await flush();
    expect(JSON.parse(backend.files.get(DRAFT)!)).toMatchObject({ sourceProjectPath: "/p/a.qvproj", project: { cues: [{}, {}] } });

    // Typing while Ctrl+S writes to the known path.
    const write = backend.invoke.bind(backend);
    backend.invoke = (name, args) => {
      if (name === "write_text_file" && args?.path === "/p/a.qvproj") win.editCue("c0", { text: "typed" });
      return write(name, args);
    };
    await win.project.saveProjectFile();
    expect(win.state.dirty).toBe(true);
    backend.invoke = write;
    await win.project.saveProjectFile();
    await flush();
    expect(win.state.dirty).toBe(false);
    expect(parseProject(backend.files.get("/p/a.qvproj")!).cues[0].text).toBe("typed");
    expect(backend.files.has(DRAFT)).toBe(false);
  });

  it("a failed write says so and leaves the path, dirty and the draft as they were", async () => {
    const { backend, win, saves, edit } = setUp();
    edit();
    backend.files.set(DRAFT, "draft");
    saves.push("/p/a.qvproj");
    const write = backend.invoke.bind(backend);
    backend.invoke = (name, args) => (name === "write_text_file" ? Promise.reject("Could not write /p/a.qvproj: Permission denied") : write(name, args));
    expect(await win.project.saveProjectFile()).toBe(false);
    expect(win.state).toMatchObject({ dirty: true, statusLine: "Could not save project: Could not write /p/a.qvproj: Permission denied" });
    expect(win.project.projectPath).toBeNull();
    expect(backend.files.get(DRAFT)).toBe("draft");
  });
});

describe("opening", () => {
  const stored = JSON.stringify({
    videoPath: "/v/talk.mp4",
    cues: [cue("b", 3000, 4000, "- later"), cue("a", 1000, 3500, "- first")],
    primaryLang: "de",
    modelRelativePath: "models/ggml-tiny.bin",
    export: { mode: "hard", outputFolder: "/out" },
    rightWidth: 400,
  });

  it("applies the project: video kept with its cues, speakers afresh, a fresh history, first cue active, dirty cleared", async () => {
    const { backend, win, opens, answers, edit } = setUp();
    backend.files.set("/p/b.qvproj", stored);
    backend.files.set(DRAFT, "draft");
    edit();
    answers.push("other");
    opens.push("/p/b.qvproj");
    const lines = new Set<string>();
    win.subscribe(() => lines.add(win.state.statusLine));
    await win.project.openProjectFile();
    await flush();
    expect(lines).toContain("Opened project · 2 cues");
    expect(win.cues.map((c) => [c.id, c.text, c.speakerId])).toEqual([
      ["a", "- first", 0],
      ["b", "- later", 1],
    ]);
    expect(win.state.history.canUndo).toBe(false);
    expect(win.state).toMatchObject({
      videoPath: "/v/talk.mp4",
      activeCueId: "a",
      tab: "cues",
      dirty: false,
      rightWidth: 400,
    });
    expect(win.state.exportSettings).toMatchObject({ mode: "hard", outputFolder: "/out" });
    expect(win.state.prefs.primaryLang).toBe("de");
    expect(backend.files.has(DRAFT)).toBe(false);
    expect(win.project.projectPath).toBe("/p/b.qvproj");
  });

  it("reads a recovery draft opened as a project as the unsaved work of its source, and leaves the file as it is", async () => {
    const { backend, win, opens } = setUp();
    const draftText = JSON.stringify({ version: 1, savedAt: NOW.toISOString(), sourceProjectPath: "/p/src.qvproj", project: JSON.parse(stored) });
    backend.files.set("/data/Quorvane/recovery-2.qvproj", draftText);
    opens.push("/data/Quorvane/recovery-2.qvproj");
    const lines = new Set<string>();
    win.subscribe(() => lines.add(win.state.statusLine));
    await win.project.openProjectFile();
    await flush();
    expect(lines).toContain("Opened recovery draft · 2 cues");
    expect(win.cues.map((c) => c.id)).toEqual(["a", "b"]);
    expect(win.state).toMatchObject({ videoPath: "/v/talk.mp4", dirty: true });
    expect(win.project.projectPath).toBe("/p/src.qvproj");
    expect(backend.files.get("/data/Quorvane/recovery-2.qvproj")).toBe(draftText);
  });

  it("opening another video starts an unnamed project: the save asks where, beside that video", async () => {
    const { backend, win, opens, saves, dialogs, edit } = setUp();
    backend.files.set("/p/b.qvproj", stored);
    opens.push("/p/b.qvproj");
    await win.project.openProjectFile();
    await win.openVideo("/v/other.mp4");
    edit();
    saves.push(null);
    expect(await win.project.saveProjectFile()).toBe(false);
    expect(dialogs).toEqual(["open Open project", "save Save project /v/other.qvproj"]);
    expect(backend.files.get("/p/b.qvproj")).toBe(stored);
  });

  it.each<[string, ConfirmChoice[], string[], boolean]>([
    ["Cancel keeps the work and shows no dialog", ["cancel"], [], false],
    ["Discard opens the file", ["other"], ["open Open project"], true],
    ["Save writes the work first, then opens", ["confirm"], ["save Save project project.qvproj", "open Open project"], true],
  ])("with unsaved work it asks first: %s", async (_, choices, expectedDialogs, opened) => {
    const { backend, win, opens, saves, answers, questions, dialogs, edit } = setUp();
    backend.files.set("/p/b.qvproj", stored);
    edit();
    answers.push(...choices);
    saves.push("/p/mine.qvproj");
    opens.push("/p/b.qvproj");
    await win.project.openProjectFile();
    await flush();
    expect(questions.map((q) => [q.title, q.confirmLabel, q.otherLabel])).toEqual([["Save changes?", "Save", "Discard"]]);
    expect(dialogs).toEqual(expectedDialogs);
    expect(win.state.videoPath === "/v/talk.mp4").toBe(opened);
    expect(backend.files.has("/p/mine.qvproj")).toBe(choices[0] === "confirm");
  });

  it("asks again when the work changed while it was being saved before the open", async () => {
    const { backend, win, opens, saves, answers, questions, edit } = setUp();
    backend.files.set("/p/b.qvproj", stored);
    edit();
    answers.push("confirm", "cancel");
    let choose!: (path: string) => void;
    saves.push(new Promise((resolve) => (choose = resolve)));
    opens.push("/p/b.qvproj");
    const opening = win.project.openProjectFile();
    await flush();
    edit();
    choose("/p/mine.qvproj");
    await opening;
    expect(questions.map((q) => q.title)).toEqual(["Save changes?", "Save changes?"]);
    expect(win.cues).toHaveLength(2);
    expect(win.state).toMatchObject({ videoPath: null, dirty: true });
  });

  it.each([
    ["a file that cannot be read", undefined, "Could not open project: Could not read /p/b.qvproj: No such file or directory (os error 2)"],
    ["a file that is not JSON", "{oops", "Could not open project: The file is not valid JSON"],
    ["a file with a bad value", '{"export": {"crf": "high"}}', "Could not open project: export.crf must be a number."],
    ["a file past the size limit", " ".repeat(64 * 1024 * 1024 + 1), "Could not open project: Could not read /p/b.qvproj: it is larger than 64 MiB"],
    ["a cue time past the limit", '{"cues": [{"startMs": 1e308, "endMs": 1e308}]}', "Could not open project: cues[0] has a time past 99:59:59,999. A project holds at most"],
  ])("refuses %s with a line and changes nothing", async (_, text, status) => {
    const { backend, win, opens, answers, edit } = setUp();
    if (text !== undefined) backend.files.set("/p/b.qvproj", text);
    backend.files.set(DRAFT, "draft");
    edit();
    const before = win.state.history;
    answers.push("other");
    opens.push("/p/b.qvproj");
    await win.project.openProjectFile();
    expect(win.state.statusLine.startsWith(status)).toBe(true);
    expect(win.state.history).toBe(before);
    expect(backend.files.get(DRAFT)).toBe("draft");
  });
});

describe("the recovery draft", () => {
  it("is written at least every 60 s while edits keep coming, and only while there are unsaved changes", async () => {
    const { backend, clock, win, saves, edit } = setUp();
    edit();
    for (let t = 0; t < 2; t++) {
      clock.advance(30_000);
      edit();
    }
    await flush();
    const draft = JSON.parse(backend.files.get(DRAFT)!);
    expect(draft).toMatchObject({ version: 1, savedAt: NOW.toISOString(), sourceProjectPath: null });
    expect(draft.project.cues.length).toBeGreaterThanOrEqual(2);
    expect(win.state.statusLine).toMatch(/^Recovery draft saved · \d cues \(Save project to write \.qvproj\)$/);

    saves.push("/p/a.qvproj");
    await win.project.saveProjectFile();
    await flush();
    const writes = () => backend.calls.filter((c) => c.name === "write_text_file" && c.args?.path === DRAFT).length;
    const before = writes();
    clock.advance(5 * DRAFT_INTERVAL_MS);
    await flush();
    expect(writes()).toBe(before);
    expect(backend.files.has(DRAFT)).toBe(false);
  });

  it("a draft asked for before a save never lands after the save's clear", async () => {
    const { backend, win, saves, edit } = setUp();
    edit();
    backend.hold("get_recovery_project_path", DRAFT);
    const first = win.project.writeRecoveryDraft(); // running: waits for the path
    const second = win.project.writeRecoveryDraft(); // queued behind it
    saves.push("/p/a.qvproj");
    await win.project.saveProjectFile();
    backend.release("get_recovery_project_path");
    await Promise.all([first, second]);
    await flush();
    expect(backend.calls.filter((c) => c.name === "write_text_file" && c.args?.path === DRAFT)).toHaveLength(1);
    expect(backend.files.has(DRAFT)).toBe(false);
    expect(backend.calls.map((c) => c.name).filter((n) => n !== "write_text_file").at(-1)).toBe("clear_recovery_project");
  });

  it("a failed write is reported and the timer goes on", async () => {
    const { backend, clock, win, edit } = setUp();
    backend.fail("get_recovery_project_path", "no data folder");
    edit();
    clock.advance(DRAFT_INTERVAL_MS);
    await flush();
    expect(win.state.statusLine).toBe("Autosave failed: no data folder");
    backend.reply("get_recovery_project_path", DRAFT);
    clock.advance(DRAFT_INTERVAL_MS);
    await flush();
    expect(backend.files.has(DRAFT)).toBe(true);
  });

  it("is offered at start and restored as unsaved work with its source path", async () => {
    const { backend, win, questions, answers } = setUp();
    const draftText = JSON.stringify({ version: 1, savedAt: NOW.toISOString(), sourceProjectPath: "/p/src.qvproj", project: { cues: [cue("a", 0, 900, "x")] } });
    backend.files.set(DRAFT, draftText);
    answers.push("cancel");
    await win.project.offerRecovery();
    await flush();
    expect(questions[0]).toMatchObject({ title: "Recover unsaved work?", confirmLabel: "Restore" });
    expect(questions[0].message).toMatch(/^A recovery draft was found \(1 cues, saved .+\)\. Restore it\?$/);
    expect(win.cues).toHaveLength(0);
    expect(backend.files.get(DRAFT)).toBe(draftText);

    await win.project.offerRecovery();
    await flush();
    expect(win.cues.map((c) => c.text)).toEqual(["x"]);
    expect(win.state).toMatchObject({ dirty: true, statusLine: "Restored recovery draft · 1 cues" });
    expect(win.project.projectPath).toBe("/p/src.qvproj");
    expect(backend.files.get(DRAFT)).toBe(draftText);
  });

  const slot = (n: number) => `/data/Quorvane/recovery-${n}.qvproj`;
  const draftOf = (text: string, savedAt: string, sourceProjectPath = "/p/b.qvproj") =>
    JSON.stringify({ version: 1, savedAt, sourceProjectPath, project: { cues: [cue("a", 0, 900, text)] } });

  it("offers the drafts copies left, newest first; the restored one is drafted into and no other draft is touched", async () => {
    const { backend, clock, win, questions, answers, saves, edit } = setUp();
    // Two copies ended: the older one's draft in the first slot, the newer one's in the second.
    const older = draftOf("older work", "2026-02-01T04:00:00.000Z");
    const newer = draftOf("newer work", "2026-02-03T04:00:00.000Z", "/p/newer.qvproj");
    backend.claim(slot(3)).left = [slot(2), DRAFT];
    backend.files.set(slot(2), newer);
    backend.files.set(DRAFT, older);
    answers.push("confirm");
    await win.project.offerRecovery();
    await flush();
    expect(questions).toHaveLength(1);
    expect(win.cues.map((c) => c.text)).toEqual(["newer work"]);
    expect(win.state).toMatchObject({ dirty: true, statusLine: "Restored recovery draft · 1 cues" });
    expect(backend.files.get(slot(2))).toBe(newer);
    expect(backend.files.get(DRAFT)).toBe(older);

    edit();
    clock.advance(DRAFT_INTERVAL_MS);
    await flush();
    expect(JSON.parse(backend.files.get(slot(2))!)).toMatchObject({ sourceProjectPath: "/p/newer.qvproj", project: { cues: [{ text: "newer work" }, {}] } });
    expect(backend.files.has(slot(3))).toBe(false);
    saves.push("/p/newer.qvproj");
    await win.project.saveProjectFile();
    await flush();
    expect(backend.files.has(slot(2))).toBe(false);
    // The older draft was never answered: it waits for the next start.
    expect(backend.files.get(DRAFT)).toBe(older);
  });

  it("a declined draft stays until this copy's own draft replaces it; one that cannot be read is shown with why, and stays", async () => {
    const { backend, clock, win, questions, answers, edit } = setUp();
    const bad: Array<[string, string | null, string]> = [
      [slot(5), '{"version": 1, "savedAt": "2026-02-03T04:00:00.000Z", "project": {"cues": [', "The file is not valid JSON"],
      [slot(6), null, `Could not read ${slot(6)}: stream did not contain valid UTF-8.`],
      [slot(7), "[1]", "A recovery draft must be a JSON object."],
    ];
    for (const [path, text] of bad) {
      if (text === null) backend.unreadable.add(path);
      else backend.files.set(path, text);
    }
    backend.claim(slot(4)).left = [...bad.map(([path]) => path), slot(2), DRAFT];
    backend.files.set(slot(2), draftOf("newer work", "2026-02-03T04:00:00.000Z"));
    backend.files.set(DRAFT, draftOf("older work", "2026-02-01T04:00:00.000Z"));
    answers.push("confirm", "cancel", "confirm", "cancel", "cancel");
    await win.project.offerRecovery();
    await flush();
    expect(questions.map((q) => q.title)).toEqual([...bad.map(() => "Recovery draft cannot be read"), "Recover unsaved work?", "Recover unsaved work?"]);
    bad.forEach(([path, , reason], index) => {
      expect(questions[index].message).toContain(reason);
      expect(questions[index].message).toContain(`The draft stays in ${path} as it is`);
    });
    expect(win.cues).toHaveLength(0);
    expect([slot(2), DRAFT].every((path) => backend.files.has(path))).toBe(true);

    edit();
    clock.advance(DRAFT_INTERVAL_MS);
    await flush();
    expect(backend.files.has(slot(4))).toBe(true);
    expect([slot(2), DRAFT].some((path) => backend.files.has(path))).toBe(false);
    expect(backend.files.get(slot(5))).toBe(bad[0][1]);
    expect(backend.unreadable.has(slot(6))).toBe(true);
  });

  it("a Restore given after another video was opened meanwhile restores nothing and keeps the draft", async () => {
    const { backend, win, prompt } = setUp();
    const draftText = JSON.stringify({ version: 1, savedAt: NOW.toISOString(), project: { cues: [cue("a", 0, 900, "x")] } });
    backend.files.set(DRAFT, draftText);
    // A drop lands while the question is up, before its answer.
    prompt.subscribe(() => {
      if (prompt.state?.title === "Recover unsaved work?") void win.loadVideo("/v/dropped.mp4");
    });
    await win.project.offerRecovery();
    await flush();
    expect(win.state.videoPath).toBe("/v/dropped.mp4");
    expect(win.cues).toEqual([]);
    expect(backend.files.get(DRAFT)).toBe(draftText);
  });

  it("offers nothing when there is no draft or it holds no work", async () => {
    const { backend, win, questions } = setUp();
    await win.project.offerRecovery();
    backend.files.set(DRAFT, JSON.stringify({ project: { videoPath: null, cues: [] } }));
    await win.project.offerRecovery();
    expect(questions).toEqual([]);
  });
});
