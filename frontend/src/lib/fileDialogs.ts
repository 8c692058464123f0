// The file dialogs the front end opens, with their titles and filters. Callers add the default path,
// which depends on the moment (default videos folder, output folder...).
import type { OpenDialogOptions, SaveDialogOptions } from "../bridge";

export const OPEN_VIDEO: OpenDialogOptions = {
  title: "Open video",
  filters: [{ name: "Video", extensions: ["mp4", "mkv", "mov", "webm", "avi", "m4v"] }],
};

export const IMPORT_SRT: OpenDialogOptions = {
  title: "Import SRT",
  filters: [{ name: "Subtitles", extensions: ["srt"] }],
};

export const SAVE_SRT: SaveDialogOptions = {
  title: "Save SRT",
  filters: [{ name: "Subtitles", extensions: ["srt"] }],
};

export const OPEN_PROJECT: OpenDialogOptions = {
  title: "Open project",
  filters: [{ name: "Quorvane", extensions: ["qvproj"] }],
};

export const SAVE_PROJECT: SaveDialogOptions = {
  title: "Save project",
  filters: [{ name: "Quorvane", extensions: ["qvproj"] }],
};

export const CHOOSE_OUTPUT_FOLDER: OpenDialogOptions = { title: "Choose output folder", directory: true };

// FFmpeg is a plain executable here, without an extension to filter on.
export const LOCATE_FFMPEG: OpenDialogOptions = { title: "Select ffmpeg" };

export const CHOOSE_MODELS_FOLDER: OpenDialogOptions = { title: "Choose models folder (not a synced one)", directory: true };
