import { memo, useEffect, useSyncExternalStore, type ReactNode } from "react";
import {
  KIND_NAMES,
  accelMode,
  detectedLine,
  installOffer,
  installRunning,
  mirrorOptionText,
  type AccelInfo,
  type InstallKind,
} from "../lib/accelInstall";
import { formatBytes } from "../lib/formatBytes";
import { speedPresetChoices } from "../lib/languages";
import type { CatalogState } from "../lib/modelCatalog";
import { TRANSCRIPTION_RUNS, translatorDownloadText, type ModelsTabModel, type ModelsTabState } from "../lib/modelsTab";
import type { SpeedPreset } from "../lib/viewSettings";
import { WhisperModelList } from "./WhisperModelList";

export interface ModelsTabProps {
  model: ModelsTabModel;
  catalog: CatalogState;
  speedPreset: SpeedPreset;
  onSpeedPresetChange(preset: SpeedPreset): void;
  /** A transcription runs: actions that end the recogniser are held back. */
  transcribing: boolean;
}

const button = "rounded-md bg-neutral-800 px-2.5 py-1 text-xs hover:bg-neutral-700 disabled:cursor-not-allowed disabled:opacity-40";

function SectionCard({ title, actions, children }: { title: string; actions?: ReactNode; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-2 rounded-lg border border-neutral-800 bg-neutral-900 p-3">
      <div className="flex items-center gap-2">
        <h2 className="flex-1 font-semibold text-neutral-200">{title}</h2>
        {actions}
      </div>
      {children}
    </section>
  );
}

function AccelerationBlock({ accel, tab, model }: { accel: AccelInfo; tab: ModelsTabState; model: ModelsTabModel }) {
  const mode = accelMode(accel);
  const running = installRunning(tab.install);
  const row = tab.gpuMirrors.find((mirror) => mirror.id === tab.gpuMirrorId);
  const install = tab.install;
  return (
    <div data-testid="accel-block" className="flex flex-col gap-2 text-xs">
      <p className="text-neutral-400">{detectedLine(accel)}</p>
      {mode === "ready" ? (
        <p className="text-green-400">GPU ready ({accel.backend}) — transcription uses hardware acceleration.</p>
      ) : mode === "installable" ? (
        <div className="flex flex-col gap-2 rounded-md border border-amber-700 bg-amber-950/40 p-2 text-amber-200">
          <p>{installOffer(accel, tab.installKind, row)}</p>
          {accel.canInstallCuda === true && accel.canInstallVulkan === true ? (
            <div className="flex gap-2">
              {(["cuda", "vulkan"] as InstallKind[]).map((kind) => (
                <button
                  key={kind}
                  type="button"
                  aria-pressed={tab.installKind === kind}
                  disabled={running}
                  className={`${button} ${tab.installKind === kind ? "ring-1 ring-amber-400" : ""}`}
                  onClick={() => model.setInstallKind(kind)}
                >
                  {kind === "cuda" ? "CUDA (NVIDIA)" : "Vulkan (AMD / Intel / any)"}
                </button>
              ))}
            </div>
          ) : null}
          {tab.gpuMirrors.length > 0 ? (
            <label className="flex flex-col gap-1">
              Download source
              <select
                className="rounded border border-neutral-700 bg-neutral-950 px-2 py-1 text-neutral-100"
                value={tab.gpuMirrorId}
                disabled={running}
                onChange={(event) => model.setGpuMirror(event.target.value)}
              >
                {tab.gpuMirrors.map((mirror) => (
                  <option key={mirror.id} value={mirror.id}>
                    {mirrorOptionText(mirror)}
                  </option>
                ))}
              </select>
              {row?.hint ? <span className="text-amber-300/80">{row.hint}</span> : null}
            </label>
          ) : null}
          {install ? (
            <div data-testid="install-progress" className="flex flex-col gap-1">
              <span>{install.message}</span>
              {install.percent !== null ? (
                <div className="h-1.5 overflow-hidden rounded bg-neutral-800">
                  <div className="h-full bg-amber-500" style={{ width: `${Math.min(100, Math.max(0, install.percent))}%` }} />
                </div>
              ) : null}
              {install.bytesTotal !== null ? (
                <span>
                  {formatBytes(install.bytesReceived)} / {formatBytes(install.bytesTotal)}
                </span>
              ) : null}
            </div>
          ) : null}
          <div className="flex gap-2">
            <button type="button" className={button} disabled={running} onClick={() => void model.install()}>
              {running ? "Installing…" : `Install ${KIND_NAMES[tab.installKind]} acceleration`}
            </button>
            {running ? (
              <button type="button" className={button} onClick={() => void model.cancelInstall()}>
                Cancel
              </button>
            ) : null}
          </div>
        </div>
      ) : (
        <p className="text-neutral-400">No GPU acceleration installed. Transcription uses CPU.</p>
      )}
    </div>
  );
}

