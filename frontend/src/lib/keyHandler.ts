// The window's keyboard handler: which press runs which shortcut, and which presses the page
// swallows. It runs before any other handler of the page.
import { isReloadKey, matchesShortcut, type KeyPress, type ShortcutAction, type ShortcutMap } from "./shortcuts";

/** The bindings in the order they are tried; the first that matches runs. */
const TRY_ORDER: readonly ShortcutAction[] = ["openVideo", "saveProject", "undo", "redo", "playPause"];

export interface KeyContext {
  /**
   * The press is aimed at a text field, check box, slider, drop-down list or editable element. Such a
   * press keeps its own meaning (a space types a space, F5 is the field's), except a binding held with
   * Ctrl or Meta: typing is part of the cue history, so undo, redo and save act on the project there too.
   */
  inField: boolean;
  videoOpen: boolean;
  /** The settings dialog is capturing a binding: the press is its alone. */
  capturing: boolean;
}

/** What to do with a press: nothing, swallow it, or swallow it and run a shortcut. */
export type KeyDecision = { swallow: false } | { swallow: true; action: ShortcutAction | null };

const LEAVE: KeyDecision = { swallow: false };

export function decideKey(press: KeyPress, bindings: ShortcutMap, context: KeyContext): KeyDecision {
  if (context.capturing) return LEAVE;
  if (isReloadKey(press)) return context.inField ? LEAVE : { swallow: true, action: null };
  const action = TRY_ORDER.find((name) => matchesShortcut(press, bindings[name]));
  if (!action) return LEAVE;
  if (context.inField && !(bindings[action].ctrl || bindings[action].meta)) return LEAVE;
  if (action === "playPause" && (press.repeat || !context.videoOpen)) return LEAVE;
  return { swallow: true, action };
}

interface TargetLike {
  tagName?: string;
  isContentEditable?: boolean;
}

/** Inputs of every type, text areas, drop-down lists and editable elements keep their keys. */
export function isFieldTarget(target: unknown): boolean {
  const element = target as TargetLike | null;
  if (!element || typeof element !== "object") return false;
  const tag = (element.tagName ?? "").toUpperCase();
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || element.isContentEditable === true;
}
