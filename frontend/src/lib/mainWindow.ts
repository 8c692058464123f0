// The main window's state and workflows, without the page: opening a video, Generate and its result,
// the cue edits of the list and the cue menu, undo, the sidebar and the status line. Views read
// `state` and call the methods; every answer from the back end is matched to the request that asked
// for it, so a slow answer for an earlier video never lands in the one open now.
import type { OpenDialogOptions, SaveDialogOptions } from "../bridge";
import type { AccelRecord } from "./accelBadge";
import { AutoSrtLedger, autoSaveNote, removeAutoSrt, saveAutoSrt } from "./autoSrt";
import type { Backend, Clock } from "./backend";
import type { ConfirmPrompt, ConfirmRequest } from "./confirmPrompt";
import { CueHistory, TypingPause } from "./cueHistory";
import { formatMinSec } from "./cueTime";
import { capDisplayText } from "./displayText";
import {
  addCueAt,
  noRoomForCueText,
  cueAt,
  cueSeekMs,
  duplicateCue,
  randomCueId,
  splitCueAt,
  updateCue,
  type Cue,
  type CuePatch,
  type NewId,
} from "./cues";
import { ExportFlow } from "./exportFlow";
import { defaultExportSettings, type ExportSettings } from "./exportSettings";
import { createPreferenceSaver, initialEditorPrefsState, type EditorPrefsState, type PreferenceSaver } from "./editorPrefs";
import { OPEN_VIDEO } from "./fileDialogs";
import { isReadyModel, selectedModel, type ModelCatalog } from "./modelCatalog";
import { autoSrtPath, baseNameOf, folderOf } from "./paths";
import { cueLimitProblem, cueTextProblem, type ProjectFile } from "./project";
import { ProjectSession } from "./projectSession";
import { editorCues, snapshotProject } from "./projectState";
import { importSrtFile, writeSrtText } from "./srt";
import type { SpeakerColors, SpeakerNames } from "./speakers";
import { defaultPrimaryStyle, defaultSecondaryStyle, ensureBurnFont, mergeStyle, readNamesInInterfaceFont, readSystemFonts, type SubtitleStyle } from "./subtitleStyle";
import { applyProgressEvent, endProgress, startProgress, type ProgressSlot } from "./transcribeProgress";
import {
  IntakeError,
  intakeStatus,
  normalizeTranscribeResult,
  transcribedCues,
  type IntakeRun,
} from "./transcribeResult";
import { firstVideoPath, noVideoDroppedText } from "./videoPaths";
import { writeRightTab, type KeyValueStore, type SidebarTab } from "./viewSettings";

export interface ProbeResult {
  path?: string;
  status?: string;
  format_name?: string | null;
  duration_secs?: number | null;
  width?: number | null;
  height?: number | null;
  video_codec?: string | null;
  audio_codec?: string | null;
  bitrate_kbps?: number | null;
  /** Degrees players turn the picture clockwise; present only for a turned video. */
  rotation?: number | null;
}

export interface SpeechActivity {
  bucketMs: number;
  levels: number[];
  firstSpeechMs: number | null;
}

export interface EditFocus {
  cueId: string;
  field: "primary" | "secondary";
  token: number;
}

export interface SeekRequest {
  ms: number;
  token: number;
}

export interface CueMenu {
  x: number;
  y: number;
  cueId: string | null;
}

export type SubtitlesSubTab = "language" | "style";

export type CueMenuAction = "addAtPlayhead" | "setStartToPlayhead" | "setEndToPlayhead" | "splitAtPlayhead" | "duplicate" | "remove";

export interface MainState {
  videoPath: string | null;
  probe: ProbeResult | null;
  speechActivity: SpeechActivity | null;
  speechLoading: boolean;
  statusLine: string;
  history: CueHistory;
  activeCueId: string | null;
  editFocus: EditFocus | null;
  seekRequest: SeekRequest | null;
  playheadMs: number;
  /** A video is being probed; the preview shows this one as its loading state. */
  probing: boolean;
  /** An export runs. */
  exporting: boolean;
  progress: ProgressSlot | null;
  cancelling: boolean;
  rightWidth: number;
  tab: SidebarTab;
  subtitlesSubTab: SubtitlesSubTab;
  prefs: EditorPrefsState;
  primaryStyle: SubtitleStyle;
  secondaryStyle: SubtitleStyle;
  /** The font families installed on this machine; null until the back end has listed them. */
  systemFonts: readonly string[] | null;
  /** The installed families whose names are shown in the interface font, their faces being unable to draw them. */
  namesInInterfaceFont: readonly string[];
  exportSettings: ExportSettings;
  accel: AccelRecord | null;
  accelLoaded: boolean;
  defaultVideosDir: string | null;
  dirty: boolean;
  cueMenu: CueMenu | null;
}

