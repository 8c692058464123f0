import { describe, expect, it } from "vitest";
import { defaultShortcuts, loadShortcuts, saveShortcuts, shortcutLabel } from "../../src/lib/shortcuts";
import {
  readGpuMirrorId,
  readModelMirrorId,
  readRightTab,
  readSpeedPreset,
  writeGpuMirrorId,
  writeRightTab,
  writeSpeedPreset,
} from "../../src/lib/viewSettings";
import { MemoryStore } from "./support/fakes";

function storeWith(entries: Record<string, string>): MemoryStore {
  const store = new MemoryStore();
  for (const [key, value] of Object.entries(entries)) store.items.set(key, value);
  return store;
}

describe("view settings", () => {
  it.each([
    [undefined, "fast"],
    ["quality", "quality"],
    ["balanced", "balanced"],
    ["turbo", "fast"],
  ])("speed preset stored as %j reads as %j", (stored, expected) => {
    const store = storeWith(stored === undefined ? {} : { "quorvane.speedPreset": stored });
    expect(readSpeedPreset(store)).toBe(expected);
  });

  it.each([
    [undefined, "cues"],
    ["export", "export"],
    ["models", "models"],
    ["subtitles", "subtitles"],
    ["style", "subtitles"],
    ["timeline", "cues"],
  ])("sidebar tab stored as %j reads as %j", (stored, expected) => {
    const store = storeWith(stored === undefined ? {} : { "quorvane.rightTab": stored });
    expect(readRightTab(store)).toBe(expected);
  });

  it("falls back to the old GPU mirror key and writes both names", () => {
    expect(readGpuMirrorId(storeWith({}))).toBe("github-cuda118");
    const store = storeWith({ "quorvane.cudaMirrorId": "sourceforge" });
    expect(readGpuMirrorId(store)).toBe("sourceforge");
    writeGpuMirrorId(readGpuMirrorId(store), store);
    expect(store.items.get("quorvane.gpuMirrorId")).toBe("sourceforge");
    expect(store.items.get("quorvane.cudaMirrorId")).toBe("sourceforge");
    expect(readModelMirrorId(store)).toBe("auto");
  });

  it("reads defaults and skips writes when the storage refuses or is missing", () => {
    for (const store of [new MemoryStore(true), null]) {
      expect(() => writeSpeedPreset("quality", store)).not.toThrow();
      expect(() => writeRightTab("models", store)).not.toThrow();
      expect(readSpeedPreset(store)).toBe("fast");
      expect(readRightTab(store)).toBe("cues");
      expect(readGpuMirrorId(store)).toBe("github-cuda118");
      expect(loadShortcuts(store)).toEqual(defaultShortcuts());
    }
  });
});

describe("shortcut bindings", () => {
  it.each(["{not json", "[]", "null", '"text"'])("a stored %j gives the defaults", (text) => {
    expect(loadShortcuts(storeWith({ "quorvane.shortcuts": text }))).toEqual(defaultShortcuts());
  });

  it("lays normalised stored entries over the defaults", () => {
    const store = storeWith({
      "quorvane.shortcuts": JSON.stringify({ openVideo: { key: "K", ctrl: 1 }, undo: { ctrl: true }, bogus: { key: "x" } }),
    });
    const bindings = loadShortcuts(store);
    expect(bindings.openVideo).toEqual({ key: "k", ctrl: true, shift: false, alt: false, meta: false });
    expect(bindings.undo).toEqual(defaultShortcuts().undo);
    expect(bindings.redo).toEqual(defaultShortcuts().redo);
    saveShortcuts(bindings, store);
    expect(loadShortcuts(store)).toEqual(bindings);
  });

  it.each([
    [defaultShortcuts().playPause, "Space"],
    [defaultShortcuts().redo, "Ctrl+Shift+Z"],
    [{ key: "F2", ctrl: false, shift: false, alt: true, meta: true }, "Alt+Meta+F2"],
  ])("labels %j as %j", (binding, label) => {
    expect(shortcutLabel(binding)).toBe(label);
  });
});
