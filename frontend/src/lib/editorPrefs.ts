// The editor's languages, speed preset, speaker colours and names and the speech-lane switch outlive a
// project: the back end keeps them in its settings. They are loaded once at start and every later
// change is sent back 400 ms after the user stops changing them.
import type { Backend, Clock } from "./backend";
import { DEFAULT_SPEAKER_COLORS, DEFAULT_SPEAKER_NAMES, type SpeakerColors, type SpeakerNames } from "./speakers";
import type { SpeedPreset } from "./viewSettings";

/** The stored preferences as the back end answers them; every field may be missing in an old file. */
export interface EditorPreferences {
  primaryLang?: string;
  secondaryLang?: string;
  inputLangs?: string[];
  speedPreset?: string;
  speakerColorA?: string | null;
  speakerColorB?: string | null;
  speakerColorC?: string | null;
  speakerNameA?: string | null;
  speakerNameB?: string | null;
  speakerNameC?: string | null;
  showSpeechActivity?: boolean | null;
}

/** The editor state that mirrors the preferences. */
export interface EditorPrefsState {
  primaryLang: string;
  secondaryLang: string;
  inputLangs: string[];
  speedPreset: SpeedPreset;
  speakerColors: SpeakerColors;
  speakerNames: SpeakerNames;
  showSpeechActivity: boolean;
}

export const STORE_DELAY_MS = 400;

export function initialEditorPrefsState(speedPreset: SpeedPreset): EditorPrefsState {
  return {
    primaryLang: "en",
    secondaryLang: "none",
    inputLangs: ["auto"],
    speedPreset,
    speakerColors: { ...DEFAULT_SPEAKER_COLORS },
    speakerNames: { ...DEFAULT_SPEAKER_NAMES },
    showSpeechActivity: true,
  };
}

