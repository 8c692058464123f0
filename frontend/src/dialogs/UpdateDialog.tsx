import { useEffect, useMemo, useSyncExternalStore } from "react";
import { openWebPage, shellBackend } from "../bridge";
import { STORE_NOTE, UpdateDialogModel, updateView, type UpdateCheckResult } from "../lib/updateDialog";

export interface UpdateDialogProps {
  open: boolean;
  onClose(): void;
  /** A result the automatic check handed in; none when opened from the menu. */
  initial: UpdateCheckResult | null;
}

const button = "rounded-md border border-neutral-700 px-3 py-1.5 text-sm hover:bg-neutral-800 disabled:opacity-40";

export function UpdateDialog({ open, onClose, initial }: UpdateDialogProps) {
  const model = useMemo(() => new UpdateDialogModel(shellBackend, openWebPage), []);
  const state = useSyncExternalStore(model.subscribe, model.getState);

  useEffect(() => {
    void model.loadChannel();
  }, [model]);

  useEffect(() => {
    if (open) void model.opened(initial);
    else model.closed();
  }, [open, initial, model]);

  if (!open) return null;
  const view = updateView(state);
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/70 p-4">
      <div role="dialog" aria-modal="true" aria-labelledby="update-title" data-testid="update-dialog" className="w-full max-w-lg rounded-lg border border-neutral-800 bg-neutral-900 p-5 shadow-2xl">
        <div className="flex items-center justify-between">
          <h2 id="update-title" className="text-lg font-semibold">
            Check for updates
          </h2>
          <button type="button" className="rounded border border-neutral-700 px-2 py-0.5 text-xs text-neutral-400" onClick={onClose}>
            Esc
          </button>
        </div>
        <div data-testid="update-body" className="mt-4 space-y-3 text-sm text-neutral-300">
          {view.kind === "store" ? (
            <>
              <p>{STORE_NOTE}</p>
              {view.notes ? <p className="whitespace-pre-line text-neutral-400">{view.notes}</p> : null}
            </>
          ) : null}
          {view.kind === "checking" ? <p>Checking…</p> : null}
          {view.kind === "error" ? <p className="rounded-md border border-amber-700 bg-amber-950/60 p-3 text-amber-300">{view.error}</p> : null}
          {view.kind === "result" ? (
            <>
              <p data-testid="update-versions">{view.versionLine}</p>
              <p>{view.available ? "A newer version is available." : "You are up to date."}</p>
              {view.notes ? <p className="whitespace-pre-line text-neutral-400">{view.notes}</p> : null}
              {view.available ? (
                <div className="flex flex-wrap gap-2">
                  {view.downloads.map((download) => (
                    <button key={download.label} type="button" className={button} onClick={() => void model.download(download.url)}>
                      {download.label}
                    </button>
                  ))}
                  <button type="button" className={button} onClick={() => void model.remindLater(onClose)}>
                    Remind me later
                  </button>
                </div>
              ) : null}
              {view.digest ? <p className="break-all text-xs text-neutral-500">SHA-256: {view.digest}</p> : null}
            </>
          ) : null}
          {state.note ? <p data-testid="update-note" className="text-xs text-amber-400">{state.note}</p> : null}
        </div>
        <div className="mt-5 flex justify-end gap-2">
          {!state.storeBuild ? (
            <button type="button" className={button} disabled={state.checking} onClick={() => void model.check()}>
              Check again
            </button>
          ) : null}
          <button type="button" className={button} onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
