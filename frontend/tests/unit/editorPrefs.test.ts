import { describe, expect, it } from "vitest";
import type { Backend } from "../../src/lib/backend";
import {
  applyEditorPreferences,
  createPreferenceSaver,
  fetchEditorPreferences,
  initialEditorPrefsState,
  speakerColorsFromPreferences,
  storeEditorPreferences,
  type EditorPrefsState,
} from "../../src/lib/editorPrefs";
import { FakeBackend, ManualClock } from "./support/fakes";

describe("applying loaded preferences", () => {
  const initial = initialEditorPrefsState("fast");

  it.each([
    ["balanced", "fast", null],
    ["quality", "quality", "quality"],
    ["fast", "fast", "fast"],
    ["turbo", "fast", null],
    [undefined, "fast", null],
  ])("stored preset %j keeps %j and remembers %j", (stored, preset, remembered) => {
    const applied = applyEditorPreferences(initial, { speedPreset: stored });
    expect(applied.state.speedPreset).toBe(preset);
    expect(applied.speedPresetToRemember).toBe(remembered);
  });

  it("takes over languages, speakers and the lane switch with their defaults for what is missing", () => {
    const { state } = applyEditorPreferences(initial, {
      primaryLang: "ja",
      secondaryLang: "en",
      inputLangs: [],
      speakerColorB: "#123456",
      speakerNameA: "Ann",
      speakerNameC: null,
    });
    expect(state.primaryLang).toBe("ja");
    expect(state.secondaryLang).toBe("en");
    expect(state.inputLangs).toEqual(["auto"]);
    expect(state.speakerColors).toEqual({ a: "#ffffff", b: "#123456", c: "#22d3ee" });
    expect(state.speakerNames).toEqual({ a: "Ann", b: "Speaker 2", c: "Speaker 3" });
    expect(state.showSpeechActivity).toBe(true);
    expect(applyEditorPreferences(initial, { showSpeechActivity: false }).state.showSpeechActivity).toBe(false);
  });
});

describe("sending preferences", () => {
  it("sends every mirrored value in one patch, with the diarization mode left alone", async () => {
    const backend = new FakeBackend(true).reply("set_editor_preferences", {});
    await storeEditorPreferences(backend, initialEditorPrefsState("quality"));
    expect(backend.calls).toEqual([
      {
        name: "set_editor_preferences",
        args: {
          patch: {
            primaryLang: "en",
            secondaryLang: "none",
            inputLangs: ["auto"],
            speedPreset: "quality",
            diarizationMode: null,
            speakerColorA: "#ffffff",
            speakerColorB: "#fbbf24",
            speakerColorC: "#22d3ee",
            speakerNameA: "Speaker 1",
            speakerNameB: "Speaker 2",
            speakerNameC: "Speaker 3",
            showSpeechActivity: true,
          },
        },
      },
    ]);
  });

  it("neither loads nor sends outside the shell", async () => {
    const backend: Backend = new FakeBackend(false);
    expect(await fetchEditorPreferences(backend)).toBeNull();
    await storeEditorPreferences(backend, initialEditorPrefsState("fast"));
    expect((backend as FakeBackend).calls).toEqual([]);
  });
});

describe("debounced store", () => {
  const withLang = (primaryLang: string): EditorPrefsState => ({ ...initialEditorPrefsState("fast"), primaryLang });

  function setUp() {
    const clock = new ManualClock();
    const stored: string[] = [];
    const saver = createPreferenceSaver((values) => stored.push(values.primaryLang), clock);
    return { clock, stored, saver };
  }

  it("sends one store 400 ms after the last of quick changes, with the last value", () => {
    const { clock, stored, saver } = setUp();
    saver.loaded();
    saver.changed(withLang("de"));
    clock.advance(150);
    saver.changed(withLang("fr"));
    clock.advance(150);
    saver.changed(withLang("es"));
    clock.advance(399);
    expect(stored).toEqual([]);
    clock.advance(1);
    expect(stored).toEqual(["es"]);
  });

  it("holds the start-up store back until the loaded preferences are applied", () => {
    const { clock, stored, saver } = setUp();
    saver.changed(withLang("en")); // armed at start with the defaults
    clock.advance(5000);
    expect(stored).toEqual([]);

    saver.loaded(); // the load answered late...
    saver.changed(withLang("ja")); // ...and its values reached the editor
    clock.advance(400);
    expect(stored).toEqual(["ja"]);
  });

  it("stores the start values once loading is over without any change", () => {
    const { clock, stored, saver } = setUp();
    saver.changed(withLang("en"));
    clock.advance(400);
    saver.loaded();
    clock.advance(400);
    expect(stored).toEqual(["en"]);
  });

  it("sends nothing after it is disposed", () => {
    const { clock, stored, saver } = setUp();
    saver.loaded();
    saver.changed(withLang("de"));
    saver.dispose();
    clock.advance(1000);
    expect(stored).toEqual([]);
  });
});

describe("preference mends", () => {
  it.each([
    ["#abc", "#aabbcc"],
    ["#A1b2C3", "#A1b2C3"],
    ["red", "#ffffff"],
    ["#abcd", "#ffffff"],
    ["#12345g", "#ffffff"],
    [42, "#ffffff"],
  ])("a stored colour %j is drawn as %j", (stored, drawn) => {
    expect(speakerColorsFromPreferences({ speakerColorA: stored as string }).a).toBe(drawn);
  });

  it("after a failed load sends only what the user changed, as null the rest", async () => {
    const clock = new ManualClock();
    const backend = new FakeBackend(true).reply("set_editor_preferences", {});
    const saver = createPreferenceSaver((values, unchanged) => void storeEditorPreferences(backend, values, unchanged), clock);
    const start = initialEditorPrefsState("fast");
    saver.changed(start);
    saver.loaded(false);
    saver.changed({ ...start, primaryLang: "ja" });
    clock.advance(400);
    const patch = backend.calls[0].args!.patch as Record<string, unknown>;
    expect(patch.primaryLang).toBe("ja");
    expect(Object.entries(patch).filter(([, value]) => value !== null)).toEqual([["primaryLang", "ja"]]);
  });

  it("flushes a waiting store at once, and only once", () => {
    const clock = new ManualClock();
    const stored: string[] = [];
    const saver = createPreferenceSaver((values) => stored.push(values.primaryLang), clock);
    saver.loaded();
    saver.flush();
    expect(stored).toEqual([]);
    saver.changed({ ...initialEditorPrefsState("fast"), primaryLang: "fr" });
    saver.flush();
    expect(stored).toEqual(["fr"]);
    clock.advance(1000);
    expect(stored).toEqual(["fr"]);
  });
});