/** A stored colour as "#rrggbb" ("#rgb" spelled out); null for anything else. */
export function speakerColorValue(value: unknown): string | null {
  if (typeof value !== "string") return null;
  if (/^#[0-9a-f]{6}$/i.test(value)) return value;
  if (/^#[0-9a-f]{3}$/i.test(value)) return `#${value[1]}${value[1]}${value[2]}${value[2]}${value[3]}${value[3]}`;
  return null;
}

// The settings file can be edited by hand; a colour the views cannot draw falls back to the default.
export function speakerColorsFromPreferences(prefs: EditorPreferences | null): SpeakerColors {
  return {
    a: speakerColorValue(prefs?.speakerColorA) ?? DEFAULT_SPEAKER_COLORS.a,
    b: speakerColorValue(prefs?.speakerColorB) ?? DEFAULT_SPEAKER_COLORS.b,
    c: speakerColorValue(prefs?.speakerColorC) ?? DEFAULT_SPEAKER_COLORS.c,
  };
}

export function speakerNamesFromPreferences(prefs: EditorPreferences | null): SpeakerNames {
  return {
    a: prefs?.speakerNameA ?? DEFAULT_SPEAKER_NAMES.a,
    b: prefs?.speakerNameB ?? DEFAULT_SPEAKER_NAMES.b,
    c: prefs?.speakerNameC ?? DEFAULT_SPEAKER_NAMES.c,
  };
}

/** Inside the shell the stored preferences; outside it none. Rejects with the back end's error text. */
export async function fetchEditorPreferences(backend: Backend): Promise<EditorPreferences | null> {
  if (!backend.inShell) return null;
  const answer = await backend.invoke("get_editor_preferences");
  return answer && typeof answer === "object" ? (answer as EditorPreferences) : null;
}

function preferencesPatch(values: EditorPrefsState): Record<string, unknown> {
  return {
    primaryLang: values.primaryLang,
    secondaryLang: values.secondaryLang,
    inputLangs: values.inputLangs,
    speedPreset: values.speedPreset,
    diarizationMode: null,
    speakerColorA: values.speakerColors.a,
    speakerColorB: values.speakerColors.b,
    speakerColorC: values.speakerColors.c,
    speakerNameA: values.speakerNames.a,
    speakerNameB: values.speakerNames.b,
    speakerNameC: values.speakerNames.c,
    showSpeechActivity: values.showSpeechActivity,
  };
}

/**
 * Sends the mirrored values; the back end keeps those that are not null. With `unchangedFrom`, a value
 * still equal to it is sent as null: after a failed load the editor holds defaults, not the user's
 * stored choices, and only what the user changed since may replace them. Nothing is sent outside the
 * shell.
 */
export async function storeEditorPreferences(
  backend: Backend,
  values: EditorPrefsState,
  unchangedFrom: EditorPrefsState | null = null,
): Promise<void> {
  if (!backend.inShell) return;
  const patch = preferencesPatch(values);
  if (unchangedFrom) {
    const base = preferencesPatch(unchangedFrom);
    for (const key of Object.keys(patch)) if (JSON.stringify(patch[key]) === JSON.stringify(base[key])) patch[key] = null;
  }
  await backend.invoke("set_editor_preferences", { patch });
}

export interface AppliedPreferences {
  state: EditorPrefsState;
  /** Set when the loaded speed preset must also become the per-PC view setting. */
  speedPresetToRemember: SpeedPreset | null;
}

/**
 * The editor state after loading stored preferences. Only "fast" and "quality" replace the per-PC speed
 * preset: "balanced" is what the back end stores by default, so it must not override this PC's choice.
 */
export function applyEditorPreferences(current: EditorPrefsState, prefs: EditorPreferences): AppliedPreferences {
  const preset = prefs.speedPreset === "fast" || prefs.speedPreset === "quality" ? prefs.speedPreset : null;
  const inputLangs = Array.isArray(prefs.inputLangs) && prefs.inputLangs.length > 0 ? [...prefs.inputLangs] : ["auto"];
  return {
    state: {
      primaryLang: prefs.primaryLang ?? current.primaryLang,
      secondaryLang: prefs.secondaryLang ?? current.secondaryLang,
      inputLangs,
      speedPreset: preset ?? current.speedPreset,
      speakerColors: speakerColorsFromPreferences(prefs),
      speakerNames: speakerNamesFromPreferences(prefs),
      showSpeechActivity: prefs.showSpeechActivity ?? true,
    },
    speedPresetToRemember: preset,
  };
}

export interface PreferenceSaver {
  /** Reports the current values; (re)starts the 400 ms wait. The first call arms the store at start. */
  changed(values: EditorPrefsState): void;
  /**
   * Reports that the loaded preferences have been applied, or (`succeeded` false) that the load failed:
   * then later stores leave alone every value still as it was at that moment.
   */
  loaded(succeeded?: boolean): void;
  /** Sends a store that is waiting now (the page is going away). */
  flush(): void;
  dispose(): void;
}

/**
 * Debounced store of the editor preferences. Until the preferences loaded at start have been applied no
 * store goes out: a store of the initial defaults would overwrite what the user saved last time. A store
 * held back that way is re-armed once loading is over, so it sends the applied values, not the defaults.
 */
export function createPreferenceSaver(
  store: (values: EditorPrefsState, unchangedFrom: EditorPrefsState | null) => void,
  clock: Clock,
): PreferenceSaver {
  let latest: EditorPrefsState | null = null;
  let unchangedFrom: EditorPrefsState | null = null;
  let timer: unknown = null;
  let isLoaded = false;
  let heldBack = false;
  let disposed = false;

  const arm = () => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = clock.setTimeout(fire, STORE_DELAY_MS);
  };
  function fire() {
    timer = null;
    if (disposed || !latest) return;
    if (!isLoaded) {
      heldBack = true;
      return;
    }
    store(latest, unchangedFrom);
  }

  return {
    changed(values) {
      if (disposed) return;
      latest = values;
      arm();
    },
    loaded(succeeded = true) {
      if (disposed || isLoaded) return;
      isLoaded = true;
      if (!succeeded) unchangedFrom = latest;
      if (heldBack) {
        heldBack = false;
        arm();
      }
    },
    flush() {
      if (disposed || timer === null) return;
      clock.clearTimeout(timer);
      fire();
    },
    dispose() {
      disposed = true;
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
    },
  };
}