export interface MainWindowDeps {
  backend: Backend;
  clock: Clock;
  now(): number;
  prompt: ConfirmPrompt;
  catalog: ModelCatalog;
  ledger: AutoSrtLedger;
  pickOpenPath(options: OpenDialogOptions): Promise<string | null>;
  /** The save dialog; without it every save counts as cancelled. */
  pickSavePath?(options: SaveDialogOptions): Promise<string | null>;
  /** The moment a recovery draft is written. */
  wallClock?(): Date;
  initialTab: SidebarTab;
  initialPrefs: EditorPrefsState;
  /** Where the sidebar tab is remembered; the page's local storage when not given. */
  viewStore?: KeyValueStore | null;
  newId?: NewId;
  storePrefs?(values: EditorPrefsState, unchangedFrom: EditorPrefsState | null): Promise<void> | void;
}

export const PREVIEW_PICKER_MESSAGE = "Use the desktop app for file pickers and drag-drop.";
export const PIN_MS = 400;
export const NEW_CUE_LENGTH_MS = 2500;
export const SIDEBAR_LIMITS = { minRight: 280, maxRight: 640, minLeft: 380 } as const;
/** A speech lane with a level above this switches the lane on. */
const SPEECH_LEVEL = 0.15;

/** How the status line begins when an edit would make cues that a project cannot hold. */
export const CHANGE_REFUSED = "Not changed: ";
export const TIMINGS_NOT_APPLIED = "Kept your edits; the new timings were not applied.";

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
const errorText = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : String(error));

interface TranscriptionRun extends Omit<IntakeRun, "cuesNow"> {
  token: number;
  /** The cues when the run started: what differs from them now was typed during the run. */
  cuesBefore: readonly Cue[];
  /** The load the run belongs to: the answer is taken only while that load is still the open video. */
  load: number;
  videoPath: string;
  outputFolder: string | null;
}

const OPEN_VIDEO_FIRST = "Open a video first.";

export class MainWindow {
  private current: MainState;
  private readonly listeners = new Set<() => void>();
  private readonly newId: NewId;
  private readonly typing: TypingPause;
  private readonly prefsSaver: PreferenceSaver;
  /** A preference the user changed waits for its store (only then does a failed store concern the user). */
  private prefsChangedSinceStore = false;
  /** Raised whenever another video or project is opened: answers and questions about an earlier one are void. */
  private loads = 0;
  private runs = 0;
  private seeks = 0;
  private pin: { cueId: string; until: number } | null = null;
  /** Raised by every change that marks the project, so a save can tell whether it holds them all. */
  private changes = 0;
  /** A modal dialog is open: the cue menu neither opens nor stays open. */
  private modalOpen = false;
  /** A timeline drag is open: its live lists become one undo step when it ends. */
  private dragging = false;

  /** The export panel's workflow: the export button, its progress strip, the output folder. */
  readonly exports: ExportFlow;

  constructor(private readonly deps: MainWindowDeps) {
    this.exports = this.createExportFlow();
    this.newId = deps.newId ?? randomCueId;
    this.typing = new TypingPause(deps.clock, () => this.setHistory(this.current.history.endGesture()));
    // A store of a change that fails (a full disk) must not pass unnoticed: the choice would be gone at the
    // next start. The store the window makes by itself at start changes nothing the user chose.
    const store = (values: EditorPrefsState, unchanged: EditorPrefsState | null) => {
      const changed = this.prefsChangedSinceStore;
      this.prefsChangedSinceStore = false;
      void Promise.resolve(deps.storePrefs?.(values, unchanged)).catch((error: unknown) => {
        if (changed) this.setStatus(`Preferences not saved: ${errorText(error)}`);
      });
    };
    this.prefsSaver = createPreferenceSaver(store, deps.clock);
    this.current = {
      videoPath: null,
      probe: null,
      speechActivity: null,
      speechLoading: false,
      statusLine: "",
      history: CueHistory.create(),
      activeCueId: null,
      editFocus: null,
      seekRequest: null,
      playheadMs: 0,
      probing: false,
      exporting: false,
      progress: null,
      cancelling: false,
      rightWidth: 480,
      tab: deps.initialTab,
      subtitlesSubTab: "language",
      prefs: deps.initialPrefs ?? initialEditorPrefsState("fast"),
      primaryStyle: { ...defaultPrimaryStyle },
      secondaryStyle: { ...defaultSecondaryStyle },
      systemFonts: null,
      namesInInterfaceFont: [],
      exportSettings: defaultExportSettings(),
      accel: null,
      accelLoaded: !deps.backend.inShell,
      defaultVideosDir: null,
      dirty: false,
      cueMenu: null,
    };
    this.prefsSaver.changed(this.current.prefs); // armed once at start
    this.project = new ProjectSession({
      backend: deps.backend,
      clock: deps.clock,
      now: deps.wallClock ?? (() => new Date()),
      prompt: deps.prompt,
      pickOpenPath: deps.pickOpenPath,
      pickSavePath: deps.pickSavePath ?? (async () => null),
      snapshot: this.snapshotProject,
      apply: this.applyProject,
      isDirty: () => this.current.dirty,
      setDirty: (dirty) => this.set({ dirty }),
      changeCount: () => this.changes,
      openedCount: () => this.loads,
      setStatus: this.setStatus,
    });
  }

