// The Models tab's state and actions without the page: acceleration and the GPU-build install, the
// voice-activity and translation models, the recognition models' rows, their download source and the
// models folder. The catalogue itself (list, selection, downloads) stays in `ModelCatalog`; this class
// drives it. Every outcome the user should read goes to the status line.
import type { OpenDialogOptions } from "../bridge";
import {
  STARTING_INSTALL,
  chooseGpuMirror,
  installKindFor,
  installProgressOf,
  installRunning,
  mirrorsOfKind,
  type AccelInfo,
  type GpuMirrorOption,
  type InstallKind,
  type InstallProgress,
} from "./accelInstall";
import type { Backend, Unsubscribe } from "./backend";
import type { ConfirmRequest } from "./confirmPrompt";
import { EVENTS } from "./events";
import { checkFfmpeg, locateFfmpeg, type FfmpegAnswer, type FfmpegStatus } from "./ffmpegSetup";
import { CHOOSE_MODELS_FOLDER } from "./fileDialogs";
import { formatBytes } from "./formatBytes";
import { isReadyModel, type ModelCatalog, type WhisperModelInfo } from "./modelCatalog";
import { AUTO_MIRROR, pickModelMirror, validMirrorChoice, type ModelMirror } from "./modelMirrors";
import { endsRecogniser, type ModelAction } from "./modelRows";
import { readGpuMirrorId, readModelMirrorId, writeGpuMirrorId, writeModelMirrorId, type KeyValueStore } from "./viewSettings";

export interface ModelsStorageInfo {
  path: string;
  source?: string;
  onOnedrive?: boolean;
  recommendedPath?: string;
  vendorPath?: string;
  warning?: string | null;
}

export interface VadStatus {
  engine?: string;
  modelInstalled?: boolean;
  message?: string;
}

/** The translator install while it runs: the file on its way and how much of it has arrived. */
export interface TranslatorDownload {
  file: string | null;
  bytesReceived: number;
  bytesTotal: number | null;
}

/** "Downloading model.bin: 12.3 MB of 80.0 MB" for the running translator install, or its first words before any file. */
export function translatorDownloadText(download: TranslatorDownload): string {
  if (download.file === null) return "Starting the translator download…";
  const received = formatBytes(download.bytesReceived);
  return download.bytesTotal === null
    ? `Downloading ${download.file}: ${received}`
    : `Downloading ${download.file}: ${received} of ${formatBytes(download.bytesTotal)}`;
}

export interface ModelMenu {
  x: number;
  y: number;
  modelId: string;
}

export interface ModelsTabState {
  accel: AccelInfo | null;
  storage: ModelsStorageInfo | null;
  vad: VadStatus | null;
  ffmpeg: FfmpegStatus | null;
  installKind: InstallKind;
  gpuMirrorId: string;
  gpuMirrors: GpuMirrorOption[];
  install: InstallProgress | null;
  translatorDownload: TranslatorDownload | null;
  mirrorChoice: string;
  mirrors: ModelMirror[];
  probeNote: string | null;
  probing: boolean;
  busyModelId: string | null;
  menu: ModelMenu | null;
  /** The models folder until the storage record arrives. */
  fallbackFolder: string | null;
}

export type CatalogOperations = Pick<
  ModelCatalog,
  "state" | "download" | "cancelDownload" | "deleteModel" | "releaseLocks" | "refresh" | "setModelPath"
>;

export interface ModelsTabDeps {
  backend: Backend;
  catalog: CatalogOperations;
  pickOpenPath(options: OpenDialogOptions): Promise<string | null>;
  status(text: string): void;
  /** Empties the status line when it still shows `text`. */
  clearStatus?(text: string): void;
  /** The yes/no question; without one every question is answered no. */
  confirm?(request: ConfirmRequest): Promise<boolean>;
  /** Whether a transcription runs; deleting a model or releasing locks would end its recogniser. */
  transcribing(): boolean;
  store?: KeyValueStore | null;
}

export const TRANSCRIPTION_RUNS =
  "A transcription is running. Cancel it first: deleting or re-downloading a model and releasing file locks end the recogniser.";

const errorText = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : String(error));
const record = <T>(answer: unknown): T | null => (answer && typeof answer === "object" && !Array.isArray(answer) ? (answer as T) : null);
const rows = <T>(answer: unknown): T[] => (Array.isArray(answer) ? answer.filter((row) => row && typeof row === "object") : []);

export class ModelsTabModel {
  private current: ModelsTabState;
  private readonly listeners = new Set<() => void>();
  private gpuListings = 0;
  private downloadFailure: string | null = null;

