import { clockText, progressTexts, type TranscribeProgress } from "../lib/transcribeProgress";
import { CancelButton } from "./CancelButton";

export interface TranscriptionProgressViewProps {
  progress: TranscribeProgress;
  cancelling: boolean;
  onCancel(): void;
}

/** The strip in the menu bar's row while a transcription runs; its texts are cut short, never spill. */
export function TranscriptionProgressView({ progress, cancelling, onCancel }: TranscriptionProgressViewProps) {
  const texts = progressTexts(progress);
  const percent = Math.min(100, Math.max(0, texts.percent));
  return (
    <div
      role="status"
      aria-busy="true"
      aria-live="polite"
      data-testid="transcription-progress"
      className="flex min-w-0 flex-1 items-center gap-3 overflow-hidden bg-neutral-900 px-3 text-xs"
    >
      <div className="flex min-w-0 flex-1 items-center gap-2 overflow-hidden whitespace-nowrap">
        <span className="shrink-0 font-medium text-neutral-200">Generating</span>
        <span data-testid="progress-message" className="min-w-0 truncate text-blue-400" title={progress.message}>
          {progress.message}
        </span>
        {progress.passLabel && progress.passLabel !== progress.message ? <span className="text-neutral-500">{progress.passLabel}</span> : null}
        <span className={progress.gpuUsed ? "text-green-400" : "text-amber-400"}>{texts.device}</span>
        <span className="text-neutral-400">{texts.settings}</span>
        {progress.modelLabel ? (
          <span className="min-w-0 truncate text-neutral-500" title={progress.modelLabel}>
            {progress.modelLabel}
          </span>
        ) : null}
      </div>
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        className="h-2 w-32 min-w-[8rem] shrink-0 overflow-hidden rounded bg-neutral-800"
      >
        <div className="h-full bg-blue-500" style={{ width: `${percent}%` }} />
      </div>
      <span className="shrink-0 whitespace-nowrap text-neutral-400">
        {texts.percent}% · {clockText(progress.elapsedSecs)} · {texts.remaining}
      </span>
      <CancelButton cancelling={cancelling} onCancel={onCancel} />
    </div>
  );
}
