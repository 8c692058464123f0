// The source of a model download: a mirror the user chose, or "auto", which times every mirror before
// each download and takes the fastest that answered.
import type { Backend } from "./backend";

export const AUTO_MIRROR = "auto";
export const OFFICIAL_MIRROR = "huggingface";
export const AUTO_HINT = "Tests Official and regional mirrors, then downloads via the fastest.";

export interface ModelMirror {
  id: string;
  label: string;
  hint?: string;
  recommended?: boolean;
}

export interface MirrorProbeResult {
  id: string;
  label: string;
  latencyMs: number | null;
  ok: boolean;
  error?: string | null;
}

/** A stored choice that no longer names a listed mirror falls back to "auto". */
export function validMirrorChoice(stored: string, mirrors: readonly ModelMirror[]): string {
  return stored === AUTO_MIRROR || mirrors.some((mirror) => mirror.id === stored) ? stored : AUTO_MIRROR;
}

/** The line under the selector. */
export function mirrorHint(choice: string, mirrors: readonly ModelMirror[], probing: boolean, note: string | null): string {
  if (choice === AUTO_MIRROR) return probing ? "Probing mirrors…" : (note ?? AUTO_HINT);
  return ((mirrors.find((mirror) => mirror.id === choice) ?? mirrors[0])?.hint ?? "");
}

export interface MirrorPick {
  mirrorId: string;
  /** What "auto" found out; null for a chosen mirror. */
  note: string | null;
}

/** The mirror a download goes through; "auto" probes the mirrors afresh each time. */
export async function pickModelMirror(backend: Backend, choice: string): Promise<MirrorPick> {
  if (choice !== AUTO_MIRROR) return { mirrorId: choice, note: null };
  let rows: unknown;
  try {
    rows = await backend.invoke("probe_model_mirrors");
  } catch {
    return { mirrorId: OFFICIAL_MIRROR, note: "Auto · probe failed, using Official" };
  }
  const fastest = (Array.isArray(rows) ? (rows as MirrorProbeResult[]) : []).find(
    (row) => row && row.ok === true && typeof row.latencyMs === "number",
  );
  if (!fastest) return { mirrorId: OFFICIAL_MIRROR, note: "Auto · fell back to Official" };
  return { mirrorId: fastest.id, note: `Auto · picked ${fastest.label} (${fastest.latencyMs} ms)` };
}