  /** Open, save, the recovery draft and its offer. */
  readonly project: ProjectSession;

  get state(): MainState {
    return this.current;
  }

  get cues(): readonly Cue[] {
    return this.current.history.cues;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): MainState => this.current;

  private set(change: Partial<MainState>): void {
    if (change.statusLine !== undefined) change = { ...change, statusLine: capDisplayText(change.statusLine) };
    const wasDirty = this.current.dirty;
    this.current = { ...this.current, ...change };
    if (this.current.dirty !== wasDirty) this.project.dirtyChanged(this.current.dirty);
    for (const listener of this.listeners) listener();
  }

  private setHistory(history: CueHistory, change: Partial<MainState> = {}): void {
    if (history === this.current.history && Object.keys(change).length === 0) return;
    this.set({ ...change, history });
  }

  setStatus = (statusLine: string): void => this.set({ statusLine });

  /** Empties the status line when it still shows `text`; a later message stays. */
  clearStatus = (text: string): void => {
    if (this.current.statusLine === capDisplayText(text)) this.set({ statusLine: "" });
  };

  dispose(): void {
    this.typing.cancel();
    this.prefsSaver.dispose();
    this.project.dispose();
    this.exports.dispose();
  }

  // Derived values -------------------------------------------------------------------------------------

  /** Cue times are whole milliseconds: the limit they are fitted to is too, and so is the playhead they take. */
  get mediaDurationMs(): number {
    return Math.floor((this.current.probe?.duration_secs ?? 0) * 1000);
  }

  private get playheadAtMs(): number {
    return Math.round(this.current.playheadMs);
  }

  get outputFolder(): string | null {
    return this.current.exportSettings.outputFolder || (this.current.videoPath ? folderOf(this.current.videoPath) : null);
  }

  get generateBlockedReason(): string | null {
    const state = this.current;
    if (!state.videoPath) return OPEN_VIDEO_FIRST;
    if (state.probing || state.exporting || state.progress) return "Wait for the current task to finish.";
    // A file that could not be read is no video to transcribe, though its path stays for the project.
    if (!state.probe) return OPEN_VIDEO_FIRST;
    if (!isReadyModel(selectedModel(this.deps.catalog.state))) return "Download a Whisper model in the Models tab.";
    return null;
  }

  // Preferences, accel and start-up answers ---------------------------------------------------------------

  setPrefs = (change: Partial<EditorPrefsState>): void => {
    this.prefsChangedSinceStore = true;
    this.applyPrefs(change);
  };

  private applyPrefs(change: Partial<EditorPrefsState>): void {
    const prefs = { ...this.current.prefs, ...change };
    this.set({ prefs });
    this.prefsSaver.changed(prefs);
  }

  /** The preferences loaded at start (null: none, or the load failed). */
  preferencesLoaded(prefs: EditorPrefsState | null, succeeded: boolean): void {
    if (prefs) this.applyPrefs(prefs);
    this.prefsSaver.loaded(succeeded);
  }

  flushPreferences = (): void => this.prefsSaver.flush();

  setAccel = (accel: AccelRecord | null): void => this.set({ accel });
  setAccelLoaded = (): void => this.set({ accelLoaded: true });
  setDefaultVideosDir = (folder: string | null): void => this.set({ defaultVideosDir: folder });

  // Sidebar ---------------------------------------------------------------------------------------------

  setTab = (tab: SidebarTab): void => {
    writeRightTab(tab, this.deps.viewStore);
    this.set({ tab });
  };

  setSubtitlesSubTab = (subtitlesSubTab: SubtitlesSubTab): void => this.set({ subtitlesSubTab });

  /**
   * A new sidebar width. Only the user's own drag changes the project; a clamp after the window was
   * resized only follows the window.
   */
  setRightWidth = (rightWidth: number, byUser: boolean): void => {
    if (rightWidth === this.current.rightWidth) return;
    this.set({ rightWidth });
    if (byUser) this.markDirty();
  };

  markDirty = (): void => {
    this.changes++;
    if (!this.current.dirty) this.set({ dirty: true });
  };

  // Project ---------------------------------------------------------------------------------------------

