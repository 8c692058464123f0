// The header's acceleration badge, from the latest acceleration record.

export interface AccelRecord {
  backend?: string;
  gpuAvailable?: boolean;
  gpuLabel?: string | null;
  canInstallCuda?: boolean;
  canInstallVulkan?: boolean;
  [field: string]: unknown;
}

export interface Badge {
  text: string;
  tooltip: string;
}

export function accelBadge(record: AccelRecord | null): Badge {
  if (record?.gpuAvailable === true) {
    const backend = record.backend ?? "";
    const label = record.gpuLabel ? ` · ${record.gpuLabel}` : "";
    return { text: `GPU · ${backend}`, tooltip: `GPU ready · ${backend}${label}` };
  }
  if (record?.canInstallCuda === true || record?.canInstallVulkan === true) {
    return { text: "GPU?", tooltip: "GPU available — install acceleration in Models" };
  }
  return { text: "CPU", tooltip: "CPU transcription" };
}