/** The sidebar's Models tab: speed and acceleration, the helper models, the recognition models and their folder. */
export const ModelsTab = memo(function ModelsTab({ model, catalog, speedPreset, onSpeedPresetChange, transcribing }: ModelsTabProps) {
  const tab = useSyncExternalStore(model.subscribe, model.getState);
  useEffect(() => model.start(), [model]);
  const folder = tab.storage?.path ?? tab.fallbackFolder;
  const openFolder = (
    <button type="button" className={button} onClick={() => void model.openModelsFolder()}>
      Open models folder
    </button>
  );
  return (
    <div className="flex flex-col gap-3 text-sm">
      <SectionCard title="Speed">
        {speedPresetChoices.map((choice) => (
          <button
            key={choice.id}
            type="button"
            aria-pressed={speedPreset === choice.id}
            onClick={() => onSpeedPresetChange(choice.id)}
            className={`flex flex-col items-start rounded-md border px-3 py-1.5 text-left ${speedPreset === choice.id ? "border-blue-600 bg-blue-950/50" : "border-neutral-800"}`}
          >
            <span className="text-neutral-100">{choice.label}</span>
            <span className="text-xs text-neutral-400">{choice.hint}</span>
          </button>
        ))}
        {tab.accel ? <AccelerationBlock accel={tab.accel} tab={tab} model={model} /> : null}
      </SectionCard>

      <SectionCard title="Speech & translation">
        <p className="text-xs text-neutral-400">
          Speech bands detect voice activity in audio — any language, not speech recognition. Offline Chinese→English uses Opus-MT + CTranslate2.
        </p>
        {tab.translatorDownload ? (
          <p data-testid="translator-download" className="text-xs text-neutral-300">
            {translatorDownloadText(tab.translatorDownload)}
          </p>
        ) : null}
        {tab.vad?.message ? (
          <p className={`text-xs ${tab.vad.engine === "silero" ? "text-green-400" : "text-amber-400"}`}>{tab.vad.message}</p>
        ) : null}
        <div className="flex flex-wrap gap-2">
          <button type="button" className={button} onClick={() => void model.downloadVad()}>
            Download speech model (Silero)
          </button>
          {tab.translatorDownload ? (
            <button type="button" className={button} onClick={() => void model.cancelTranslation()}>
              Cancel translation download
            </button>
          ) : (
            <button type="button" className={button} onClick={() => void model.downloadTranslation()}>
              Download translation (zh→en)
            </button>
          )}
          <button type="button" className={button} onClick={() => void model.translationStatus()}>
            Translation model status
          </button>
        </div>
      </SectionCard>

      <SectionCard
        title="Whisper models"
        actions={
          <>
            {openFolder}
            <button
              type="button"
              className={button}
              disabled={transcribing}
              title={transcribing ? TRANSCRIPTION_RUNS : undefined}
              onClick={() => void model.releaseLocks()}
            >
              Release file locks
            </button>
          </>
        }
      >
        <WhisperModelList catalog={catalog} tab={tab} model={model} folder={folder} transcribing={transcribing} />
      </SectionCard>

      <SectionCard title="Models folder">
        {tab.storage?.warning ? (
          <p className="rounded-md border border-amber-700 bg-amber-950/40 p-2 text-xs text-amber-200">{tab.storage.warning}</p>
        ) : null}
        <p data-testid="storage-path" className="break-all text-xs text-neutral-300">
          {tab.storage?.path ?? "…"}
        </p>
        <p className="text-xs text-neutral-500">
          Prefer a local disk folder that no cloud client syncs. Packaged builds use the app data folder (~/.local/share/Quorvane) by default,
          not /usr.
        </p>
        <div className="flex flex-wrap gap-2">
          <button type="button" className={button} onClick={() => void model.openModelsFolder()}>
            Open folder
          </button>
          <button type="button" className={button} onClick={() => void model.useRecommendedFolder()}>
            Use app data folder
          </button>
          <button type="button" className={button} onClick={() => void model.chooseFolder()}>
            Choose folder…
          </button>
          <button type="button" className={button} onClick={() => void model.cleanPartials()}>
            Clean partials
          </button>
        </div>
      </SectionCard>

      <SectionCard title="FFmpeg">
        {tab.ffmpeg ? (
          <div data-testid="ffmpeg-status" className={`text-xs ${tab.ffmpeg.available ? "text-green-400" : "text-amber-400"}`}>
            <p>{tab.ffmpeg.message}</p>
            {tab.ffmpeg.ffmpegPath ? <p className="break-all font-mono text-neutral-400">{tab.ffmpeg.ffmpegPath}</p> : null}
          </div>
        ) : null}
        <div className="flex gap-2">
          <button type="button" className={button} onClick={() => void model.locateFfmpeg()}>
            Locate ffmpeg…
          </button>
          <button type="button" className={button} onClick={() => void model.checkFfmpeg()}>
            Check again
          </button>
        </div>
      </SectionCard>
    </div>
  );
});