  snapshotProject = (): ProjectFile => {
    const state = this.current;
    return snapshotProject({
      videoPath: state.videoPath,
      cues: this.cues,
      primaryStyle: state.primaryStyle,
      secondaryStyle: state.secondaryStyle,
      primaryLang: state.prefs.primaryLang,
      secondaryLang: state.prefs.secondaryLang,
      modelPath: this.deps.catalog.state.modelPath,
      exportSettings: state.exportSettings,
      rightWidth: state.rightWidth,
    });
  };

  /** Makes an opened or restored project the editor's state; `dirty` is the caller's business. */
  private applyProject = (project: ProjectFile): void => {
    this.set({
      primaryStyle: project.style,
      secondaryStyle: project.styleSecondary,
      exportSettings: project.export,
      rightWidth: project.rightWidth,
    });
    this.setPrefs({ primaryLang: project.primaryLang, secondaryLang: project.secondaryLang });
    this.deps.catalog.setModelPath(project.modelRelativePath);
    if (project.videoPath) {
      void this.loadVideo(project.videoPath, { keepCues: true, silentDirty: true });
    } else {
      this.loads++; // an answer for the video open until now is no longer wanted
      this.set({ videoPath: null, probe: null, speechActivity: null, speechLoading: false, probing: false });
    }
    const cues = editorCues(project);
    this.typing.cancel();
    this.pin = null;
    this.set({ history: this.current.history.replace(cues), activeCueId: cues[0]?.id ?? null, editFocus: null });
    this.setTab("cues");
  };

  // Styles and speakers -------------------------------------------------------------------------------------

  setPrimaryStyle = (change: Partial<SubtitleStyle>): void => this.changeStyle("primaryStyle", change);
  setSecondaryStyle = (change: Partial<SubtitleStyle>): void => this.changeStyle("secondaryStyle", change);

  private changeStyle(which: "primaryStyle" | "secondaryStyle", change: Partial<SubtitleStyle>): void {
    const before = this.current[which];
    const style = mergeStyle(before, change);
    this.set({ [which]: style });
    this.markDirty();
    if (style.fontName !== before.fontName) this.ensureBurnFont(style.fontName);
  }

  /** The installed families arrived (`list_system_fonts`); the styles' fonts that are not among them are fetched now. */
  setSystemFonts = (answer: unknown): void => {
    // A plain browser cannot list them; the default family stands in there, so the page does not ask
    // the web for it.
    const inShell = this.deps.backend.inShell;
    this.set({
      systemFonts: inShell ? readSystemFonts(answer) : [defaultPrimaryStyle.fontName],
      namesInInterfaceFont: inShell ? readNamesInInterfaceFont(answer) : [],
    });
    this.ensureBurnFont(this.current.primaryStyle.fontName);
    this.ensureBurnFont(this.current.secondaryStyle.fontName);
  };

  // The burn-in needs the files of a font that is not installed; a failed fetch shows again when the
  // export asks. Until the installed families are known it is not yet clear which fonts those are.
  private ensureBurnFont(fontName: string): void {
    const installed = this.current.systemFonts;
    if (installed === null || !this.deps.backend.inShell) return;
    void ensureBurnFont(this.deps.backend, fontName, installed).catch(() => {});
  }

  setSpeakerColors = (change: Partial<SpeakerColors>): void => {
    this.setPrefs({ speakerColors: { ...this.current.prefs.speakerColors, ...change } });
    this.markDirty();
  };

  setSpeakerNames = (change: Partial<SpeakerNames>): void => {
    this.setPrefs({ speakerNames: { ...this.current.prefs.speakerNames, ...change } });
    this.markDirty();
  };

  // Export ---------------------------------------------------------------------------------------------

  /** Merges a change of the export settings; every change marks the project. */
  setExportSettings = (change: Partial<ExportSettings>): void => {
    this.set({ exportSettings: { ...this.current.exportSettings, ...change } });
    this.markDirty();
  };

  private createExportFlow(): ExportFlow {
    const deps = this.deps;
    return new ExportFlow({
      backend: deps.backend,
      clock: deps.clock,
      ledger: deps.ledger,
      confirmReplace: (path) =>
        deps.prompt.ask({
          title: "Replace this SRT file?",
          message: `${path} already exists. Replace it with the exported subtitles?`,
          confirmLabel: "Replace",
          danger: true,
        }),
      pickSavePath: deps.pickSavePath ?? (async () => null),
      pickOpenPath: deps.pickOpenPath,
      snapshot: () => {
        const state = this.current;
        return {
          videoPath: state.videoPath,
          cues: state.history.cues,
          settings: state.exportSettings,
          primaryLang: state.prefs.primaryLang,
          secondaryLang: state.prefs.secondaryLang,
          primaryStyle: state.primaryStyle,
          secondaryStyle: state.secondaryStyle,
          systemFonts: state.systemFonts ?? [],
          speakerColors: state.prefs.speakerColors,
          speakerNames: state.prefs.speakerNames,
          busy: state.probing || state.exporting,
          defaultVideosDir: state.defaultVideosDir,
        };
      },
      setExporting: (exporting) => this.set({ exporting }),
      changeSettings: this.setExportSettings,
      setStatus: this.setStatus,
    });
  }

