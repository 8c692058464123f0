// The project's flows around the editor: open, save and save-as, the recovery draft written while
// work is unsaved, the offer to restore it at start, and the question before unsaved work is
// replaced. The editor's state stays with the main window; this module takes snapshots of it and
// hands projects back through the host.
import { errorText, type OpenDialogOptions, type SaveDialogOptions } from "../bridge";
import type { Backend, Clock } from "./backend";
import type { ConfirmPrompt } from "./confirmPrompt";
import { OPEN_PROJECT, SAVE_PROJECT } from "./fileDialogs";
import { suggestedProjectPath } from "./paths";
import {
  makeRecoveryDraft,
  parseOpenedFile,
  PROJECT_LIMITS,
  readRecoveryDraft,
  serializeProject,
  serializeRecoveryDraft,
  type ProjectFile,
  type RecoveryDraft,
} from "./project";

export const DRAFT_INTERVAL_MS = 60_000;

export interface ProjectHost {
  backend: Backend;
  clock: Clock;
  now(): Date;
  prompt: ConfirmPrompt;
  pickOpenPath(options: OpenDialogOptions): Promise<string | null>;
  pickSavePath(options: SaveDialogOptions): Promise<string | null>;
  snapshot(): ProjectFile;
  /** Steps 2 to 4 of applying a project: styles, languages, model, export, width, video and cues. */
  apply(project: ProjectFile): void;
  isDirty(): boolean;
  setDirty(dirty: boolean): void;
  /** A count raised by every change of the project: a save clears `dirty` only when it has not moved since the snapshot. */
  changeCount(): number;
  /** A count raised whenever another video or project is opened; a question asked before answers nothing after. */
  openedCount(): number;
  setStatus(text: string): void;
  /** How a draft's time is shown to the user. */
  formatTime?(iso: string): string;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
const sentence = (text: string) => (/[.!?]$/.test(text) ? text : `${text}.`);
const localTime = (iso: string) => {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? iso : date.toLocaleString();
};

export class ProjectSession {
  private path: string | null = null;
  private timer: unknown = null;
  /** Draft writes and clears run one after another, in the order they were asked for. */
  private queue: Promise<void> = Promise.resolve();
  /** Raised by every save and open: a draft taken before one of them is stale and never written. */
  private generation = 0;
  private disposed = false;
  /** Drafts of other copies the user declined at start: this copy's own newer draft or a save replaces them. */
  private declined: string[] = [];

  constructor(private readonly host: ProjectHost) {}

  get projectPath(): string | null {
    return this.path;
  }

  /** Makes `project` the current state; a given source path (null included) becomes the project's path. */
  applyProject(project: ProjectFile, sourcePath?: string | null): void {
    if (sourcePath !== undefined) this.path = sourcePath;
    this.host.apply(project);
  }

  /** Another video was opened: the work is a new project, saved only where the user then chooses. */
  startUnnamedProject(): void {
    this.path = null;
  }

  /**
   * "Open project…": asks first when there is unsaved work (Save, Discard or Cancel), then reads,
   * checks and applies the chosen file. A file that cannot be read or is refused changes nothing.
   */
  openProjectFile = async (): Promise<void> => {
    if (!this.host.backend.inShell) return;
    if (!(await this.mayLeaveWork())) return;
    let path: string | null;
    try {
      path = await this.host.pickOpenPath(OPEN_PROJECT);
    } catch (error) {
      this.host.setStatus(`Could not open project: ${errorText(error)}`);
      return;
    }
    if (!path) return;
    let opened: ReturnType<typeof parseOpenedFile>;
    try {
      // A file past the size a project may have is refused before it is read.
      const text = String(await this.host.backend.invoke("read_text_file", { path, maxBytes: PROJECT_LIMITS.fileBytes }));
      opened = parseOpenedFile(text, this.host.now());
    } catch (error) {
      this.host.setStatus(`Could not open project: ${errorText(error)}`);
      return;
    }
    if ("draft" in opened) {
      // A recovery draft is unsaved work of the project it came from, never that project itself: it opens
      // as a restore does, and the draft file stays as it is.
      const { draft } = opened;
      this.applyProject(draft.project, draft.sourceProjectPath);
      this.host.setDirty(true);
      this.host.setStatus(`Opened recovery draft · ${plural(draft.project.cues.length, "cue")}`);
      return;
    }
    this.applyProject(opened.project, path);
    this.host.setDirty(false);
    this.clearRecoveryDraft();
    this.host.setStatus(`Opened project · ${plural(opened.project.cues.length, "cue")}`);
  };

