import { useEffect, useId, useRef, useSyncExternalStore } from "react";
import { DEFAULT_CONFIRM_LABEL, type ConfirmPrompt, type ConfirmRequest } from "../lib/confirmPrompt";

/**
 * While a question is open the dialog holds the keyboard: focus moves onto one of its buttons when it
 * opens (Cancel for a dangerous action, else the confirm button), Tab and Shift+Tab stay on its
 * buttons, focus that strays outside (a click on the backdrop) comes back, and on closing focus goes
 * back where it was. Otherwise Enter would press the button that opened the dialog once more, behind it.
 */
function useDialogFocus(request: ConfirmRequest | null) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const otherRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!request) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const buttons = () => [cancelRef.current, otherRef.current, confirmRef.current].filter((button) => button !== null);
    const preferred = () => (request.danger ? cancelRef : confirmRef).current;
    preferred()?.focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab") return;
      const list = buttons();
      const at = list.indexOf(document.activeElement as HTMLButtonElement);
      const next = at < 0 ? 0 : (at + (event.shiftKey ? list.length - 1 : 1)) % list.length;
      event.preventDefault();
      list[next]?.focus();
    };
    const onFocusOut = (event: FocusEvent) => {
      const target = event.relatedTarget;
      if (!(target instanceof Node) || !buttons().some((button) => button.contains(target))) {
        // After the event: focus cannot be moved from inside a blur.
        queueMicrotask(() => {
          if (!buttons().includes(document.activeElement as HTMLButtonElement)) preferred()?.focus();
        });
      }
    };
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("focusout", onFocusOut, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      document.removeEventListener("focusout", onFocusOut, true);
      if (before?.isConnected) before.focus();
    };
  }, [request]);
  return { cancelRef, otherRef, confirmRef };
}

/** Shows the prompt's open request; answers only through its buttons. */
export function ConfirmDialog({ prompt }: { prompt: ConfirmPrompt }) {
  const request = useSyncExternalStore(
    (listener) => prompt.subscribe(listener),
    () => prompt.state,
  );
  const titleId = useId();
  const { cancelRef, otherRef, confirmRef } = useDialogFocus(request);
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
            ref={cancelRef}
            type="button"
            className="rounded-md border border-neutral-700 px-3 py-1.5 text-sm text-neutral-200 hover:bg-neutral-800"
            onClick={() => prompt.close(false)}
          >
            Cancel
          </button>
          {request.otherLabel ? (
            <button
              ref={otherRef}
              type="button"
              className="rounded-md border border-neutral-700 px-3 py-1.5 text-sm text-neutral-200 hover:bg-neutral-800"
              onClick={() => prompt.close("other")}
            >
              {request.otherLabel}
            </button>
          ) : null}
          <button
            ref={confirmRef}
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
