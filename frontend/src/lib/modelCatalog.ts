// One view of the recognition-model catalogue for the whole window: the back end's list, the model
// chosen for transcription, the downloads that run and the operations on models. Refreshes may
// overlap (events, operations, the Models tab); each is numbered, and an answer older than the one
// already shown is dropped, so a slow early answer never puts back a list that has moved on.
import type { Backend } from "./backend";

export interface WhisperModelInfo {
  id: string;
  label?: string;
  relativePath: string;
  installed?: boolean;
  incomplete?: boolean;
  downloading?: boolean;
  sizeMb?: number | null;
  approxMb?: number;
  tier?: string;
  multilingual?: boolean;
  downloadUrl?: string;
  [field: string]: unknown;
}

export interface DownloadProgress {
  bytesReceived: number;
  bytesTotal: number | null;
}

export interface CatalogState {
  models: readonly WhisperModelInfo[];
  modelPath: string;
  progress: Readonly<Record<string, DownloadProgress>>;
  /** Why the last download of a model failed, until the next one starts. */
  failures: Readonly<Record<string, string>>;
  catalogReady: boolean;
}

export const modelPreference = [
  "large-v3",
  "large-v3-turbo",
  "large-v3-q5_0",
  "large-v3-turbo-q5_0",
  "medium",
  "small",
  "base",
  "distil-large-v3.5",
  "tiny",
  "base-en",
] as const;

// What the back end's delete says when another process holds the file open.
const LOCK_MARKS = ["being used", "Device or resource busy", "Text file busy", "Cannot access"];

export function isReadyModel(model: WhisperModelInfo | undefined | null): boolean {
  return !!model && model.installed === true && model.incomplete !== true && model.downloading !== true;
}

export function preferredModelPath(models: readonly WhisperModelInfo[]): string | null {
  for (const id of modelPreference) {
    const model = models.find((entry) => entry.id === id);
    if (isReadyModel(model)) return model!.relativePath;
  }
  return models.find(isReadyModel)?.relativePath ?? null;
}

export function selectedModel(state: CatalogState): WhisperModelInfo | null {
  return state.models.find((model) => model.relativePath === state.modelPath) ?? null;
}

const modelList = (answer: unknown): WhisperModelInfo[] =>
  Array.isArray(answer) ? answer.filter((entry): entry is WhisperModelInfo => !!entry && typeof entry === "object") : [];

export class ModelCatalog {
  private current: CatalogState;
  private readonly listeners = new Set<() => void>();
  private requested = 0;
  private shown = 0;

  constructor(private readonly backend: Backend) {
    this.current = { models: [], modelPath: "", progress: {}, failures: {}, catalogReady: !backend.inShell };
  }

  get state(): CatalogState {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(change: Partial<CatalogState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }

  /** Asks for the list; answers it. A list older than the one on show is answered but not shown. */
  async refresh(): Promise<WhisperModelInfo[]> {
    if (!this.backend.inShell) return [...this.current.models];
    const number = ++this.requested;
    const models = modelList(await this.backend.invoke("list_whisper_models"));
    if (number > this.shown) {
      this.shown = number;
      this.set({ models });
    }
    return models;
  }

  /** Applies the start-up load (its list, or null when it failed) and chooses the selection. */
  firstLoad(answer: unknown | null): void {
    if (answer !== null) {
      this.shown = Math.max(this.shown, ++this.requested);
      this.set({ models: modelList(answer) });
    }
    const { models, modelPath } = this.current;
    const keep = isReadyModel(models.find((model) => model.relativePath === modelPath));
    this.set({
      modelPath: keep ? modelPath : (preferredModelPath(models) ?? models[0]?.relativePath ?? ""),
      catalogReady: true,
    });
  }

  setModelPath(path: string): void {
    this.set({ modelPath: path });
  }

  private setProgress(id: string, progress: DownloadProgress | null): void {
    const next = { ...this.current.progress };
    if (progress) next[id] = progress;
    else delete next[id];
    this.set({ progress: next });
  }

  private setFailure(id: string, message: string | null): void {
    if ((this.current.failures[id] ?? null) === message) return;
    const next = { ...this.current.failures };
    if (message !== null) next[id] = message;
    else delete next[id];
    this.set({ failures: next });
  }

  /** A "whisper-model-download" event. */
  downloadEvent(payload: unknown): void {
    const event = (payload ?? {}) as { modelId?: unknown; phase?: unknown; bytesReceived?: unknown; bytesTotal?: unknown; message?: unknown };
    if (typeof event.modelId !== "string") return;
    if (event.phase === "started") this.setFailure(event.modelId, null);
    if (event.phase === "error") this.setFailure(event.modelId, typeof event.message === "string" ? event.message : "The download failed.");
    if (event.phase === "started" || event.phase === "progress") {
      this.setProgress(event.modelId, {
        bytesReceived: typeof event.bytesReceived === "number" ? event.bytesReceived : 0,
        bytesTotal: typeof event.bytesTotal === "number" ? event.bytesTotal : null,
      });
    } else if (event.phase === "done" || event.phase === "error" || event.phase === "cancelled") {
      const modelId = event.modelId;
      this.setProgress(modelId, null);
      void this.refresh()
        .then((models) => this.takeDownloaded(models, modelId))
        .catch(() => {});
    }
  }

  // A ready choice stays; a selection that cannot run gives way to the model just downloaded, so a
  // finished download leaves the user able to Generate.
  private takeDownloaded(models: readonly WhisperModelInfo[], modelId: string): void {
    const downloaded = models.find((model) => model.id === modelId);
    if (!isReadyModel(downloaded)) return;
    if (isReadyModel(this.current.models.find((model) => model.relativePath === this.current.modelPath))) return;
    this.set({ modelPath: downloaded!.relativePath });
  }

  async download(modelId: string, mirrorId: string | null = null): Promise<void> {
    this.setFailure(modelId, null);
    await this.backend.invoke("download_whisper_model", { modelId, mirrorId });
    this.setProgress(modelId, { bytesReceived: 0, bytesTotal: null });
    await this.refresh();
  }

  async cancelDownload(modelId: string): Promise<void> {
    await this.backend.invoke("cancel_whisper_model_download", { modelId }).catch(() => {});
    await this.refresh().catch(() => {});
  }

  async releaseLocks(): Promise<void> {
    await this.backend.invoke("release_whisper_locks_cmd");
    await this.refresh();
  }

  async deleteModel(modelId: string): Promise<void> {
    let answer: unknown;
    try {
      answer = await this.backend.invoke("delete_whisper_model", { modelId });
    } catch (error) {
      if (!LOCK_MARKS.some((mark) => String(error).includes(mark))) throw error;
      await this.backend.invoke("release_whisper_locks_cmd");
      answer = await this.backend.invoke("delete_whisper_model", { modelId });
    }
    const wasSelected = this.current.models.find((model) => model.id === modelId)?.relativePath === this.current.modelPath;
    if (answer && typeof answer === "object") {
      const info = answer as WhisperModelInfo;
      this.set({ models: this.current.models.map((model) => (model.id === info.id ? info : model)) });
    }
    const models = await this.refresh();
    if (wasSelected) this.set({ modelPath: preferredModelPath(models) ?? "" });
  }
}
