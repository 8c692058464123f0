// What the model list shows for one recognition model: its status badge, its progress, the buttons and
// menu entries that apply, and the note under the list when the chosen model cannot be used yet.
import { isReadyModel, type DownloadProgress, type WhisperModelInfo } from "./modelCatalog";

export type ModelStatusKind = "downloading" | "incomplete" | "ready" | "missing";

export interface ModelStatus {
  kind: ModelStatusKind;
  text: string;
}

export function modelStatus(model: WhisperModelInfo): ModelStatus {
  if (model.downloading === true) return { kind: "downloading", text: "Downloading" };
  if (model.incomplete === true) return { kind: "incomplete", text: "Incomplete" };
  if (model.installed === true) return { kind: "ready", text: "Ready" };
  return { kind: "missing", text: "Not installed" };
}

const MB = 1_000_000;
const positive = (value: number | null | undefined): number => (typeof value === "number" && value > 0 ? value : 0);

/** How far a download has come, in whole percent; null when nothing says. */
export function downloadPercent(model: WhisperModelInfo, live: DownloadProgress | null | undefined): number | null {
  const received = Math.max(live?.bytesReceived ?? 0, positive(model.sizeMb) * MB);
  const total = positive(live?.bytesTotal);
  if (total > 0) return Math.min(100, Math.round((received / total) * 100));
  const approx = positive(model.approxMb);
  if (approx > 0 && received > 0) return Math.min(99, Math.round((received / (approx * MB)) * 100));
  return null;
}

export interface ProgressBlock {
  percent: number;
  /** An incomplete file waits for Re-download (amber); a running download is blue. */
  tone: "amber" | "blue";
  text: string;
}

/** The row's progress bar and its text; null when the row shows none. */
export function progressBlock(model: WhisperModelInfo, live: DownloadProgress | null | undefined): ProgressBlock | null {
  if (isReadyModel(model) && !live) return null;
  let percent = downloadPercent(model, live);
  const sizeMb = positive(model.sizeMb);
  const approx = positive(model.approxMb);
  if (percent === null && model.incomplete === true && approx > 0 && sizeMb > 0) {
    percent = Math.min(99, Math.round((sizeMb / approx) * 100));
  }
  if (percent === null) return null;
  const received = live ? Math.max(Math.round(live.bytesReceived / MB), sizeMb) : sizeMb;
  const total = live && positive(live.bytesTotal) > 0 ? Math.round(live.bytesTotal! / MB) : (model.approxMb ?? 0);
  return {
    percent,
    tone: model.incomplete === true ? "amber" : "blue",
    text: `${received} / ~${total} MB (${percent}%)`,
  };
}

/** Actions that end the recogniser (and, through the lock retry, every download) before they touch a file. */
export function endsRecogniser(action: ModelAction, model: WhisperModelInfo): boolean {
  return action === "delete" || (action === "download" && model.incomplete === true);
}

/** "resume" downloads the rest of an incomplete model, keeping the bytes a cancelled download left. */
export type ModelAction = "select" | "download" | "resume" | "cancel" | "delete" | "openFolder";

export interface RowButtons {
  /** "Download", "Re-download" (an incomplete file) or null. */
  download: "Download" | "Re-download" | null;
  cancel: boolean;
  delete: boolean;
  /** The row's action runs or the model downloads. */
  disabled: boolean;
  /** Held back while a transcription runs, whose recogniser they would end. */
  downloadBlocked: boolean;
  deleteBlocked: boolean;
}

export function rowButtons(model: WhisperModelInfo, busy: boolean, transcribing = false): RowButtons {
  const downloading = model.downloading === true;
  const onDisk = model.installed === true || model.incomplete === true;
  return {
    download: isReadyModel(model) || downloading ? null : model.incomplete === true ? "Re-download" : "Download",
    cancel: downloading,
    delete: onDisk && !downloading,
    disabled: busy || downloading,
    downloadBlocked: transcribing && endsRecogniser("download", model),
    deleteBlocked: transcribing,
  };
}

export interface MenuEntry {
  action: ModelAction;
  label: string;
  danger?: boolean;
  /** Held back while a transcription runs. */
  blocked?: boolean;
}

/** The context menu's entries that apply to the model, in menu order. */
export function menuEntries(model: WhisperModelInfo, transcribing = false): MenuEntry[] {
  const downloading = model.downloading === true;
  const incomplete = model.incomplete === true;
  const installed = model.installed === true;
  const entries: MenuEntry[] = [];
  if (isReadyModel(model)) entries.push({ action: "select", label: "Use for transcription" });
  if (incomplete && !downloading) entries.push({ action: "resume", label: "Download model" });
  else if ((!installed && !downloading) || incomplete) entries.push({ action: "download", label: "Download model" });
  if (downloading) entries.push({ action: "cancel", label: "Cancel download" });
  if ((installed || incomplete) && !downloading) entries.push({ action: "delete", label: "Delete from disk", danger: true });
  entries.push({ action: "openFolder", label: "Open models folder" });
  return entries.map((entry) => (transcribing && endsRecogniser(entry.action, model) ? { ...entry, blocked: true } : entry));
}

export interface BlockedNote {
  label: string;
  downloading: boolean;
}

/** Why the chosen model cannot transcribe yet; null when it can, or nothing is chosen. */
export function blockedNote(selected: WhisperModelInfo | null): BlockedNote | null {
  if (!selected || isReadyModel(selected)) return null;
  return { label: selected.label ?? selected.id, downloading: selected.downloading === true };
}
