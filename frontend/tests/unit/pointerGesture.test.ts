import { describe, expect, it } from "vitest";
import { matchesBinding, openGesture } from "../../src/lib/pointerGesture";
import { defaultShortcuts } from "../../src/lib/shortcuts";

function key(init: { key: string; ctrlKey?: boolean; shiftKey?: boolean }) {
  return Object.assign(new Event("keydown", { cancelable: true }), { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...init });
}

function gesture() {
  const win = new EventTarget();
  const element = new EventTarget();
  const moves: number[] = [];
  let ends = 0;
  const undo = defaultShortcuts().undo;
  openGesture<Event & { y: number }>(
    { window: win, element },
    { move: (event) => moves.push(event.y), end: () => ends++, blocksKey: (event) => matchesBinding(event, undo) },
  );
  const move = (y: number) => win.dispatchEvent(Object.assign(new Event("pointermove"), { y }));
  return { win, element, moves, move, ends: () => ends };
}

describe("pointer gestures", () => {
  it.each([
    ["release", "window", "pointerup"],
    ["cancel", "window", "pointercancel"],
    ["window blur", "window", "blur"],
    ["lost capture", "element", "lostpointercapture"],
  ] as const)("end once on %s and stop listening", (_, where, name) => {
    const g = gesture();
    g.move(5);
    (where === "window" ? g.win : g.element).dispatchEvent(new Event(name));
    g.move(9);
    g.win.dispatchEvent(new Event("pointerup"));
    g.element.dispatchEvent(new Event("lostpointercapture"));
    expect(g.moves).toEqual([5]);
    expect(g.ends()).toBe(1);
  });

  it("swallows the undo key while open and lets it through afterwards", () => {
    const g = gesture();
    let reached = 0;
    g.win.addEventListener("keydown", () => reached++);
    const during = key({ key: "z", ctrlKey: true });
    g.win.dispatchEvent(during);
    g.win.dispatchEvent(key({ key: "a" }));
    expect([during.defaultPrevented, reached]).toEqual([true, 1]);
    g.win.dispatchEvent(new Event("pointercancel"));
    const after = key({ key: "z", ctrlKey: true });
    g.win.dispatchEvent(after);
    expect([after.defaultPrevented, reached]).toEqual([false, 2]);
  });
});
