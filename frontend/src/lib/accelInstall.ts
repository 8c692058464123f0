// The acceleration block of the Models tab: which kind of GPU build to offer, its download sources, the
// texts of the block and the progress of an install.
import type { AccelRecord } from "./accelBadge";

export type InstallKind = "cuda" | "vulkan";

export interface AccelInfo extends AccelRecord {
  cpuThreads?: number;
  preferredInstall?: string;
}

export interface GpuMirrorOption {
  id: string;
  label: string;
  hint?: string;
  sizeLabel?: string;
  recommended?: boolean;
  kind?: string;
}

export interface InstallProgress {
  phase: string;
  message: string;
  percent: number | null;
  bytesReceived: number;
  bytesTotal: number | null;
}

export const KIND_NAMES: Record<InstallKind, string> = { cuda: "CUDA", vulkan: "Vulkan" };

export const STARTING_INSTALL: InstallProgress = {
  phase: "start",
  message: "Starting GPU runtime install…",
  percent: 0,
  bytesReceived: 0,
  bytesTotal: null,
};

/** The kind to offer after a new acceleration record. */
export function installKindFor(accel: AccelInfo | null, current: InstallKind): InstallKind {
  if (!accel) return current;
  if (accel.preferredInstall === "vulkan" || accel.preferredInstall === "cuda") return accel.preferredInstall;
  if (accel.canInstallVulkan === true && accel.canInstallCuda !== true) return "vulkan";
  if (accel.canInstallCuda === true) return "cuda";
  return current;
}

export function mirrorsOfKind(rows: readonly GpuMirrorOption[], kind: InstallKind): GpuMirrorOption[] {
  return rows.filter((row) => (row.kind ?? "cuda") === kind);
}

/** The chosen source among the kind's rows: the current one when listed, else the recommended, else the first. */
export function chooseGpuMirror(rows: readonly GpuMirrorOption[], current: string): string {
  if (rows.some((row) => row.id === current)) return current;
  return (rows.find((row) => row.recommended === true) ?? rows[0])?.id ?? current;
}

export function installRunning(progress: InstallProgress | null): boolean {
  return progress !== null && !["done", "error", "cancelled"].includes(progress.phase);
}

/** A "whisper-cuda-install" payload as the progress the block shows. */
export function installProgressOf(payload: unknown): InstallProgress {
  const event = (payload ?? {}) as Record<string, unknown>;
  const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);
  return {
    phase: typeof event.phase === "string" ? event.phase : "",
    message: typeof event.message === "string" ? event.message : "",
    percent: number(event.percent),
    bytesReceived: number(event.bytesReceived) ?? 0,
    bytesTotal: number(event.bytesTotal),
  };
}

export type AccelMode = "ready" | "installable" | "cpu";

export function accelMode(accel: AccelInfo): AccelMode {
  if (accel.gpuAvailable === true) return "ready";
  if (accel.canInstallCuda === true || accel.canInstallVulkan === true) return "installable";
  return "cpu";
}

export function detectedLine(accel: AccelInfo): string {
  const gpu = accel.gpuLabel ? ` · ${accel.gpuLabel}` : "";
  return `Detected: ${accel.backend ?? ""}${gpu} · ${accel.cpuThreads ?? 0} CPU threads`;
}

export function installOffer(accel: AccelInfo, kind: InstallKind, row: GpuMirrorOption | undefined): string {
  const size = row?.sizeLabel ? ` (${row.sizeLabel})` : "";
  return `${accel.gpuLabel || "GPU"} detected. Install ${KIND_NAMES[kind]} acceleration to speed up transcription${size}.`;
}

export function mirrorOptionText(row: GpuMirrorOption): string {
  return `${row.label}${row.recommended ? " (recommended)" : ""} — ${row.sizeLabel ?? ""}`;
}
