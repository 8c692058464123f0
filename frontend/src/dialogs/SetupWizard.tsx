import { useEffect, useId, useState, useSyncExternalStore } from "react";
import type { AccelRecord } from "../lib/accelBadge";
import type { DownloadProgress, WhisperModelInfo } from "../lib/modelCatalog";
import { WIZARD_STEPS, gpuStepLine, modelStep, setupDoneTitle, type SetupWizardFlow } from "../lib/setupWizard";
import { isReadyModel } from "../lib/modelCatalog";
import { progressBlock } from "../lib/modelRows";

export interface SetupWizardProps {
  flow: SetupWizardFlow;
  onClose(): void;
  whisperModels: readonly WhisperModelInfo[];
  accel: AccelRecord | null;
  modelProgress: Readonly<Record<string, DownloadProgress>>;
  /** Why a model's last download failed, by model id. */
  modelFailures?: Readonly<Record<string, string>>;
  /** Starts a download; a refused request rejects with its error. */
  onDownloadModel(modelId: string): Promise<void>;
  onCancelDownload(modelId: string): void;
  /** Shows the Models tab; the wizard steps aside for it. */
  onOpenModelsTab(): void;
  /** Stepped aside: only a button that brings the wizard back shows, so the window can be used. */
  aside?: boolean;
  onReturn?(): void;
}

const TITLES = ["FFmpeg", "Whisper model", "GPU acceleration (optional)"];
const button = "rounded-md bg-neutral-800 px-3 py-1.5 text-sm hover:bg-neutral-700 disabled:cursor-not-allowed disabled:opacity-40";
const link = "self-start text-sm text-blue-400 underline";
const good = "text-green-400";
const warn = "text-amber-400";