  // Opening a video ----------------------------------------------------------------------------------------

  /**
   * Asks a question about the open video and project. The dialog leaves drops and shortcuts working, so
   * another video or project may be opened while it is up: a yes then answers a question about
   * something no longer open, and counts as no.
   */
  private async askAboutOpenWork(request: ConfirmRequest): Promise<boolean> {
    const load = this.loads;
    const yes = await this.deps.prompt.ask(request);
    return yes && load === this.loads;
  }

  /** Asks before unsaved cues are dropped; true when the caller may go on. */
  private async mayReplaceWork(message: string, confirmLabel: string): Promise<boolean> {
    if (!this.current.dirty || this.cues.length === 0) return true;
    return this.askAboutOpenWork({ title: "Discard unsaved changes?", message, confirmLabel, danger: true });
  }

  /** Opens a video the user chose or dropped, after asking when that would drop unsaved cues. */
  openVideo = async (path: string): Promise<void> => {
    const n = this.cues.length;
    const message = `Opening ${baseNameOf(path)} removes the ${plural(n, "cue")} of this project and its undo history.`;
    if (!(await this.mayReplaceWork(message, "Open video"))) return;
    // The open project's file belongs to its own video: a save must not write this video's work over it.
    this.project.startUnnamedProject();
    await this.loadVideo(path);
  };

  loadVideo = async (path: string, options: { keepCues?: boolean; silentDirty?: boolean } = {}): Promise<void> => {
    const load = ++this.loads;
    const change: Partial<MainState> = {
      videoPath: path,
      probe: null,
      speechActivity: null,
      speechLoading: false,
      probing: true,
    };
    if (!options.keepCues) {
      this.typing.cancel();
      change.history = this.current.history.replace([]);
      change.activeCueId = null;
      change.editFocus = null;
      this.pin = null;
    }
    this.set(change);
    if (!options.silentDirty) this.markDirty();

    const stillOpen = () => load === this.loads;
    let probe: ProbeResult;
    try {
      probe = ((await this.deps.backend.invoke("probe_media", { path })) ?? {}) as ProbeResult;
    } catch (error) {
      if (stillOpen()) this.set({ probe: null, probing: false, statusLine: errorText(error) });
      return;
    }
    if (!stillOpen()) return;
    this.set({
      probe,
      probing: false,
      speechLoading: true,
      statusLine: `Loaded ${probe.format_name || "media"} · ${formatMinSec(probe.duration_secs)}`,
    });
    void this.loadSpeechActivity(path, stillOpen);
  };

  private async loadSpeechActivity(videoPath: string, stillOpen: () => boolean): Promise<void> {
    try {
      const activity = (await this.deps.backend.invoke("generate_speech_activity", { videoPath })) as SpeechActivity | null;
      if (!stillOpen()) return;
      this.set({ speechActivity: activity, speechLoading: false });
      if (activity?.levels?.some((level) => level > SPEECH_LEVEL)) this.setPrefs({ showSpeechActivity: true });
    } catch (error) {
      if (stillOpen()) this.set({ speechActivity: null, speechLoading: false, statusLine: `Speech analysis failed: ${errorText(error)}` });
    }
  }

  pickVideo = async (): Promise<void> => {
    if (!this.deps.backend.inShell) {
      this.setStatus(PREVIEW_PICKER_MESSAGE);
      return;
    }
    let path: string | null;
    try {
      path = await this.deps.pickOpenPath({ ...OPEN_VIDEO, defaultPath: this.current.defaultVideosDir ?? undefined });
    } catch (error) {
      this.setStatus(errorText(error));
      return;
    }
    if (path) await this.openVideo(path);
  };

  dropFiles = async (paths: readonly string[]): Promise<void> => {
    const video = firstVideoPath(paths);
    if (video) await this.openVideo(video);
    else if (paths.length > 0) this.setStatus(noVideoDroppedText(paths));
  };

  // Generate --------------------------------------------------------------------------------------------