  /**
   * "Save project" writes to the project's file, asking for one only when there is none; "Save
   * project as…" (`askForPath`) always asks. Answers whether the project was written.
   */
  saveProjectFile = async (askForPath = false): Promise<boolean> => {
    if (!this.host.backend.inShell) return false;
    const changesAtSnapshot = this.host.changeCount();
    const snapshot = this.host.snapshot();
    let target = askForPath ? null : this.path;
    if (!target) {
      try {
        target = await this.host.pickSavePath({ ...SAVE_PROJECT, defaultPath: this.path ?? suggestedProjectPath(snapshot.videoPath) });
      } catch (error) {
        this.host.setStatus(`Could not save project: ${errorText(error)}`);
        return false;
      }
      if (!target) return false;
    }
    try {
      await this.host.backend.invoke("write_text_file", { path: target, content: serializeProject(snapshot) });
    } catch (error) {
      this.host.setStatus(`Could not save project: ${errorText(error)}`);
      return false;
    }
    this.path = target;
    // A change made while the dialog was open or the file was being written is not in the file: the
    // project stays unsaved and the draft that holds it stays and goes on being written.
    if (this.host.changeCount() === changesAtSnapshot) {
      this.host.setDirty(false);
      this.clearRecoveryDraft();
    }
    this.host.setStatus(`Project saved · ${plural(snapshot.cues.length, "cue")} → ${target}`);
    return true;
  };

  /** True when nothing unsaved would be lost, the user saved it, or chose to discard it. */
  private async mayLeaveWork(): Promise<boolean> {
    if (!this.host.isDirty()) return true;
    const opened = this.host.openedCount();
    const choice = await this.host.prompt.choose({
      title: "Save changes?",
      message: "This project has unsaved changes. Save them before opening another project?",
      confirmLabel: "Save",
      otherLabel: "Discard",
    });
    // Something else opened while the question was up: the answer was about work no longer open.
    if (choice === "cancel" || opened !== this.host.openedCount()) return false;
    if (choice === "other") return true;
    // A change made while saving is not in the file: it is asked about again.
    return (await this.saveProjectFile()) && this.mayLeaveWork();
  }

  // Recovery draft -------------------------------------------------------------------------------------

  /**
   * Tells the session whether the project has unsaved changes. While it has, a draft is written every
   * 60 s, counted from the first unsaved change, so one that keeps changing is still written.
   */
  dirtyChanged(dirty: boolean): void {
    if (!dirty) {
      this.stopTimer();
      return;
    }
    if (this.timer === null && !this.disposed) this.timer = this.host.clock.setTimeout(this.tick, DRAFT_INTERVAL_MS);
  }

  private tick = (): void => {
    this.timer = null;
    if (this.disposed || !this.host.isDirty()) return;
    this.writeRecoveryDraft();
    this.timer = this.host.clock.setTimeout(this.tick, DRAFT_INTERVAL_MS);
  };

