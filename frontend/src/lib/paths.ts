// Path texts as the shell hands them over: either separator counts, since a project saved on one
// system may name paths of another.

const lastSeparator = (path: string) => Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));

/** The folder part; null for an empty path, a bare name, or one whose only separator is the first character. */
export function folderOf(path: string): string | null {
  const at = lastSeparator(path);
  return at <= 0 ? null : path.slice(0, at);
}

/** The file name, its extension kept. */
export const fileNameOf = (path: string): string => path.slice(lastSeparator(path) + 1);

/** The file name without its last extension; "subtitles" when nothing is left. */
export function baseNameOf(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  const base = dot >= 0 ? name.slice(0, dot) : name;
  return base === "" ? "subtitles" : base;
}

/** The folder and a name with exactly one separator, the folder's own kind ("\" when it holds one). */
export function joinPath(folder: string, name: string): string {
  const separator = folder.includes("\\") ? "\\" : "/";
  return folder.replace(/[\\/]+$/, "") + separator + name;
}

/** Where the automatic SRT copy of a video goes: beside it, or in the chosen output folder. */
export function autoSrtPath(videoPath: string | null, outputFolder: string | null): string | null {
  if (!videoPath) return null;
  const folder = outputFolder || folderOf(videoPath);
  return folder ? joinPath(folder, `${baseNameOf(videoPath)}.srt`) : null;
}

/** The name a project that was never saved is offered: the video's, beside it ("project.qvproj" without one). */
export function suggestedProjectPath(videoPath: string | null): string {
  if (!videoPath) return "project.qvproj";
  const name = `${baseNameOf(videoPath)}.qvproj`;
  const folder = folderOf(videoPath);
  return folder ? joinPath(folder, name) : name;
}
