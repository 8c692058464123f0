import { describe, expect, it } from "vitest";
import { decideKey, fieldKind, type KeyContext } from "../../src/lib/keyHandler";
import { acceleratorText, isMenuItemEnabled, menuDefinition, runMenuAction, type MenuActions, type MenuItemId } from "../../src/lib/menu";
import { captureShortcut, defaultShortcuts, RELOAD_KEY_REFUSED, type KeyPress, type ShortcutMap } from "../../src/lib/shortcuts";

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({ key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });
const ctrl = (key: string, mods: Partial<KeyPress> = {}) => press(key, { ctrlKey: true, ...mods });
const OUTSIDE: KeyContext = { field: "none", videoOpen: true, capturing: false };

describe("the window's key handler", () => {
  it.each<[string, KeyPress, Partial<KeyContext>, ReturnType<typeof decideKey>]>([
    ["Ctrl+S saves", ctrl("s"), {}, { swallow: true, action: "saveProject" }],
    ["Meta+S saves like Ctrl+S", press("s", { metaKey: true }), {}, { swallow: true, action: "saveProject" }],
    ["Ctrl+Shift+Z (key reported upper case) redoes", ctrl("Z", { shiftKey: true }), {}, { swallow: true, action: "redo" }],
    ["Ctrl+Z undoes", ctrl("z"), {}, { swallow: true, action: "undo" }],
    ["Ctrl+Alt+Z is no binding", ctrl("z", { altKey: true }), {}, { swallow: false }],
    ["F5 is swallowed", press("F5"), {}, { swallow: true, action: null }],
    ["Ctrl+Shift+R is swallowed like Ctrl+R", ctrl("R", { shiftKey: true }), {}, { swallow: true, action: null }],
    ["F5 in a text field is left alone", press("F5"), { field: "text" }, { swallow: false }],
    ["Space in a text field types a space", press(" "), { field: "cueText" }, { swallow: false }],
    ["Ctrl+Z in a cue's text undoes the project's typing", ctrl("z"), { field: "cueText" }, { swallow: true, action: "undo" }],
    ["Ctrl+Shift+Z in a cue's text redoes it", ctrl("z", { shiftKey: true }), { field: "cueText" }, { swallow: true, action: "redo" }],
    ["Ctrl+Z in another text field is the field's own undo", ctrl("z"), { field: "text" }, { swallow: false }],
    ["Ctrl+Shift+Z in another text field is the field's own redo", ctrl("Z", { shiftKey: true }), { field: "text" }, { swallow: false }],
    ["Ctrl+S in another text field saves the project", ctrl("s"), { field: "text" }, { swallow: true, action: "saveProject" }],
    ["Ctrl+Z on a check box or list undoes", ctrl("z"), { field: "control" }, { swallow: true, action: "undo" }],
    ["Space toggles play", press(" ", { code: "Space" }), {}, { swallow: true, action: "playPause" }],
    ["Space held down toggles only once", press(" ", { repeat: true }), {}, { swallow: false }],
    ["Space without a video is not swallowed", press(" "), { videoOpen: false }, { swallow: false }],
    ["Ctrl+S while a binding is captured does not save", ctrl("s"), { capturing: true }, { swallow: false }],
  ])("%s", (_, key, context, expected) => {
    expect(decideKey(key, defaultShortcuts(), { ...OUTSIDE, ...context })).toEqual(expected);
  });

  it("tries open video before the others, so a binding shared with save opens the video", () => {
    const bindings: ShortcutMap = { ...defaultShortcuts(), openVideo: { key: "s", ctrl: true, shift: false, alt: false, meta: false } };
    expect(decideKey(ctrl("s"), bindings, OUTSIDE)).toEqual({ swallow: true, action: "openVideo" });
  });

  it("keeps a field's own editing keys its own under any binding, outside a cue's text", () => {
    const rebound: ShortcutMap = {
      ...defaultShortcuts(),
      undo: { key: "u", ctrl: true, shift: false, alt: false, meta: false },
      saveProject: { key: "a", ctrl: true, shift: false, alt: false, meta: false },
    };
    expect(decideKey(ctrl("u"), rebound, { ...OUTSIDE, field: "text" })).toEqual({ swallow: false });
    expect(decideKey(ctrl("a"), rebound, { ...OUTSIDE, field: "text" })).toEqual({ swallow: false });
    expect(decideKey(ctrl("a"), rebound, { ...OUTSIDE, field: "cueText" })).toEqual({ swallow: true, action: "saveProject" });
    expect(decideKey(ctrl("u"), rebound, OUTSIDE)).toEqual({ swallow: true, action: "undo" });
  });

  it("tells cue text fields, other text fields and other controls apart", () => {
    const cases: Array<[unknown, string]> = [
      [{ tagName: "TEXTAREA", dataset: { cueText: "" } }, "cueText"],
      [{ tagName: "DIV", isContentEditable: true, dataset: { cueText: "" } }, "cueText"],
      [{ tagName: "textarea", dataset: {} }, "text"],
      [{ tagName: "INPUT", type: "text" }, "text"],
      [{ tagName: "INPUT", type: "number" }, "text"],
      [{ tagName: "INPUT" }, "text"],
      [{ tagName: "DIV", isContentEditable: true }, "text"],
      [{ tagName: "INPUT", type: "checkbox" }, "control"],
      [{ tagName: "INPUT", type: "range" }, "control"],
      [{ tagName: "SELECT" }, "control"],
      [{ tagName: "BUTTON", isContentEditable: false }, "none"],
      [null, "none"],
    ];
    expect(cases.map(([target]) => fieldKind(target))).toEqual(cases.map(([, kind]) => kind));
  });
});