  private stopTimer(): void {
    if (this.timer !== null) this.host.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  /** Queues a draft of the current state; resolves when it has been written or skipped. */
  writeRecoveryDraft(): Promise<void> {
    return this.queueDraft().then(() => undefined);
  }

  /** Like `writeRecoveryDraft`; answers false only when the draft was due and could not be written. */
  private queueDraft(): Promise<boolean> {
    const snapshot = this.host.snapshot();
    if (snapshot.videoPath === null && snapshot.cues.length === 0) return this.queue.then(() => true);
    const generation = this.generation;
    const text = serializeRecoveryDraft(makeRecoveryDraft(snapshot, this.path, this.host.now()));
    let written = true;
    return this.enqueue(async () => {
      // A save or open since then holds the work, or replaced it by the user's choice.
      if (generation !== this.generation) return;
      try {
        const path = String(await this.host.backend.invoke("get_recovery_project_path"));
        await this.host.backend.invoke("write_text_file", { path, content: text });
        this.host.setStatus(`Recovery draft saved · ${snapshot.cues.length} cues (Save project to write .qvproj)`);
      } catch (error) {
        written = false;
        this.host.setStatus(`Autosave failed: ${errorText(error)}`);
        return;
      }
      await this.discardDeclined();
    }).then(() => written);
  }

  /** Deletes the draft after every draft asked for before it; errors are ignored. */
  clearRecoveryDraft(): Promise<void> {
    this.generation++;
    return this.enqueue(async () => {
      await this.host.backend.invoke("clear_recovery_project").catch(() => {});
      await this.discardDeclined();
    });
  }

  /** The drafts the user declined at start go once this copy's own work has replaced them on disk. */
  private async discardDeclined(): Promise<void> {
    const declined = this.declined;
    this.declined = [];
    for (const path of declined) await this.host.backend.invoke("discard_recovery_draft", { path }).catch(() => {});
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(step, step);
    return this.queue;
  }

  /**
   * The offer at start: the drafts copies left behind (this one's, after a restart, among them), newest
   * first, one question each until the user restores one. A restored draft becomes this copy's own; the
   * others stay on disk (a declined one until this copy's own draft or a save replaces it). A draft that
   * cannot be read is shown with the reason and stays. Failures to list are silent.
   */
  offerRecovery = async (): Promise<void> => {
    if (!this.host.backend.inShell) return;
    const listed: unknown = await this.host.backend.invoke("list_recovery_drafts").catch(() => null);
    if (!Array.isArray(listed)) return;
    for (const path of listed.map(String)) {
      if (this.disposed) return;
      const found = await this.readDraft(path);
      if (found === null) continue;
      const opened = this.host.openedCount();
      if ("problem" in found) {
        await this.host.prompt.ask({
          title: "Recovery draft cannot be read",
          message: `${sentence(found.problem)} The draft stays in ${path} as it is and is shown again at the next start.`,
          confirmLabel: "OK",
        });
        if (this.disposed || opened !== this.host.openedCount()) return;
        continue;
      }
      const { draft } = found;
      const n = draft.project.cues.length;
      const time = (this.host.formatTime ?? localTime)(draft.savedAt);
      const restore = await this.host.prompt.ask({
        title: "Recover unsaved work?",
        message: `A recovery draft was found (${n} cues, saved ${time}). Restore it?`,
        confirmLabel: "Restore",
      });
      // A video or project opened while the question was up is not replaced by a draft; the drafts
      // stay on disk.
      if (this.disposed || opened !== this.host.openedCount()) return;
      if (!restore) {
        this.declined.push(path);
        continue;
      }
      this.applyProject(draft.project, draft.sourceProjectPath);
      this.host.setDirty(true);
      // Drafted into from now on; should that fail, the file stays and is offered at the next start.
      await this.enqueue(async () => {
        await this.host.backend.invoke("take_over_recovery_draft", { path }).catch(() => {});
      });
      this.host.setStatus(`Restored recovery draft · ${n} cues`);
      return;
    }
  };

  /** The draft at `path`, null when it holds no work, or why it cannot be read. */
  private async readDraft(path: string): Promise<{ draft: RecoveryDraft } | { problem: string } | null> {
    try {
      const text = String(await this.host.backend.invoke("read_text_file", { path, maxBytes: PROJECT_LIMITS.fileBytes }));
      const draft = readRecoveryDraft(text, this.host.now());
      return draft ? { draft } : null;
    } catch (error) {
      return { problem: errorText(error) };
    }
  }

  dispose(): void {
    this.disposed = true;
    this.stopTimer();
  }
}
