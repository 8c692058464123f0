// Between the main window's state and a project: the snapshot that a save or a draft stores, and the
// cues that an opened project brings.
import { assignSpeakers, clearSpeakers } from "./cueSpeakers";
import type { Cue } from "./cues";
import type { ExportSettings } from "./exportSettings";
import { defaultProject, type ProjectFile } from "./project";
import type { SubtitleStyle } from "./subtitleStyle";

/** What of the main window's state a project holds. */
export interface ProjectSource {
  videoPath: string | null;
  cues: readonly Cue[];
  primaryStyle: SubtitleStyle;
  secondaryStyle: SubtitleStyle;
  primaryLang: string;
  secondaryLang: string;
  modelPath: string;
  exportSettings: ExportSettings;
  rightWidth: number;
}

export function snapshotProject(source: ProjectSource): ProjectFile {
  return {
    ...defaultProject(),
    videoPath: source.videoPath,
    cues: source.cues as Cue[],
    style: source.primaryStyle,
    styleSecondary: source.secondaryStyle,
    primaryLang: source.primaryLang,
    secondaryLang: source.secondaryLang,
    modelRelativePath: source.modelPath,
    export: source.exportSettings,
    rightWidth: source.rightWidth,
  };
}

/** A project's cues as the editor holds them: speakers numbered afresh from their overlaps. */
export function editorCues(project: ProjectFile): Cue[] {
  return assignSpeakers(clearSpeakers(project.cues));
}