/** The first-run wizard, over everything else; only "Start editing" closes it. Rendered only while open. */
export function SetupWizard({ flow, onClose, whisperModels, accel, modelProgress, modelFailures, onDownloadModel, onCancelDownload, onOpenModelsTab, aside, onReturn }: SetupWizardProps) {
  const state = useSyncExternalStore(flow.subscribe, flow.getState);
  const titleId = useId();
  useEffect(() => void flow.opened(), [flow]);
  const [refusal, setRefusal] = useState<string | null>(null);
  const { step, ffmpeg, working, error } = state;
  const models = modelStep(whisperModels, accel, modelProgress);
  const anyReady = whisperModels.some(isReadyModel);
  const gpu = accel?.gpuAvailable === true;
  const live = models.entry ? modelProgress[models.entry.id] : undefined;
  const progress = models.entry && live ? progressBlock(models.entry, live) : null;
  const downloadFailure = refusal ?? (models.entry ? (modelFailures?.[models.entry.id] ?? null) : null);

  const download = (modelId: string) => {
    setRefusal(null);
    onDownloadModel(modelId).catch((failure: unknown) => setRefusal(typeof failure === "string" ? failure : failure instanceof Error ? failure.message : String(failure)));
  };

  const finish = async () => {
    if (await flow.finish()) onClose();
  };

  let body;
  if (step === 1) {
    body = (
      <>
        <p>
          Required for video probe, audio extract, and export. We look on PATH, then <code className="font-mono">/usr/local/bin</code>, or a path you
          choose.
        </p>
        <div data-testid="wizard-ffmpeg" className={`rounded-md border p-2 ${ffmpeg?.available ? "border-green-700 text-green-300" : "border-amber-700 text-amber-300"}`}>
          <p>{ffmpeg?.message ?? "Checking…"}</p>
          {ffmpeg?.ffmpegPath ? <p className="break-all font-mono text-xs text-neutral-400">{ffmpeg.ffmpegPath}</p> : null}
        </div>
        <p className="text-xs text-neutral-400">
          On Debian or Ubuntu, install it with <code className="font-mono">sudo apt install ffmpeg</code>.
        </p>
        <div className="flex gap-2">
          <button type="button" className={button} disabled={working} onClick={() => void flow.locate()}>
            Locate ffmpeg…
          </button>
          <button type="button" className={button} disabled={working} onClick={() => void flow.checkAgain()}>
            Check again
          </button>
        </div>
      </>
    );
  } else if (step === 2) {
    body = (
      <>
        <p>
          Generate needs at least one speech model on disk. Recommended for your PC: <b>{models.label}</b>
          {models.reason}.
        </p>
        {models.entry ? (
          <div data-testid="wizard-model" className={`flex flex-col gap-2 rounded-md border p-2 ${models.boxReady ? "border-green-700" : "border-amber-700"}`}>
            <p className={models.boxReady ? good : warn}>{models.box}</p>
            {models.offerDownload ? (
              <div className="flex gap-2">
                <button
                  type="button"
                  className={`${button} self-start`}
                  disabled={working || models.downloading}
                  onClick={() => download(models.entry!.id)}
                >
                  Download {models.label}
                </button>
                {models.downloading ? (
                  <button type="button" className={button} onClick={() => onCancelDownload(models.entry!.id)}>
                    Cancel
                  </button>
                ) : null}
              </div>
            ) : null}
            {live ? (
              <div className="flex items-center gap-2">
                <div className="h-1.5 flex-1 overflow-hidden rounded bg-neutral-800">
                  <div className="h-full bg-blue-500" style={{ width: `${progress?.percent ?? 0}%` }} />
                </div>
                <span data-testid="wizard-progress" className="text-xs text-neutral-400">
                  {progress ? progress.text : "Downloading…"}
                </span>
              </div>
            ) : null}
            {downloadFailure ? (
              <p data-testid="wizard-download-error" className="text-red-400">
                {downloadFailure}
              </p>
            ) : null}
          </div>
        ) : null}
        <button type="button" className={link} onClick={onOpenModelsTab}>
          Open Models tab for more choices
        </button>
      </>
    );
  } else if (step === 3) {
    const line = gpuStepLine(accel);
    body = (
      <>
        <p>Speed up transcription with CUDA or Vulkan. You can skip and use CPU.</p>
        {accel && line ? (
          <p data-testid="wizard-gpu">
            Backend: {accel.backend ?? ""}
            {accel.gpuLabel ? ` · ${accel.gpuLabel}` : ""}
            <br />
            {line}
          </p>
        ) : (
          <p data-testid="wizard-gpu">Loading hardware info…</p>
        )}
        <button type="button" className={button + " self-start"} onClick={onOpenModelsTab}>
          Open Models → Install acceleration
        </button>
      </>
    );
  } else {
    body = (
      <>
        <ul data-testid="wizard-summary" className="flex flex-col gap-1">
          <li>
            FFmpeg {ffmpeg?.available ? <span className={good}>ready</span> : <span className={warn}>still missing — fix in Models or reinstall</span>}
          </li>
          <li>Whisper model {anyReady ? <span className={good}>ready</span> : <span className={warn}>not ready — use Models tab</span>}</li>
          <li>GPU {gpu ? <span className={good}>enabled</span> : <span className="text-neutral-400">optional — CPU works</span>}</li>
        </ul>
        <p>Import a video, then Generate subtitles from the toolbar.</p>
      </>
    );
  }

  if (aside) {
    return (
      <button
        type="button"
        className={`${button} fixed bottom-4 right-4 z-[60] bg-blue-700 shadow-2xl hover:bg-blue-600`}
        onClick={onReturn}
      >
        Back to setup (step {step} of {WIZARD_STEPS})
      </button>
    );
  }

  return (
    // The window's own right-click menu must not open behind the wizard.
    <div
      className="fixed inset-0 z-[60] flex items-center justify-center bg-black/80 p-4"
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="flex w-full max-w-lg flex-col gap-3 rounded-lg border border-neutral-700 bg-neutral-900 p-5 text-sm text-neutral-200 shadow-2xl"
      >
        <div>
          <h2 id={titleId} className="text-lg font-semibold text-neutral-50">
            Welcome to Quorvane
          </h2>
          <p data-testid="wizard-step" className="text-xs text-neutral-400">
            Step {step} of {WIZARD_STEPS} — set up transcription and export
          </p>
        </div>
        <h3 data-testid="wizard-title" className="font-semibold">
          {TITLES[step - 1] ?? setupDoneTitle(ffmpeg?.available === true, anyReady)}
        </h3>
        {body}
        {error ? (
          <p data-testid="wizard-error" className="text-red-400">
            {error}
          </p>
        ) : null}
        <div className="flex justify-end gap-2 border-t border-neutral-800 pt-3">
          <button type="button" className={button} disabled={step === 1 || working} onClick={flow.back}>
            Back
          </button>
          {step < WIZARD_STEPS ? (
            <button type="button" className={`${button} bg-blue-700 hover:bg-blue-600`} disabled={working} onClick={flow.next}>
              Next
            </button>
          ) : (
            <button type="button" className={`${button} bg-blue-700 hover:bg-blue-600`} disabled={working} onClick={() => void finish()}>
              Start editing
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
