import { useId, useSyncExternalStore } from "react";
import { DEFAULT_CONFIRM_LABEL, type ConfirmPrompt } from "../lib/confirmPrompt";

/** Shows the prompt's open request; answers only through its two buttons. */
export function ConfirmDialog({ prompt }: { prompt: ConfirmPrompt }) {
  const request = useSyncExternalStore(
    (listener) => prompt.subscribe(listener),
    () => prompt.state,
  );
  const titleId = useId();
  if (!request) return null;
  const confirmColor = request.danger ? "bg-red-600 hover:bg-red-500" : "bg-blue-600 hover:bg-blue-500";
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 p-4">
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="w-full max-w-md rounded-lg border border-neutral-800 bg-neutral-900 p-5 shadow-2xl"
      >
        <h2 id={titleId} className="text-base font-semibold text-neutral-100">
          {request.title}
        </h2>
        <p className="mt-2 whitespace-pre-line text-sm text-neutral-300">{request.message}</p>
        <div className="mt-5 flex justify-end gap-2">
          <button
            type="button"
            className="rounded-md border border-neutral-700 px-3 py-1.5 text-sm text-neutral-200 hover:bg-neutral-800"
            onClick={() => prompt.close(false)}
          >
            Cancel
          </button>
          <button
            type="button"
            className={`rounded-md px-3 py-1.5 text-sm font-medium text-white ${confirmColor}`}
            onClick={() => prompt.close(true)}
          >
            {request.confirmLabel ?? DEFAULT_CONFIRM_LABEL}
          </button>
        </div>
      </div>
    </div>
  );
}