  startTranscription = async (options: { preciseTiming?: boolean; keepEditedText?: boolean } = {}): Promise<void> => {
    const state = this.current;
    if (!state.videoPath || !state.probe || state.progress) return;
    const preciseTiming = options.preciseTiming ?? false;
    const token = ++this.runs;
    const run: TranscriptionRun = {
      token,
      load: this.loads,
      videoPath: state.videoPath,
      outputFolder: state.exportSettings.outputFolder,
      primaryLang: state.prefs.primaryLang,
      secondaryLang: state.prefs.secondaryLang,
      preciseTiming,
      keepEditedText: options.keepEditedText ?? false,
      laneFirstSpeechMs: state.speechActivity?.firstSpeechMs ?? null,
      cuesBefore: this.cues,
    };
    const args = {
      path: run.videoPath,
      primaryLanguage: run.primaryLang,
      secondaryLanguage: run.secondaryLang === "none" ? null : run.secondaryLang,
      inputLanguages: state.prefs.inputLangs,
      modelRelativePath: this.deps.catalog.state.modelPath,
      audioDurationSecs: state.probe?.duration_secs ?? null,
      speedPreset: preciseTiming ? "quality" : state.prefs.speedPreset,
      preciseTiming,
    };
    this.set({ progress: startProgress(token, preciseTiming) });
    try {
      if (this.deps.backend.inShell) {
        const cleared = await removeAutoSrt(this.deps.backend, this.deps.ledger, run.videoPath, run.outputFolder);
        if (cleared) this.setStatus(`Cleared previous auto-saved SRT → ${cleared}`);
        const accel = await this.deps.backend.invoke("prepare_transcribe_accel");
        this.set({ accel: accel && typeof accel === "object" ? (accel as AccelRecord) : this.current.accel });
      }
      const answer = await this.deps.backend.invoke("transcribe", args);
      await this.intake(answer, run);
    } catch (error) {
      this.setStatus(error instanceof IntakeError ? `Error: ${error.message}` : errorText(error));
    } finally {
      this.set({ progress: endProgress(this.current.progress, token), cancelling: false });
    }
  };

  private async intake(answer: unknown, run: TranscriptionRun): Promise<void> {
    if (run.load !== this.loads) {
      this.setStatus(`Discarded the transcription of ${baseNameOf(run.videoPath)}: another video is open now.`);
      return;
    }
    const result = normalizeTranscribeResult(answer);
    let cues = transcribedCues(result, { ...run, cuesNow: this.cues }, this.newId);
    const lost = run.keepEditedText ? editsNotCarried(run.cuesBefore, this.cues, cues) : 0;
    if (lost > 0) {
      const apply = await this.askAboutOpenWork({
        title: "Apply the new timings?",
        message: `You edited ${plural(lost, "cue")} while timings were improved. Apply the new timings? Your edits stay in Undo.`,
        confirmLabel: "Apply new timings",
      });
      if (run.load !== this.loads) return;
      if (!apply) {
        this.setStatus(TIMINGS_NOT_APPLIED);
        return;
      }
      // Typing goes on while the question is up: the list as it is now is the one to replace.
      cues = transcribedCues(result, { ...run, cuesNow: this.cues }, this.newId);
    }
    this.typing.cancel();
    this.setHistory(this.current.history.commit(cues));
    this.setTab("cues");
    this.markDirty();
    let status = intakeStatus(result, run, cues.length);
    const path = autoSrtPath(run.videoPath, run.outputFolder);
    if (path) {
      const confirmReplace = (target: string) =>
        this.deps.prompt.ask({
          title: "Replace this SRT file?",
          message: `${target} was not written by Quorvane, or was changed since. Replace it with the new subtitles?`,
          confirmLabel: "Replace",
          danger: true,
        });
      const outcome = await saveAutoSrt(this.deps.backend, this.deps.ledger, path, writeSrtText(cues, "both"), confirmReplace);
      status += autoSaveNote(path, outcome);
    }
    this.setStatus(status);
  }

  progressEvent = (payload: unknown): void => {
    const progress = applyProgressEvent(this.current.progress, payload);
    if (progress !== this.current.progress) this.set({ progress });
  };

  cancelTranscription = async (): Promise<void> => {
    this.set({ cancelling: true });
    try {
      await this.deps.backend.invoke("cancel_transcribe");
    } catch {
      this.set({ cancelling: false });
    }
  };

  improveTimings = async (): Promise<void> => {
    if (!this.current.videoPath || this.cues.length === 0) return;
    const confirmed = await this.askAboutOpenWork({
      title: "Improve timings?",
      message:
        "Re-runs speech recognition with word-level timestamps, then packs words into readable cues. Cue times are replaced. If the cue count matches, your edited text is kept.",
      confirmLabel: "Improve timings",
    });
    if (confirmed) await this.startTranscription({ preciseTiming: true, keepEditedText: true });
  };

  // Delete all and import ---------------------------------------------------------------------------------

