// Speaker display names and colours (speakers 0, 1 and 2 are a, b and c). They are editor preferences,
// kept by the back end, not part of a project.

export interface SpeakerNames {
  a: string;
  b: string;
  c: string;
}

export interface SpeakerColors {
  a: string;
  b: string;
  c: string;
}

export const DEFAULT_SPEAKER_NAMES: Readonly<SpeakerNames> = { a: "Speaker 1", b: "Speaker 2", c: "Speaker 3" };
export const DEFAULT_SPEAKER_COLORS: Readonly<SpeakerColors> = { a: "#ffffff", b: "#fbbf24", c: "#22d3ee" };
