// Keyboard shortcut bindings and their per-PC storage ("quorvane.shortcuts").
import { readRaw, VIEW_KEYS, writeRaw, type KeyValueStore } from "./viewSettings";

export type ShortcutAction = "playPause" | "openVideo" | "saveProject" | "undo" | "redo";

/** A key as the key event names it (single characters in lower case, the space bar as " ") and modifiers. */
export interface ShortcutBinding {
  key: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  meta: boolean;
}

export type ShortcutMap = Record<ShortcutAction, ShortcutBinding>;

/** In the order the settings dialog lists them. */
export const SHORTCUT_ACTIONS: readonly ShortcutAction[] = ["playPause", "openVideo", "saveProject", "undo", "redo"];

function binding(key: string, mods: Partial<Omit<ShortcutBinding, "key">> = {}): ShortcutBinding {
  return { key, ctrl: false, shift: false, alt: false, meta: false, ...mods };
}

export function defaultShortcuts(): ShortcutMap {
  return {
    playPause: binding(" "),
    openVideo: binding("o", { ctrl: true }),
    saveProject: binding("s", { ctrl: true }),
    undo: binding("z", { ctrl: true }),
    redo: binding("z", { ctrl: true, shift: true }),
  };
}

// A stored entry may come from an older version or a hand edit: keep only what makes a binding.
function normalizeBinding(value: unknown): ShortcutBinding | null {
  if (!value || typeof value !== "object") return null;
  const entry = value as Record<string, unknown>;
  if (typeof entry.key !== "string" || entry.key === "") return null;
  const key = entry.key.length === 1 ? entry.key.toLowerCase() : entry.key;
  return { key, ctrl: !!entry.ctrl, shift: !!entry.shift, alt: !!entry.alt, meta: !!entry.meta };
}

export function loadShortcuts(store?: KeyValueStore | null): ShortcutMap {
  const bindings = defaultShortcuts();
  const text = readRaw(VIEW_KEYS.shortcuts, store);
  if (!text) return bindings;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return bindings;
  }
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return bindings;
  for (const action of SHORTCUT_ACTIONS) {
    const entry = normalizeBinding((stored as Record<string, unknown>)[action]);
    if (entry) bindings[action] = entry;
  }
  return bindings;
}

export function saveShortcuts(bindings: ShortcutMap, store?: KeyValueStore | null): void {
  writeRaw(VIEW_KEYS.shortcuts, JSON.stringify(bindings), store);
}

/** "Ctrl+Shift+Z", "Space", "Ctrl+O": modifiers in a fixed order, then the key. */
export function shortcutLabel(b: ShortcutBinding): string {
  const parts: string[] = [];
  if (b.ctrl) parts.push("Ctrl");
  if (b.shift) parts.push("Shift");
  if (b.alt) parts.push("Alt");
  if (b.meta) parts.push("Meta");
  if (b.key === " ") parts.push("Space");
  else parts.push(b.key.length === 1 ? b.key.toUpperCase() : b.key);
  return parts.join("+");
}

/** What a key event tells about a press; the DOM's KeyboardEvent has all of it. */
export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  repeat?: boolean;
}

/** Whether the press is the binding. Ctrl and Meta count as one modifier. */
export function matchesShortcut(press: KeyPress, b: ShortcutBinding): boolean {
  if ((press.ctrlKey || press.metaKey) !== (b.ctrl || b.meta)) return false;
  if (press.shiftKey !== b.shift || press.altKey !== b.alt) return false;
  if (b.key === " ") return press.code === "Space" || press.key === " ";
  return press.key.toLowerCase() === b.key.toLowerCase();
}

/** F5, or R with Ctrl or Meta: the page swallows these before any binding, so they never reload it. */
export function isReloadKey(press: KeyPress): boolean {
  return press.key === "F5" || ((press.ctrlKey || press.metaKey) && press.key.toLowerCase() === "r");
}

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "AltGraph", "Meta", "OS", "Super", "Hyper", "CapsLock", "Fn"]);
// Presses that name no key (a composing or unknown key): no event would ever match them again.
const NAMELESS_KEYS = new Set(["Unidentified", "Dead", "Process", ""]);

export const RELOAD_KEY_REFUSED = "F5 and Ctrl+R are kept from reloading the page and cannot be bound.";

export type CaptureOutcome =
  /** A modifier pressed on its own, or a press that names no key: capturing goes on. */
  | { kind: "wait" }
  /** A key that could never fire: capturing goes on, with a note why. */
  | { kind: "refused"; note: string }
  /** Escape: capturing ends, nothing changes. */
  | { kind: "cancel" }
  /** Capturing ends with these bindings, which are to be saved and handed over. */
  | { kind: "bound"; bindings: ShortcutMap };

/** The settings dialog's answer to one key press while it captures a binding for `action`. */
export function captureShortcut(press: KeyPress, action: ShortcutAction, bindings: ShortcutMap): CaptureOutcome {
  if (MODIFIER_KEYS.has(press.key) || NAMELESS_KEYS.has(press.key)) return { kind: "wait" };
  if (press.key === "Escape") return { kind: "cancel" };
  if (press.key === "Backspace") return { kind: "bound", bindings: { ...bindings, [action]: defaultShortcuts()[action] } };
  if (isReloadKey(press)) return { kind: "refused", note: RELOAD_KEY_REFUSED };
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  const binding: ShortcutBinding = { key, ctrl: press.ctrlKey || press.metaKey, shift: press.shiftKey, alt: press.altKey, meta: false };
  return { kind: "bound", bindings: { ...bindings, [action]: binding } };
}

export const SHORTCUT_TITLES: Record<ShortcutAction, string> = {
  playPause: "Play / Pause",
  openVideo: "Open video",
  saveProject: "Save project",
  undo: "Undo",
  redo: "Redo",
};
