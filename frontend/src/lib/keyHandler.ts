// The window's keyboard handler: which press runs which shortcut, and which presses the page
// swallows. It runs before any other handler of the page.
import { isReloadKey, matchesShortcut, type KeyPress, type ShortcutAction, type ShortcutMap } from "./shortcuts";

/** The bindings in the order they are tried; the first that matches runs. */
const TRY_ORDER: readonly ShortcutAction[] = ["openVideo", "saveProject", "undo", "redo", "playPause"];

/**
 * What a press is aimed at: no field; a cue's text (typing there is part of the cue history); any
 * other text field (a font name, a speaker's name, an export number, a setting); or another control
 * (a check box, slider or drop-down list).
 */
export type FieldKind = "none" | "cueText" | "text" | "control";

export interface KeyContext {
  /**
   * A press aimed at a field keeps its own meaning (a space types a space, F5 is the field's), except
   * a binding held with Ctrl or Meta. In a text field other than a cue's text, the field's own editing
   * keys (undo, redo, select all, the clipboard, word moves) stay its own too, whatever they are bound to.
   */
  field: FieldKind;
  videoOpen: boolean;
  /** The settings dialog is capturing a binding: the press is its alone. */
  capturing: boolean;
}

/** What to do with a press: nothing, swallow it, or swallow it and run a shortcut. */
export type KeyDecision = { swallow: false } | { swallow: true; action: ShortcutAction | null };

const LEAVE: KeyDecision = { swallow: false };

// Keys a text field acts on when they are held with Ctrl or Meta.
const TEXT_EDITING_KEYS = new Set(["a", "c", "v", "x", "y", "z", "backspace", "delete", "arrowleft", "arrowright", "arrowup", "arrowdown", "home", "end"]);

function isTextEditingPress(press: KeyPress): boolean {
  return (press.ctrlKey || press.metaKey) && TEXT_EDITING_KEYS.has(press.key.toLowerCase());
}

export function decideKey(press: KeyPress, bindings: ShortcutMap, context: KeyContext): KeyDecision {
  if (context.capturing) return LEAVE;
  const inField = context.field !== "none";
  if (isReloadKey(press)) return inField ? LEAVE : { swallow: true, action: null };
  const action = TRY_ORDER.find((name) => matchesShortcut(press, bindings[name]));
  if (!action) return LEAVE;
  if (inField && !(bindings[action].ctrl || bindings[action].meta)) return LEAVE;
  if (context.field === "text" && (action === "undo" || action === "redo" || isTextEditingPress(press))) return LEAVE;
  if (action === "playPause" && (press.repeat || !context.videoOpen)) return LEAVE;
  return { swallow: true, action };
}

interface TargetLike {
  tagName?: string;
  type?: string;
  isContentEditable?: boolean;
  dataset?: Record<string, string | undefined>;
}

// Input types that hold text the user edits (the others are buttons, boxes, sliders and pickers).
const TEXT_INPUT_TYPES = new Set(["", "text", "search", "url", "tel", "email", "password", "number"]);

/**
 * Inputs of every type, text areas, drop-down lists and editable elements are fields; a cue's text
 * field carries the attribute `data-cue-text`.
 */
export function fieldKind(target: unknown): FieldKind {
  const element = target as TargetLike | null;
  if (!element || typeof element !== "object") return "none";
  const tag = (element.tagName ?? "").toUpperCase();
  const editsText =
    tag === "TEXTAREA" || element.isContentEditable === true || (tag === "INPUT" && TEXT_INPUT_TYPES.has((element.type ?? "").toLowerCase()));
  if (editsText) return element.dataset?.cueText !== undefined ? "cueText" : "text";
  return tag === "INPUT" || tag === "SELECT" ? "control" : "none";
}
