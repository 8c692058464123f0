import { useEffect, useLayoutEffect, useState } from "react";
import {
  captureShortcut,
  defaultShortcuts,
  loadShortcuts,
  saveShortcuts,
  SHORTCUT_ACTIONS,
  SHORTCUT_TITLES,
  shortcutLabel,
  type ShortcutAction,
  type ShortcutMap,
} from "../lib/shortcuts";

export interface SettingsDialogProps {
  open: boolean;
  onClose(): void;
  onShortcutsChange(bindings: ShortcutMap): void;
  /** Tells the window's key handler to leave presses alone while a binding is captured. */
  onCapturingChange(capturing: boolean): void;
}

export function SettingsDialog({ open, onClose, onShortcutsChange, onCapturingChange }: SettingsDialogProps) {
  const [bindings, setBindings] = useState<ShortcutMap>(() => loadShortcuts());
  const [capturing, setCapturing] = useState<ShortcutAction | null>(null);
  const [note, setNote] = useState<string | null>(null);

  // Reset in the commit that opens the dialog, before anything can be clicked in it: a reset left to
  // after the paint would undo a capture started in between (the dialog can open on its own render
  // once its file has loaded).
  useLayoutEffect(() => {
    if (!open) return;
    setBindings(loadShortcuts());
    setCapturing(null);
    setNote(null);
  }, [open]);

  useEffect(() => {
    onCapturingChange(capturing !== null);
  }, [capturing, onCapturingChange]);

  useEffect(() => {
    if (!capturing) return;
    const take = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      const outcome = captureShortcut(event, capturing, bindings);
      if (outcome.kind === "wait") return;
      if (outcome.kind === "refused") {
        setNote(outcome.note);
        return;
      }
      setNote(null);
      setCapturing(null);
      if (outcome.kind === "bound") store(outcome.bindings);
    };
    window.addEventListener("keydown", take, true);
    return () => window.removeEventListener("keydown", take, true);
  });

  const store = (next: ShortcutMap) => {
    setBindings(next);
    saveShortcuts(next);
    onShortcutsChange(next);
  };

  const close = () => {
    setCapturing(null);
    onClose();
  };

  if (!open) return null;
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/70 p-4">
      <div role="dialog" aria-modal="true" aria-labelledby="settings-title" className="w-full max-w-md rounded-lg border border-neutral-800 bg-neutral-900 p-5 shadow-2xl">
        <h2 id="settings-title" className="text-lg font-semibold">
          Settings
        </h2>
        <section className="mt-4">
          <h3 className="text-sm font-medium text-neutral-200">General</h3>
          <p className="mt-1 text-sm text-neutral-400">Shortcuts and defaults are stored on this computer.</p>
        </section>
        <section className="mt-4">
          <h3 className="text-sm font-medium text-neutral-200">Keyboard</h3>
          <ul className="mt-2 space-y-1">
            {SHORTCUT_ACTIONS.map((action) => (
              <li key={action} className="flex items-center justify-between text-sm">
                <span className="text-neutral-300">{SHORTCUT_TITLES[action]}</span>
                <button
                  type="button"
                  data-shortcut={action}
                  className={`min-w-32 rounded-md border px-2 py-1 text-xs ${capturing === action ? "border-blue-500 text-blue-300" : "border-neutral-700 text-neutral-200 hover:bg-neutral-800"}`}
                  onClick={() => {
                    setNote(null);
                    setCapturing(action);
                  }}
                >
                  {capturing === action ? "Press keys…" : shortcutLabel(bindings[action])}
                </button>
              </li>
            ))}
          </ul>
          {note ? <p className="mt-2 text-xs text-amber-400">{note}</p> : null}
        </section>
        <div className="mt-5 flex justify-between">
          <button type="button" className="rounded-md border border-neutral-700 px-3 py-1.5 text-sm hover:bg-neutral-800" onClick={() => store(defaultShortcuts())}>
            Reset defaults
          </button>
          <button type="button" className="rounded-md bg-neutral-700 px-3 py-1.5 text-sm hover:bg-neutral-600" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