  /** Empties the list as one undo step. No file is deleted: the question promises that undo brings it all back. */
  deleteAllCues = async (): Promise<void> => {
    const n = this.cues.length;
    if (n === 0) return;
    const confirmed = await this.askAboutOpenWork({
      title: "Delete all cues?",
      message: `Remove all ${plural(n, "cue")} from this project? You can undo with Ctrl+Z if you change your mind.`,
      confirmLabel: "Delete all",
      danger: true,
    });
    if (!confirmed) return;
    this.commitCues([]);
    this.setStatus("All cues removed");
  };

  importSrt = async (): Promise<void> => {
    const n = this.cues.length;
    const message = `Importing an SRT file replaces the ${plural(n, "cue")} of this project.`;
    if (!(await this.mayReplaceWork(message, "Import SRT"))) return;
    const backend = this.deps.backend;
    // The import flow keeps quiet about a failed read; the user must learn why nothing changed.
    const reporting: Backend = {
      get inShell() {
        return backend.inShell;
      },
      subscribe: (event, handler) => backend.subscribe(event, handler),
      invoke: async (name, args) => {
        try {
          return await backend.invoke(name, args);
        } catch (error) {
          if (name === "read_text_file") this.setStatus(errorText(error));
          throw error;
        }
      },
    };
    await importSrtFile({
      backend: reporting,
      pickOpenPath: this.deps.pickOpenPath,
      pickSavePath: async () => null,
      videoPath: this.current.videoPath,
      outputFolder: this.current.exportSettings.outputFolder,
      cues: this.cues,
      commitCues: (cues) => this.commitCues(cues, false),
      showCuesTab: () => this.setTab("cues"),
      markChanged: this.markDirty,
      setStatus: this.setStatus,
      newId: this.newId,
    });
  };

  // Cue edits ---------------------------------------------------------------------------------------------

  /**
   * One undo step; marks the project as changed (also when nothing changed, as the menu's actions do).
   * A list that a project could not hold is refused and the status line says why: the editor never
   * holds work that it could save but not open again.
   */
  commitCues = (next: readonly Cue[] | ((cues: readonly Cue[]) => readonly Cue[]), mark = true): boolean => {
    // Typing that has not paused yet is a step of its own, before this one.
    this.typing.cancel();
    const ended = this.current.history.endGesture();
    const list = typeof next === "function" ? next(ended.cues) : next;
    const problem = list === ended.cues ? null : cueLimitProblem(list, ended.cues);
    if (problem) {
      this.setHistory(ended);
      this.setStatus(`${CHANGE_REFUSED}${problem}`);
      return false;
    }
    this.setHistory(ended.commit(list as Cue[]));
    if (mark) this.markDirty();
    return true;
  };

  /** A text-only patch is part of a typing burst (one undo step per pause); anything else is a step of its own. */
  editCue = (id: string, patch: CuePatch): void => {
    const keys = Object.keys(patch);
    const textOnly = keys.length > 0 && keys.every((key) => key === "text" || key === "textSecondary");
    const limit = this.mediaDurationMs;
    if (!textOnly) {
      this.commitCues((cues) => updateCue(cues, id, patch, limit));
      return;
    }
    // A paste past the limit: the text field shows the cue's text again.
    const problem = cueTextProblem(patch.text) ?? cueTextProblem(patch.textSecondary);
    if (problem) {
      this.setStatus(`${CHANGE_REFUSED}${problem}`);
      return;
    }
    const history = this.current.history.beginGesture();
    this.setHistory(history.setLive(updateCue(history.cues, id, patch, limit)));
    this.typing.typed();
    this.markDirty();
  };

  // Says why when there is no room, and brings a new cue into the list's view as the active one.
  addCue = (): void => {
    const cues = this.cues;
    const t = this.playheadAtMs;
    const next = addCueAt(cues, t, NEW_CUE_LENGTH_MS, this.mediaDurationMs, this.newId);
    if (next === cues) {
      this.setStatus(noRoomForCueText(cues, t, this.mediaDurationMs));
      return;
    }
    if (!this.commitCues(next)) return;
    const known = new Set(cues.map((cue) => cue.id));
    const added = next.find((cue) => !known.has(cue.id));
    if (added) this.pinActiveCue(added.id);
  };

  removeCue = (id: string): void => {
    this.commitCues((cues) => removeById(cues, id));
  };

  cueMenuAction = (action: CueMenuAction, id: string | null): void => {
    const p = this.playheadAtMs;
    const limit = this.mediaDurationMs;
    this.closeCueMenu();
    if (action === "addAtPlayhead") return this.addCue();
    if (id === null) return;
    const operations: Record<Exclude<CueMenuAction, "addAtPlayhead">, (cues: readonly Cue[]) => readonly Cue[]> = {
      setStartToPlayhead: (cues) => updateCue(cues, id, { startMs: p }, limit),
      setEndToPlayhead: (cues) => updateCue(cues, id, { endMs: p }, limit),
      splitAtPlayhead: (cues) => splitCueAt(cues, id, p, this.newId),
      duplicate: (cues) => duplicateCue(cues, id, this.newId),
      remove: (cues) => removeById(cues, id),
    };
    this.commitCues(operations[action]);
  };

