import { progressBarView, type ExportProgressRecord } from "../lib/exportFlow";
import { CancelButton } from "./CancelButton";

export interface ExportProgressBarProps {
  progress: ExportProgressRecord;
  cancelling: boolean;
  onCancel(): void;
}

/** The strip in the menu bar's row while an export runs, and for a moment after its outcome. */
export function ExportProgressBar({ progress, cancelling, onCancel }: ExportProgressBarProps) {
  const view = progressBarView(progress);
  return (
    <div
      role="status"
      aria-busy={view.busy}
      aria-live="polite"
      data-testid="export-progress"
      data-phase={progress.phase}
      className="flex min-w-0 flex-1 items-center gap-3 overflow-hidden bg-neutral-900 px-3 text-xs"
    >
      <div className="flex min-w-0 flex-1 items-center gap-2 overflow-hidden whitespace-nowrap">
        <span className="shrink-0 font-medium text-neutral-200">{view.title}</span>
        <span data-testid="export-progress-message" className={`min-w-0 truncate ${progress.phase === "error" ? "text-red-400" : "text-blue-400"}`} title={progress.message}>
          {progress.message}
        </span>
      </div>
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={view.percent}
        className="h-2 w-32 min-w-[8rem] shrink-0 overflow-hidden rounded bg-neutral-800"
      >
        <div className="h-full bg-blue-500" style={{ width: `${view.barPercent}%` }} />
      </div>
      <span className="shrink-0 whitespace-nowrap text-neutral-400">{view.line}</span>
      {view.running ? (
        <CancelButton cancelling={cancelling} onCancel={onCancel} />
      ) : null}
    </div>
  );
}
