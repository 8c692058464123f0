// Per-PC view settings: small choices that belong to this PC and user, not to a project. They live in
// the web view's local storage under keys starting with "quorvane.". The storage may be missing or may
// refuse (quota, privacy mode), so a read falls back to the default and a write is skipped quietly.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export type SpeedPreset = "fast" | "balanced" | "quality";
export type SidebarTab = "cues" | "subtitles" | "export" | "models";

export const VIEW_KEYS = {
  speedPreset: "quorvane.speedPreset",
  gpuMirrorId: "quorvane.gpuMirrorId",
  cudaMirrorId: "quorvane.cudaMirrorId",
  modelMirrorId: "quorvane.modelMirrorId",
  rightTab: "quorvane.rightTab",
  shortcuts: "quorvane.shortcuts",
} as const;

export const DEFAULT_GPU_MIRROR_ID = "github-cuda118";
export const DEFAULT_MODEL_MIRROR_ID = "auto";

function browserStore(): KeyValueStore | null {
  try {
    return (globalThis as { localStorage?: KeyValueStore }).localStorage ?? null;
  } catch {
    // Reading localStorage itself throws where storage is blocked.
    return null;
  }
}

export function readRaw(key: string, store: KeyValueStore | null = browserStore()): string | null {
  if (!store) return null;
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

export function writeRaw(key: string, value: string, store: KeyValueStore | null = browserStore()): void {
  if (!store) return;
  try {
    store.setItem(key, value);
  } catch {
    // A full or refusing storage only costs the remembered choice.
  }
}

export function readSpeedPreset(store?: KeyValueStore | null): SpeedPreset {
  const stored = readRaw(VIEW_KEYS.speedPreset, store);
  return stored === "balanced" || stored === "quality" ? stored : "fast";
}

export function writeSpeedPreset(preset: SpeedPreset, store?: KeyValueStore | null): void {
  writeRaw(VIEW_KEYS.speedPreset, preset, store);
}

/** The GPU-runtime mirror; older versions stored it as "quorvane.cudaMirrorId". */
export function readGpuMirrorId(store?: KeyValueStore | null): string {
  return readRaw(VIEW_KEYS.gpuMirrorId, store) ?? readRaw(VIEW_KEYS.cudaMirrorId, store) ?? DEFAULT_GPU_MIRROR_ID;
}

export function writeGpuMirrorId(id: string, store?: KeyValueStore | null): void {
  writeRaw(VIEW_KEYS.gpuMirrorId, id, store);
  writeRaw(VIEW_KEYS.cudaMirrorId, id, store);
}

export function readModelMirrorId(store?: KeyValueStore | null): string {
  return readRaw(VIEW_KEYS.modelMirrorId, store) ?? DEFAULT_MODEL_MIRROR_ID;
}

export function writeModelMirrorId(id: string, store?: KeyValueStore | null): void {
  writeRaw(VIEW_KEYS.modelMirrorId, id, store);
}

/** The sidebar tab; "style" is the Subtitles tab's former id. */
export function readRightTab(store?: KeyValueStore | null): SidebarTab {
  const stored = readRaw(VIEW_KEYS.rightTab, store);
  if (stored === "style") return "subtitles";
  return stored === "subtitles" || stored === "export" || stored === "models" ? stored : "cues";
}

export function writeRightTab(tab: SidebarTab, store?: KeyValueStore | null): void {
  writeRaw(VIEW_KEYS.rightTab, tab, store);
}
