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
