// A pointer gesture (a drag of a subtitle line, its corner or the panel splitter) from press to end.
// It ends on release and also when the pointer is cancelled, its capture is lost or the window loses
// focus: otherwise the window listeners would stay attached and the next press would start inside a
// gesture that never closed. While it is open, the keys the gesture names (undo and redo for a line
// drag) are swallowed so that they cannot undo under a half-finished drag.

/** What the gesture listens on: the window, and the element that holds the pointer capture. */
export interface GestureTargets {
  window: EventTarget;
  element: EventTarget;
}

export interface GestureHandlers<M> {
  /** Every pointer move while the gesture is open. */
  move(event: M): void;
  /** Called once, however the gesture ended. */
  end(): void;
  /** Keys that must not act while the gesture is open (undo, redo). */
  blocksKey?(event: KeyboardEventLike): boolean;
}

export interface KeyboardEventLike extends Event {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/** Starts listening; the answer ends the gesture early (for example when the view goes away). */
export function openGesture<M extends Event>(targets: GestureTargets, handlers: GestureHandlers<M>): () => void {
  let open = true;
  const move = (event: Event) => handlers.move(event as M);
  const key = (event: Event) => {
    if (!handlers.blocksKey?.(event as KeyboardEventLike)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const finish = () => {
    if (!open) return;
    open = false;
    targets.window.removeEventListener("pointermove", move);
    for (const name of ["pointerup", "pointercancel", "blur"]) targets.window.removeEventListener(name, finish);
    targets.element.removeEventListener("lostpointercapture", finish);
    targets.window.removeEventListener("keydown", key, { capture: true });
    handlers.end();
  };
  targets.window.addEventListener("pointermove", move);
  for (const name of ["pointerup", "pointercancel", "blur"]) targets.window.addEventListener(name, finish);
  targets.element.addEventListener("lostpointercapture", finish);
  // Capture on the window runs before the page's own shortcut handler.
  targets.window.addEventListener("keydown", key, { capture: true });
  return finish;
}

/** Whether a key event is a key binding's own combination. */
export function matchesBinding(
  event: KeyboardEventLike,
  binding: { key: string; ctrl: boolean; shift: boolean; alt: boolean; meta: boolean },
): boolean {
  return (
    event.key.toLowerCase() === binding.key &&
    event.ctrlKey === binding.ctrl &&
    event.shiftKey === binding.shift &&
    event.altKey === binding.alt &&
    event.metaKey === binding.meta
  );
}
