// Which dropped files the main window takes for a video. Drops accept two more containers than the
// open dialog offers (wmv, flv).
import { fileNameOf } from "./paths";

const DROP_VIDEO_EXTENSIONS = new Set(["mp4", "mkv", "mov", "webm", "avi", "m4v", "wmv", "flv"]);

export function isVideoPath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && DROP_VIDEO_EXTENSIONS.has(path.slice(dot + 1).toLowerCase());
}

/** The first video among dropped paths, or null when the drop holds none. */
export function firstVideoPath(paths: readonly string[]): string | null {
  return paths.find(isVideoPath) ?? null;
}

/** What the window says when a drop holds no video: which files, and what it opens instead. */
export function noVideoDroppedText(paths: readonly string[]): string {
  const names = paths.map(fileNameOf).join(", ");
  return `Not a video: ${names}. Drop an MP4, MKV, MOV, WebM, AVI, M4V, WMV or FLV file.`;
}
