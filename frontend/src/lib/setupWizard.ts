// The first-run setup wizard without the page: its four steps, the model it recommends and what each
// step says. Moving between steps never depends on a check, so a user can always finish it and fix
// FFmpeg or the model later from the Models tab.
import type { OpenDialogOptions } from "../bridge";
import type { AccelRecord } from "./accelBadge";
import type { Backend } from "./backend";
import { checkFfmpeg, locateFfmpeg, type FfmpegAnswer, type FfmpegStatus } from "./ffmpegSetup";
import { isReadyModel, type DownloadProgress, type WhisperModelInfo } from "./modelCatalog";

export const WIZARD_STEPS = 4;
export const GPU_MODEL_ID = "large-v3-turbo-q5_0";
export const CPU_MODEL_ID = "small";

export function recommendedModelId(accel: AccelRecord | null): string {
  return accel?.gpuAvailable === true ? GPU_MODEL_ID : CPU_MODEL_ID;
}

export interface ModelStep {
  /** The recommended model's label, or its id when the catalogue lacks it. */
  label: string;
  reason: string;
  entry: WhisperModelInfo | null;
  /** "Model ready", "Another model is ready" or "Not installed yet"; null without an entry. */
  box: string | null;
  boxReady: boolean;
  /** No model at all is ready, so the step offers the download. */
  offerDownload: boolean;
  downloading: boolean;
}

export function modelStep(
  models: readonly WhisperModelInfo[],
  accel: AccelRecord | null,
  progress: Readonly<Record<string, DownloadProgress>>,
): ModelStep {
  const id = recommendedModelId(accel);
  const entry = models.find((model) => model.id === id) ?? models[0] ?? null;
  const ready = isReadyModel(entry);
  const anyReady = models.some(isReadyModel);
  return {
    label: entry?.label ?? entry?.id ?? id,
    reason: accel?.gpuAvailable === true ? " (GPU detected)" : " (CPU — balanced size)",
    entry,
    box: entry ? (ready ? "Model ready" : anyReady ? "Another model is ready" : "Not installed yet") : null,
    boxReady: ready,
    offerDownload: entry !== null && !anyReady,
    downloading: entry !== null && (progress[entry.id] !== undefined || entry.downloading === true),
  };
}

/** The last step's heading: it says "set" only when FFmpeg and a model are both ready. */
export function setupDoneTitle(ffmpegReady: boolean, modelReady: boolean): string {
  return ffmpegReady && modelReady ? "You are set" : "Not ready to transcribe yet";
}

/** The line of step 3 under "Backend: …"; null while the acceleration record has not arrived. */
export function gpuStepLine(accel: AccelRecord | null): string | null {
  if (!accel) return null;
  if (accel.gpuAvailable === true) return "GPU acceleration is ready.";
  if (accel.canInstallCuda === true || accel.canInstallVulkan === true) {
    return "GPU detected — install acceleration from the Models tab.";
  }
  return "No installable GPU backend detected.";
}

export interface WizardState {
  step: number;
  ffmpeg: FfmpegStatus | null;
  working: boolean;
  error: string | null;
}

export interface WizardDeps {
  backend: Backend;
  pickOpenPath(options: OpenDialogOptions): Promise<string | null>;
}

const errorText = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : String(error));

export class SetupWizardFlow {
  private current: WizardState = { step: 1, ffmpeg: null, working: false, error: null };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: WizardDeps) {}

  get state(): WizardState {
    return this.current;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): WizardState => this.current;

  private set(change: Partial<WizardState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }

  // A failed check or locate keeps the last status and shows the error under the step.
  private take(answer: FfmpegAnswer | null): void {
    if (!answer) return;
    if ("status" in answer) this.set({ ffmpeg: answer.status });
    else this.set({ error: answer.error });
  }

  /** Each time the wizard opens. */
  opened = async (): Promise<void> => {
    this.set({ step: 1, error: null });
    if (this.deps.backend.inShell) await this.checkAgain();
  };

  checkAgain = async (): Promise<void> => this.take(await checkFfmpeg(this.deps.backend));

  locate = async (): Promise<void> => {
    this.set({ working: true, error: null });
    try {
      this.take(await locateFfmpeg(this.deps.backend, this.deps.pickOpenPath));
    } finally {
      this.set({ working: false });
    }
  };

  back = (): void => this.set({ step: Math.max(1, this.current.step - 1) });
  next = (): void => this.set({ step: Math.min(WIZARD_STEPS, this.current.step + 1) });

  /** Records that setup is complete; true when the wizard may close. */
  finish = async (): Promise<boolean> => {
    this.set({ working: true, error: null });
    try {
      await this.deps.backend.invoke("complete_setup_wizard");
      return true;
    } catch (error) {
      this.set({ error: errorText(error) });
      return false;
    } finally {
      this.set({ working: false });
    }
  };
}