describe("capturing a binding", () => {
  const bindings = { ...defaultShortcuts(), undo: { key: "u", ctrl: true, shift: false, alt: false, meta: false } };

  it.each<[string, KeyPress, ReturnType<typeof captureShortcut>["kind"]]>([
    ["a modifier alone waits for its key", press("Control", { ctrlKey: true }), "wait"],
    ["Shift alone waits", press("Shift", { shiftKey: true }), "wait"],
    ["a press that names no key waits", ctrl("Unidentified"), "wait"],
    ["Escape ends capturing", press("Escape"), "cancel"],
    ["F5 is refused", press("F5"), "refused"],
    ["Ctrl+R is refused", ctrl("r"), "refused"],
    ["Meta+Shift+R is refused", press("R", { metaKey: true, shiftKey: true }), "refused"],
  ])("%s", (_, key, kind) => {
    const outcome = captureShortcut(key, "openVideo", bindings);
    expect(outcome.kind).toBe(kind);
    if (outcome.kind === "refused") expect(outcome.note).toBe(RELOAD_KEY_REFUSED);
  });

  it("takes a key with its modifiers (Meta as Ctrl, a capital as lower case), Backspace restores that action's default only", () => {
    const bound = captureShortcut(press("K", { metaKey: true, shiftKey: true }), "openVideo", bindings);
    expect(bound).toEqual({ kind: "bound", bindings: { ...bindings, openVideo: { key: "k", ctrl: true, shift: true, alt: false, meta: false } } });
    const reset = captureShortcut(press("Backspace"), "undo", bindings);
    expect(reset).toEqual({ kind: "bound", bindings: defaultShortcuts() });
    expect(captureShortcut(press("F2"), "playPause", bindings)).toMatchObject({ bindings: { playPause: { key: "F2" } } });
  });
});

describe("the menu bar", () => {
  const item = (id: MenuItemId) => menuDefinition.flatMap((menu) => menu.items).find((entry) => entry.id === id)!;

  it("lists the four menus with their items in order and the separators", () => {
    expect(menuDefinition.map((menu) => `${menu.label}: ${menu.items.map((i) => (i.lineAbove ? "| " : "") + i.label).join(", ")}`)).toEqual([
      "File: Open video…, Open project…, Save project, Save project as…, | Import SRT…, Export…, | Exit",
      "Edit: Undo, Redo, | Delete all cues…",
      "View: Cues, Subtitles, Export, Models, Settings…",
      "Help: Check for updates…, Changelog, Support, Help articles, | About Quorvane",
    ]);
  });

  it("shows the current bindings as accelerators and disables Undo and Redo when there is nothing to do", () => {
    const bindings = { ...defaultShortcuts(), openVideo: { key: "k", ctrl: true, shift: false, alt: false, meta: false } };
    expect(["file.openVideo", "file.save", "edit.undo", "edit.redo", "file.saveAs"].map((id) => acceleratorText(item(id as MenuItemId), bindings))).toEqual([
      "Ctrl+K",
      "Ctrl+S",
      "Ctrl+Z",
      "Ctrl+Shift+Z",
      null,
    ]);
    expect([isMenuItemEnabled(item("edit.undo"), { canUndo: false, canRedo: true }), isMenuItemEnabled(item("edit.redo"), { canUndo: false, canRedo: true })]).toEqual([false, true]);
  });

  it("runs each item's action; Save and Save as differ only in asking for a path", () => {
    const ran: string[] = [];
    const record = new Proxy({} as MenuActions, { get: (_, name) => (arg?: unknown) => ran.push(arg === undefined ? String(name) : `${String(name)} ${arg}`) });
    for (const menu of menuDefinition) for (const entry of menu.items) runMenuAction(entry.id, record);
    expect(ran).toEqual([
      "pickVideo", "openProject", "save", "saveAs", "importSrt", "showTab export", "exit",
      "undo", "redo", "deleteAllCues",
      "showTab cues", "showTab subtitles", "showTab export", "showTab models", "openSettings",
      "checkForUpdates", "openWebPage /changelog", "openWebPage /support", "openWebPage /help", "openAbout",
    ]);
  });
});
