/** Names of the events the shell delivers to the page. */
export const EVENTS = {
  transcribeProgress: "transcribe-progress",
  exportProgress: "export-progress",
  accelChanged: "accel-changed",
  modelDownload: "whisper-model-download",
  cudaInstall: "whisper-cuda-install",
  /** The offline translator install's downloads; payload {phase, file, bytesReceived, bytesTotal, message}. */
  translatorDownload: "translate-model-download",
  /** Files dropped on the window; payload {paths: string[]}. */
  dragDrop: "quorvane://drag-drop",
} as const;

/** The dropped paths of a drag-drop payload; an unexpected payload counts as no paths. */
export function droppedPaths(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((path): path is string => typeof path === "string") : [];
}