  constructor(private readonly deps: ModelsTabDeps) {
    this.current = {
      accel: null,
      storage: null,
      vad: null,
      ffmpeg: null,
      installKind: "cuda",
      gpuMirrorId: readGpuMirrorId(deps.store),
      gpuMirrors: [],
      install: null,
      translatorDownload: null,
      mirrorChoice: readModelMirrorId(deps.store),
      mirrors: [],
      probeNote: null,
      probing: false,
      busyModelId: null,
      menu: null,
      fallbackFolder: null,
    };
  }

  get state(): ModelsTabState {
    return this.current;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): ModelsTabState => this.current;

  private set(change: Partial<ModelsTabState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }

  private ask(request: ConfirmRequest): Promise<boolean> {
    return this.deps.confirm ? this.deps.confirm(request) : Promise.resolve(false);
  }

  private async run(work: () => Promise<void>): Promise<void> {
    try {
      await work();
    } catch (error) {
      this.deps.status(errorText(error));
    }
  }

  /** The first requests and the two event listeners; answers the operation that ends the listening. */
  start(): Unsubscribe {
    const { backend } = this.deps;
    let live = true;
    const stops: Unsubscribe[] = [];
    const read = (name: string, take: (answer: unknown) => void, failed: () => void = () => {}) =>
      backend.invoke(name).then(
        (answer) => live && take(answer),
        () => live && failed(),
      );
    read("get_transcribe_accel", (answer) => this.setAccel(record<AccelInfo>(answer)));
    read("get_models_storage", (answer) => this.set({ storage: record<ModelsStorageInfo>(answer) }));
    read("get_vad_status", (answer) => this.set({ vad: record<VadStatus>(answer) }));
    read("whisper_models_dir", (answer) => this.set({ fallbackFolder: typeof answer === "string" ? answer : null }));
    read("list_whisper_model_mirrors", (answer) => {
      const mirrors = rows<ModelMirror>(answer);
      this.set({ mirrors, mirrorChoice: validMirrorChoice(this.current.mirrorChoice, mirrors) });
    });
    void this.checkFfmpeg(false);
    void this.listGpuMirrors(this.current.installKind);
    for (const [event, handler] of [
      [EVENTS.accelChanged, (payload: unknown) => this.setAccel(record<AccelInfo>(payload))],
      [EVENTS.cudaInstall, (payload: unknown) => this.installEvent(payload)],
      [EVENTS.modelDownload, (payload: unknown) => this.downloadEvent(payload)],
      [EVENTS.translatorDownload, (payload: unknown) => this.translatorEvent(payload)],
    ] as const) {
      backend.subscribe(event, (payload) => live && handler(payload)).then(
        (stop) => (live ? stops.push(stop) : stop()),
        () => {},
      );
    }
    return () => {
      live = false;
      for (const stop of stops.splice(0)) stop();
    };
  }

  // Acceleration and the GPU-build install -------------------------------------------------------------

  setAccel(accel: AccelInfo | null): void {
    const installKind = installKindFor(accel, this.current.installKind);
    const kindChanged = installKind !== this.current.installKind;
    this.set({ accel, installKind });
    if (kindChanged) void this.listGpuMirrors(installKind);
  }

  setInstallKind(kind: InstallKind): void {
    if (kind === this.current.installKind || installRunning(this.current.install)) return;
    this.set({ installKind: kind });
    void this.listGpuMirrors(kind);
  }

  private async listGpuMirrors(kind: InstallKind): Promise<void> {
    // Only the listing for the latest kind may land; an earlier answer can arrive after it.
    const listing = ++this.gpuListings;
    let gpuMirrors: GpuMirrorOption[] = [];
    try {
      gpuMirrors = mirrorsOfKind(rows<GpuMirrorOption>(await this.deps.backend.invoke("list_whisper_gpu_mirrors")), kind);
    } catch {
      // Without the list the selector and the size are simply not shown.
    }
    if (listing !== this.gpuListings) return;
    const gpuMirrorId = chooseGpuMirror(gpuMirrors, this.current.gpuMirrorId);
    if (gpuMirrorId !== this.current.gpuMirrorId) writeGpuMirrorId(gpuMirrorId, this.deps.store);
    this.set({ gpuMirrors, gpuMirrorId });
  }

  setGpuMirror(id: string): void {
    writeGpuMirrorId(id, this.deps.store);
    this.set({ gpuMirrorId: id });
  }