  undo = (): void => this.stepHistory((history) => history.undo());
  redo = (): void => this.stepHistory((history) => history.redo());

  private stepHistory(step: (history: CueHistory) => CueHistory): void {
    // Undo in the middle of a drag would be folded into the drag's own step when it ends.
    if (this.dragging) return;
    this.typing.cancel();
    const ended = this.current.history.endGesture();
    const history = step(ended);
    this.setHistory(history);
    if (history !== ended) this.markDirty();
  }

  // Timeline drags ----------------------------------------------------------------------------------------

  timelineGestureStart = (): void => {
    // Typing that has not paused yet is a step of its own, before the drag.
    this.typing.cancel();
    this.dragging = true;
    this.setHistory(this.current.history.endGesture().beginGesture());
  };

  /** A list shown during a drag: not an undo step of its own. */
  timelineCuesChange = (cues: readonly Cue[]): void => {
    this.setHistory(this.current.history.setLive(cues));
    this.markDirty();
  };

  timelineGestureEnd = (): void => {
    this.dragging = false;
    this.setHistory(this.current.history.endGesture());
  };

  /**
   * A cue picked on the timeline: seek to it, keep it active, show it in the list. `seekMs` is where the
   * cue was when it was picked, for a pick handled after the drag has begun to move it.
   */
  selectTimelineCue = (id: string, seekMs?: number): void => {
    this.selectCue(id, seekMs);
    this.setTab("cues");
  };

  // Active cue, playhead and seeking ------------------------------------------------------------------------

  requestSeek = (ms: number): void => this.set({ seekRequest: { ms, token: ++this.seeks } });

  pinActiveCue = (cueId: string, ms = PIN_MS): void => {
    this.pin = { cueId, until: this.deps.now() + ms };
    if (this.current.activeCueId !== cueId) this.set({ activeCueId: cueId });
  };

  selectCue = (id: string, seekMs?: number): void => {
    const cue = this.cues.find((c) => c.id === id);
    if (!cue) return;
    this.requestSeek(seekMs ?? cueSeekMs(cue));
    this.pinActiveCue(id);
  };

  /** A time update of the preview. */
  playheadUpdate = (ms: number): void => {
    let activeCueId = this.current.activeCueId;
    if (this.pin && this.deps.now() < this.pin.until) {
      activeCueId = this.pin.cueId;
    } else {
      this.pin = null;
      activeCueId = cueAt(this.cues, ms)?.id ?? activeCueId;
    }
    if (ms !== this.current.playheadMs || activeCueId !== this.current.activeCueId) this.set({ playheadMs: ms, activeCueId });
  };

  requestEditFocus = (cueId: string, field: "primary" | "secondary"): void => {
    this.selectCue(cueId);
    this.setTab("cues");
    this.set({ editFocus: { cueId, field, token: this.deps.now() } });
  };

  // Cue menu --------------------------------------------------------------------------------------------

  /** Opens the menu at the pointer; `cueId` undefined means "the active cue". Nothing while a modal dialog is open. */
  openCueMenu = (x: number, y: number, cueId?: string | null): void => {
    if (this.modalOpen) return;
    this.set({ cueMenu: { x, y, cueId: cueId === undefined ? this.current.activeCueId : cueId } });
  };

  /** Whether a modal dialog is open: the page then has it alone, and an open cue menu closes. */
  setModalOpen = (open: boolean): void => {
    this.modalOpen = open;
    if (open) this.closeCueMenu();
  };

  closeCueMenu = (): void => {
    if (this.current.cueMenu) this.set({ cueMenu: null });
  };
}

/**
 * How many cues were edited (or added) between `before` and `now` whose text `result` does not
 * carry: typing that applying `result` would replace. The undo history keeps it either way, but
 * only a question makes sure the user knows.
 */
function editsNotCarried(before: readonly Cue[], now: readonly Cue[], result: readonly Cue[]): number {
  if (now === before) return 0;
  const earlier = new Map(before.map((cue) => [cue.id, cue]));
  const sameTexts = (a: Cue, b: Cue) => a.text === b.text && (a.textSecondary ?? "") === (b.textSecondary ?? "");
  return now.filter((cue) => {
    const old = earlier.get(cue.id);
    if (old && sameTexts(old, cue)) return false;
    return !result.some((made) => sameTexts(made, cue));
  }).length;
}

function removeById(cues: readonly Cue[], id: string): readonly Cue[] {
  const next = cues.filter((cue) => cue.id !== id);
  return next.length === cues.length ? cues : next;
}
