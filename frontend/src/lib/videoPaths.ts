// Which dropped files the main window takes for a video. Drops accept two more containers than the
// open dialog offers (wmv, flv).
const DROP_VIDEO_EXTENSIONS = new Set(["mp4", "mkv", "mov", "webm", "avi", "m4v", "wmv", "flv"]);

export function isVideoPath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && DROP_VIDEO_EXTENSIONS.has(path.slice(dot + 1).toLowerCase());
}

/** The first video among dropped paths, or null when the drop holds none. */
export function firstVideoPath(paths: readonly string[]): string | null {
  return paths.find(isVideoPath) ?? null;
}