  async install(): Promise<void> {
    if (installRunning(this.current.install)) return;
    const { installKind, gpuMirrorId } = this.current;
    writeGpuMirrorId(gpuMirrorId, this.deps.store);
    this.set({ install: STARTING_INSTALL });
    const command = installKind === "vulkan" ? "start_whisper_gpu_install" : "start_whisper_cuda_install";
    try {
      await this.deps.backend.invoke(command, { mirrorId: gpuMirrorId });
    } catch (error) {
      this.deps.status(errorText(error));
      this.set({ install: null });
    }
  }

  installEvent(payload: unknown): void {
    const install = installProgressOf(payload);
    this.set({ install });
    if (install.phase === "done") {
      this.deps.status(install.message);
      this.deps.backend.invoke("get_transcribe_accel").then(
        (answer) => this.setAccel(record<AccelInfo>(answer)),
        () => {},
      );
    } else if (install.phase === "error" || install.phase === "cancelled") {
      this.deps.status(install.message);
    }
  }

  cancelInstall = (): Promise<void> => this.run(async () => void (await this.deps.backend.invoke("cancel_whisper_cuda_install")));

  // Voice-activity and translation models ----------------------------------------------------------------

  downloadVad = (): Promise<void> =>
    this.run(async () => {
      const path = await this.deps.backend.invoke("download_vad_model");
      this.deps.status(`Speech model ready: ${String(path)}`);
      const vad = await this.deps.backend.invoke("get_vad_status").catch(() => this.current.vad);
      this.set({ vad: record<VadStatus>(vad) });
    });

  private showHint = (command: string): Promise<void> =>
    this.run(async () => {
      const answer = record<{ hint?: string }>(await this.deps.backend.invoke(command));
      this.deps.status(answer?.hint ?? "");
    });

  // The install answers only when it is done; until then its events say how far it got.
  downloadTranslation = async (): Promise<void> => {
    if (this.current.translatorDownload) return;
    this.set({ translatorDownload: { file: null, bytesReceived: 0, bytesTotal: null } });
    try {
      await this.showHint("download_translate_model");
    } finally {
      this.set({ translatorDownload: null });
    }
  };
  translationStatus = (): Promise<void> => this.showHint("get_translate_model_status");
  cancelTranslation = (): Promise<void> =>
    this.run(async () => void (await this.deps.backend.invoke("cancel_translate_model_download")));

  private translatorEvent(payload: unknown): void {
    const event = record<{ file?: unknown; bytesReceived?: unknown; bytesTotal?: unknown }>(payload);
    if (!this.current.translatorDownload || !event || typeof event.file !== "string") return;
    const bytesReceived = typeof event.bytesReceived === "number" ? event.bytesReceived : 0;
    const bytesTotal = typeof event.bytesTotal === "number" ? event.bytesTotal : null;
    this.set({ translatorDownload: { file: event.file, bytesReceived, bytesTotal } });
  }

  // FFmpeg ---------------------------------------------------------------------------------------------

  private takeFfmpeg(answer: FfmpegAnswer | null, report: boolean): void {
    if (!answer) return;
    if ("status" in answer) this.set({ ffmpeg: answer.status });
    else if (report) this.deps.status(answer.error);
  }

  checkFfmpeg = async (report = true): Promise<void> => this.takeFfmpeg(await checkFfmpeg(this.deps.backend), report);

  locateFfmpeg = async (): Promise<void> => this.takeFfmpeg(await locateFfmpeg(this.deps.backend, this.deps.pickOpenPath), true);

  // Recognition models ----------------------------------------------------------------------------------

  setMirrorChoice(choice: string): void {
    writeModelMirrorId(choice, this.deps.store);
    this.set({ mirrorChoice: choice, probeNote: null });
  }

  private async download(model: WhisperModelInfo): Promise<void> {
    const auto = this.current.mirrorChoice === AUTO_MIRROR;
    if (auto) this.set({ probing: true });
    const pick = await pickModelMirror(this.deps.backend, this.current.mirrorChoice);
    if (auto) this.set({ probing: false, probeNote: pick.note });
    await this.deps.catalog.download(model.id, pick.mirrorId);
  }

  // A download that fails ends on its worker, long after its request was answered; without this the
  // row would just fall back to "Not installed" with no word of why.
  // A later download that ends well takes the failure's text away again.
  private downloadEvent(payload: unknown): void {
    const event = record<{ phase?: unknown; message?: unknown }>(payload);
    if (event?.phase === "error" && typeof event.message === "string") {
      this.downloadFailure = event.message;
      this.deps.status(event.message);
    } else if (event?.phase === "done" && this.downloadFailure !== null) {
      this.deps.clearStatus?.(this.downloadFailure);
      this.downloadFailure = null;
    }
  }

  openMenu(x: number, y: number, modelId: string): void {
    this.set({ menu: { x, y, modelId } });
  }

  closeMenu = (): void => {
    if (this.current.menu) this.set({ menu: null });
  };

  /** A row button or menu entry. */
  modelAction = async (action: ModelAction, modelId: string): Promise<void> => {
    this.closeMenu();
    if (action === "openFolder") return this.openFolderFromList();
    const model = this.deps.catalog.state.models.find((entry) => entry.id === modelId);
    if (!model) return;
    if (action === "select") {
      if (isReadyModel(model)) this.deps.catalog.setModelPath(model.relativePath);
      return;
    }
    if (endsRecogniser(action, model) && this.deps.transcribing()) {
      this.deps.status(TRANSCRIPTION_RUNS);
      return;
    }
    this.set({ busyModelId: modelId });
    try {
      await this.run(() => this.rowAction(action, model));
    } finally {
      if (this.current.busyModelId === modelId) this.set({ busyModelId: null });
    }
  };

  private async rowAction(action: ModelAction, model: WhisperModelInfo): Promise<void> {
    const label = model.label ?? model.id;
    const { catalog } = this.deps;
    if (action === "cancel") {
      await catalog.cancelDownload(model.id);
    } else if (action === "delete") {
      const yes = await this.ask({
        title: "Delete model?",
        message: `Remove ${label} from disk? You can download it again later.`,
        confirmLabel: "Delete",
        danger: true,
      });
      if (yes) await catalog.deleteModel(model.id);
    } else if (action === "resume") {
      // The back end asks only for the bytes the partial file lacks.
      await this.download(model);
    } else if (action === "download") {
      if (model.incomplete === true) {
        const yes = await this.ask({
          title: "Re-download model?",
          message: `Delete the incomplete ${label} file and download again?`,
          confirmLabel: "Re-download",
        });
        if (!yes) return;
        await catalog.deleteModel(model.id);
      }
      await this.download(model);
    }
  }

  releaseLocks = (): Promise<void> => {
    if (this.deps.transcribing()) {
      this.deps.status(TRANSCRIPTION_RUNS);
      return Promise.resolve();
    }
    return this.run(() => this.deps.catalog.releaseLocks());
  };

  // The models folder ----------------------------------------------------------------------------------

  openModelsFolder = (): Promise<void> =>
    this.run(async () => {
      const path = String(await this.deps.backend.invoke("open_whisper_models_folder"));
      this.deps.status(`Opened ${path}`);
      const storage = await this.deps.backend.invoke("get_models_storage").catch(() => this.current.storage);
      this.set({ storage: record<ModelsStorageInfo>(storage) });
    });

  private openFolderFromList = (): Promise<void> =>
    this.run(async () => {
      const path = await this.deps.backend.invoke("open_whisper_models_folder");
      this.set({ fallbackFolder: typeof path === "string" ? path : this.current.fallbackFolder });
      this.deps.status("Opened models folder");
    });

  private async takeStorage(answer: unknown): Promise<void> {
    const storage = record<ModelsStorageInfo>(answer);
    this.set({ storage });
    this.deps.status(`Models folder: ${storage?.path ?? ""}`);
    await this.deps.catalog.refresh().catch(() => {});
  }

  useRecommendedFolder = (): Promise<void> =>
    this.run(async () => this.takeStorage(await this.deps.backend.invoke("use_recommended_models_directory")));

  chooseFolder = (): Promise<void> =>
    this.run(async () => {
      const path = await this.deps.pickOpenPath({ ...CHOOSE_MODELS_FOLDER, defaultPath: this.current.storage?.recommendedPath });
      if (!path) return;
      await this.takeStorage(await this.deps.backend.invoke("set_models_directory", { path }));
    });

  cleanPartials = (): Promise<void> =>
    this.run(async () => {
      const report = record<{ removedFiles?: unknown[]; freedBytes?: number }>(await this.deps.backend.invoke("cleanup_partial_models"));
      const removed = Array.isArray(report?.removedFiles) ? report!.removedFiles.length : 0;
      this.deps.status(
        removed === 0
          ? "No partial model files found."
          : `Removed ${removed} partial file(s), freed ${formatBytes(report?.freedBytes ?? 0)}.`,
      );
    });
}
